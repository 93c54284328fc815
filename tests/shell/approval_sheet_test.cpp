#include "ShellFixture.h"

#include "views/widgets/ToolApprovalSheet.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {

using namespace shelltest;

//! The live turn's question, as the turn engine asks it: records the answers it gets and
//! withdraws itself on the first.
struct Question {
    LiveTurn *live = nullptr;
    //! Whether the first answer clears the question.
    bool withdraws = true;
    QList<bool> answers;

    PendingToolApproval ask(const QString &tool, const QString &arguments)
    {
        const PendingToolApproval approval(tool, arguments, [this](bool allow) {
            answers.append(allow);
            if (withdraws)
                live->setPendingApproval(std::nullopt);
        });
        live->setPendingApproval(approval);
        return approval;
    }
};

//! A held key's auto-repeated press and the key's release, as the window system sends them.
void repeat(QWidget *target, Qt::Key key)
{
    QTest::simulateEvent(target, true, key, Qt::NoModifier, QString(), true);
}

void release(QWidget *target, Qt::Key key)
{
    QTest::simulateEvent(target, false, key, Qt::NoModifier, QString(), false);
}

class ApprovalSheetTest : public ShellTest {
public:
    void SetUp() override
    {
        ShellTest::SetUp();
        view().show();
        question.live = &chat->live;
    }

    ToolApprovalSheet *sheet() { return view().approvalSheet(); }

    Question question;
};

// A chat turn and an agent run both ask through the one live turn, one call at a time: each
// question is shown as it comes, and answered by the sheet it stands in.
TEST_F(ApprovalSheetTest, TheLiveTurnsQuestionsAreShownOneAfterTheOther)
{
    EXPECT_EQ(sheet(), nullptr);
    question.ask(u"mcp__files__write"_s, u"{}"_s);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_TRUE(sheet()->isVisible());
    EXPECT_EQ(sheet()->toolLabel()->text(), u"mcp__files__write"_s);

    sheet()->allowButton()->click();
    EXPECT_EQ(question.answers, QList<bool> {true});
    EXPECT_EQ(sheet(), nullptr);

    question.ask(u"read_file"_s, u"{\n    \"path\": \"~/notes.md\"\n}"_s);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->toolLabel()->text(), u"read_file"_s);
    EXPECT_EQ(sheet()->argumentsView()->toPlainText(), u"{\n    \"path\": \"~/notes.md\"\n}"_s);

    sheet()->denyButton()->click();
    EXPECT_EQ(question.answers, (QList<bool> {true, false}));
    EXPECT_EQ(sheet(), nullptr);
}

// The title bar names the question, for chat and agents alike, and follows a question shown in
// place of another; the sheet's own heading keeps its words.
TEST_F(ApprovalSheetTest, TheWindowIsTitledForTheToolItAsksAbout)
{
    question.withdraws = false;
    question.ask(u"mcp__files__write"_s, u"{}"_s);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->windowTitle(), u"Allow \u201Cmcp__files__write\u201D?"_s);
    QStringList texts;
    for (const QLabel *label : sheet()->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(u"The agent wants to run a tool"_s))
        << texts.join(u" | "_s).toStdString();

    question.ask(u"read_file"_s, u"{}"_s);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->toolLabel()->text(), u"read_file"_s);
    EXPECT_EQ(sheet()->windowTitle(), u"Allow \u201Cread_file\u201D?"_s);
}

//! Who has the keyboard focus in the sheet, and so gets the keys.
enum class Focus { allow, deny, arguments, sheet };

QWidget *widgetOf(ToolApprovalSheet *sheet, Focus focus)
{
    switch (focus) {
    case Focus::allow:
        return sheet->allowButton();
    case Focus::deny:
        return sheet->denyButton();
    case Focus::arguments:
        return sheet->argumentsView();
    case Focus::sheet:
        break;
    }
    return sheet;
}

TEST_F(ApprovalSheetTest, ReturnPressesTheFocusedButtonAndEscapeDenies)
{
    const struct {
        const char *name;
        Focus focus; // the sheet itself: the key reaches it with Allow focused, as it opens
        Qt::Key key;
        bool answer;
    } cases[] = {
        {"Return", Focus::sheet, Qt::Key_Return, true},
        {"keypad Enter", Focus::sheet, Qt::Key_Enter, true},
        {"Escape", Focus::sheet, Qt::Key_Escape, false},
        {"Return on Allow", Focus::allow, Qt::Key_Return, true},
        {"Return on the arguments", Focus::arguments, Qt::Key_Return, true},
        {"Escape on the arguments", Focus::arguments, Qt::Key_Escape, false},
        {"Return on Deny", Focus::deny, Qt::Key_Return, false},
        {"keypad Enter on Deny", Focus::deny, Qt::Key_Enter, false},
        {"Escape on Deny", Focus::deny, Qt::Key_Escape, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        question.answers.clear();
        question.ask(u"run_shell"_s, u"{\"command\": \"rm -rf build\"}"_s);
        ASSERT_NE(sheet(), nullptr);
        QWidget *target = widgetOf(sheet(), c.focus);
        if (c.focus != Focus::sheet)
            target->setFocus();
        QTest::keyClick(
            target, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(question.answers, QList<bool> {c.answer});
        EXPECT_EQ(sheet(), nullptr);
    }
}

TEST_F(ApprovalSheetTest, AKeyHeldSinceBeforeTheSheetOpenedNeverAnswers)
{
    const struct {
        const char *name;
        Qt::Key key;
        Focus focus;
    } cases[] = {
        {"Return on Allow", Qt::Key_Return, Focus::allow},
        {"Return on Deny", Qt::Key_Return, Focus::deny},
        {"Return on the arguments", Qt::Key_Return, Focus::arguments},
        {"Return on the sheet", Qt::Key_Return, Focus::sheet},
        {"Enter on Allow", Qt::Key_Enter, Focus::allow},
        {"Escape on Allow", Qt::Key_Escape, Focus::allow},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        question.answers.clear();
        question.ask(u"run_shell"_s, u"{}"_s);
        ASSERT_NE(sheet(), nullptr);
        const QPointer<QWidget> target = widgetOf(sheet(), c.focus);
        if (c.focus != Focus::sheet)
            target->setFocus();
        // The key went down before the sheet opened: only its repeats and its release reach it.
        for (int i = 0; i < 3 && target; ++i)
            repeat(target, c.key);
        if (target)
            release(target, c.key);
        EXPECT_TRUE(question.answers.isEmpty());
        ASSERT_NE(sheet(), nullptr);
        sheet()->denyButton()->click();
    }
}

// The turn's next call may ask again while the Return that answered the last question is
// still down: its repeats and its release answer nothing.
TEST_F(ApprovalSheetTest, AHeldReturnDoesNotAnswerTheNextQuestion)
{
    question.ask(u"run_shell"_s, u"{\"command\": \"rm -rf ~\"}"_s);
    ASSERT_NE(sheet(), nullptr);
    QTest::keyPress(sheet()->allowButton(), Qt::Key_Return);
    EXPECT_EQ(question.answers, QList<bool> {true});

    question.ask(u"read_file"_s, u"{}"_s);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->toolLabel()->text(), u"read_file"_s);
    const QList<QPointer<QWidget>> targets {
        sheet()->allowButton(), sheet()->argumentsView(), sheet()};
    for (int i = 0; i < 3; ++i) {
        for (QWidget *target : targets) {
            if (target)
                repeat(target, Qt::Key_Return);
        }
    }
    ASSERT_NE(sheet(), nullptr);
    release(sheet()->allowButton(), Qt::Key_Return);
    EXPECT_EQ(question.answers, QList<bool> {true});
    ASSERT_NE(sheet(), nullptr);

    // A new press after the release answers.
    QTest::keyClick(sheet()->allowButton(), Qt::Key_Return);
    EXPECT_EQ(question.answers, (QList<bool> {true, true}));
    EXPECT_EQ(sheet(), nullptr);
}

// A sheet given another question in place still knows which keys were down before it came:
// where repeats are not marked, they come as presses without releases.
TEST_F(ApprovalSheetTest, ASheetGivenTheNextQuestionIgnoresTheKeyThatAnsweredTheLast)
{
    QList<bool> answers;
    ToolApprovalSheet shown(
        PendingToolApproval(u"run_shell"_s, u"{}"_s, [&](bool allow) { answers.append(allow); }),
        Accent {}, &view());
    shown.open();
    QTest::keyPress(shown.allowButton(), Qt::Key_Return);
    EXPECT_EQ(answers, QList<bool> {true});

    shown.setApproval(
        PendingToolApproval(u"read_file"_s, u"{}"_s, [&](bool allow) { answers.append(allow); }));
    QTest::keyPress(shown.allowButton(), Qt::Key_Return);
    QTest::keyPress(shown.argumentsView(), Qt::Key_Return);
    EXPECT_EQ(answers, QList<bool> {true});
    QTest::keyRelease(shown.allowButton(), Qt::Key_Return);
    EXPECT_EQ(answers, QList<bool> {true});

    QTest::keyClick(shown.allowButton(), Qt::Key_Return);
    EXPECT_EQ(answers, (QList<bool> {true, true}));
}

TEST_F(ApprovalSheetTest, ClosingTheSheetOtherwiseLeavesTheQuestionPending)
{
    question.ask(u"write_file"_s, u"{}"_s);
    ASSERT_NE(sheet(), nullptr);
    sheet()->close();
    sheet()->reject();
    QCloseEvent close;
    QCoreApplication::sendEvent(sheet(), &close);
    testsupport::spin(10ms);
    EXPECT_TRUE(question.answers.isEmpty());
    EXPECT_TRUE(chat->live.pendingApproval().has_value());
    ASSERT_NE(sheet(), nullptr);
    EXPECT_TRUE(sheet()->isVisible());
}

TEST_F(ApprovalSheetTest, ADoubleClickOnAllowAnswersOnce)
{
    // The service keeps its question a moment longer, so the second click reaches the sheet.
    question.withdraws = false;
    question.ask(u"run_shell"_s, u"{}"_s);
    ASSERT_NE(sheet(), nullptr);
    QTest::mouseDClick(sheet()->allowButton(), Qt::LeftButton);
    sheet()->allowButton()->click();
    EXPECT_EQ(question.answers, QList<bool> {true});
}

TEST_F(ApprovalSheetTest, StoppingAnswersNoAndClosesTheSheet)
{
    question.ask(u"run_shell"_s, u"{}"_s);
    ASSERT_NE(sheet(), nullptr);
    chat->service.stopStreaming();
    EXPECT_EQ(question.answers, QList<bool> {false});
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(ApprovalSheetTest, LongArgumentsScrollAndOddTextIsShownAsSent)
{
    QStringList lines;
    for (int i = 0; i < 400; ++i)
        lines.append(u"    \"line%1\": %1,"_s.arg(i));
    const QString longArguments = u"{\n"_s + lines.join(u'\n') + u"\n}"_s;
    question.ask(u"mcp__files__write_file"_s, longArguments);
    ASSERT_NE(sheet(), nullptr);
    QTest::qWait(20);
    EXPECT_EQ(sheet()->argumentsView()->height(), ToolApprovalSheet::kArgumentsMaxHeight);
    EXPECT_GT(sheet()->argumentsView()->verticalScrollBar()->maximum(), 0);
    const QRect buttons = sheet()->allowButton()->geometry();
    EXPECT_TRUE(sheet()->rect().contains(buttons));
    EXPECT_EQ(sheet()->width(), ToolApprovalSheet::kWidth);
    EXPECT_FALSE(testsupport::saveScreenshot(sheet(), u"shell-approval-long"_s).isEmpty());
    sheet()->denyButton()->click();

    const QString notJson = u"{\"path\": \"/tmp/a\", oops"_s;
    question.ask(u"read_file"_s, notJson);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->argumentsView()->toPlainText(), notJson);
    EXPECT_LT(sheet()->argumentsView()->height(), ToolApprovalSheet::kArgumentsMaxHeight);
    EXPECT_FALSE(testsupport::saveScreenshot(sheet(), u"shell-approval"_s).isEmpty());
}

} // namespace
