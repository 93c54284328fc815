#include "ShellFixture.h"

#include "views/tools/ToolApprovalSheet.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {

using namespace shelltest;

//! A service's question: records the answers it gets and withdraws itself on the first, as
//! the chat and agent services do.
struct Question {
    std::optional<PendingToolApproval> *slot = nullptr;
    std::function<void()> changed;
    QList<bool> answers;

    PendingToolApproval ask(const QString &tool, const QString &arguments)
    {
        PendingToolApproval approval(tool, arguments, [this](bool allow) {
            answers.append(allow);
            slot->reset();
            changed();
        });
        *slot = approval;
        changed();
        return approval;
    }
};

class ApprovalSheetTest : public ShellTest {
public:
    void SetUp() override
    {
        ShellTest::SetUp();
        view().show();
        chatQuestion.slot = &chatSlot;
        chatQuestion.changed = [this] { chat->setPendingApproval(chatSlot); };
        agentQuestion.slot = &agentSlot;
        agentQuestion.changed = [this] { view().refreshApproval(); };
        view().setAgentApproval([this] { return agentSlot; });
    }

    ToolApprovalSheet *sheet() { return view().approvalSheet(); }

    std::optional<PendingToolApproval> chatSlot;
    std::optional<PendingToolApproval> agentSlot;
    Question chatQuestion;
    Question agentQuestion;
};

TEST_F(ApprovalSheetTest, TheAgentsQuestionComesBeforeTheChats)
{
    EXPECT_EQ(sheet(), nullptr);
    chatQuestion.ask(u"read_file"_s, u"{\n    \"path\": \"~/notes.md\"\n}"_s);
    agentQuestion.ask(u"mcp__files__write"_s, u"{}"_s);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_TRUE(sheet()->isVisible());
    EXPECT_EQ(sheet()->toolLabel()->text(), u"mcp__files__write"_s);

    sheet()->allowButton()->click();
    EXPECT_EQ(agentQuestion.answers, QList<bool>{true});
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->toolLabel()->text(), u"read_file"_s);
    EXPECT_EQ(sheet()->argumentsView()->toPlainText(), u"{\n    \"path\": \"~/notes.md\"\n}"_s);

    sheet()->denyButton()->click();
    EXPECT_EQ(chatQuestion.answers, QList<bool>{false});
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(ApprovalSheetTest, ReturnAllowsAndEscapeDenies)
{
    const struct {
        Qt::Key key;
        bool fromArguments; // the key pressed while the arguments have the focus
        bool answer;
    } cases[] = {
        {Qt::Key_Return, false, true},
        {Qt::Key_Enter, false, true},
        {Qt::Key_Escape, false, false},
        {Qt::Key_Return, true, true},
        {Qt::Key_Escape, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        chatQuestion.answers.clear();
        chatQuestion.ask(u"run_shell"_s, u"{\"command\": \"ls\"}"_s);
        ASSERT_NE(sheet(), nullptr);
        QWidget *target = c.fromArguments ? static_cast<QWidget *>(sheet()->argumentsView())
                                          : static_cast<QWidget *>(sheet());
        QTest::keyClick(target, c.key);
        EXPECT_EQ(chatQuestion.answers, QList<bool>{c.answer});
        EXPECT_EQ(sheet(), nullptr);
    }
}

TEST_F(ApprovalSheetTest, ClosingTheSheetOtherwiseLeavesTheQuestionPending)
{
    chatQuestion.ask(u"write_file"_s, u"{}"_s);
    ASSERT_NE(sheet(), nullptr);
    sheet()->close();
    sheet()->reject();
    QCloseEvent close;
    QCoreApplication::sendEvent(sheet(), &close);
    testsupport::spin(10ms);
    EXPECT_TRUE(chatQuestion.answers.isEmpty());
    EXPECT_TRUE(chat->pendingApproval().has_value());
    ASSERT_NE(sheet(), nullptr);
    EXPECT_TRUE(sheet()->isVisible());
}

TEST_F(ApprovalSheetTest, ADoubleClickOnAllowAnswersOnce)
{
    // The service keeps its question a moment longer, so the second click reaches the sheet.
    chatQuestion.changed = [] {};
    chatQuestion.ask(u"run_shell"_s, u"{}"_s);
    chat->setPendingApproval(chatSlot);
    ASSERT_NE(sheet(), nullptr);
    QTest::mouseDClick(sheet()->allowButton(), Qt::LeftButton);
    sheet()->allowButton()->click();
    EXPECT_EQ(chatQuestion.answers, QList<bool>{true});
}

TEST_F(ApprovalSheetTest, StoppingAnswersNoAndClosesTheSheet)
{
    chatQuestion.ask(u"run_shell"_s, u"{}"_s);
    ASSERT_NE(sheet(), nullptr);
    chat->stopStreaming();
    EXPECT_EQ(chatQuestion.answers, QList<bool>{false});
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(ApprovalSheetTest, LongArgumentsScrollAndOddTextIsShownAsSent)
{
    QStringList lines;
    for (int i = 0; i < 400; ++i)
        lines.append(u"    \"line%1\": %1,"_s.arg(i));
    const QString longArguments = u"{\n"_s + lines.join(u'\n') + u"\n}"_s;
    chatQuestion.ask(u"mcp__files__write_file"_s, longArguments);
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
    chatQuestion.ask(u"read_file"_s, notJson);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->argumentsView()->toPlainText(), notJson);
    EXPECT_LT(sheet()->argumentsView()->height(), ToolApprovalSheet::kArgumentsMaxHeight);
    EXPECT_FALSE(testsupport::saveScreenshot(sheet(), u"shell-approval"_s).isEmpty());
}

} // namespace
