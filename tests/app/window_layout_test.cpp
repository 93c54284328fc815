// The main window at the sizes it allows, the canvas open and closed, in both languages: no
// column or control is laid over another, and the columns keep their least widths. And every
// New Chat command hands the keyboard to the composer, wherever it was before.

#include "StoreFiles.h"
#include "TestSupport.h"

#include "app/MainWindow.h"
#include "app/MenuCommands.h"
#include "app/TavrineApp.h"
#include "core/SettingsKeys.h"
#include "services/AIChatService.h"
#include "services/artifacts/ArtifactService.h"
#include "services/keys/KeyStore.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/canvas/CanvasTextView.h"
#include "views/canvas/CanvasView.h"
#include "views/composer/Composer.h"
#include "views/main/ChatPane.h"
#include "views/main/ChatView.h"
#include "views/main/ProviderKeySetup.h"
#include "views/main/RenameSheet.h"
#include "views/sidebar/Sidebar.h"
#include "views/state/ChatViewState.h"
#include "views/widgets/WelcomeView.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QBoxLayout>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest/QTest>

namespace {

using testsupport::waitUntil;

//! A fenced block long enough to become an artifact.
QString codeBlock(const QString &language, const QString &word)
{
    QString code;
    for (int i = 0; i < 14; ++i)
        code += u"let %1_%2 = %2; // a line of %1\n"_s.arg(word).arg(i);
    return u"```"_s + language + u'\n' + code + u"```\n"_s;
}

//! Where `w` is shown, for a failure's message.
QString nameOf(const QWidget *w)
{
    QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                             : w->objectName();
    if (const QWidget *parent = w->parentWidget(); parent && !parent->objectName().isEmpty())
        name = parent->objectName() + u'/' + name;
    if (auto *label = qobject_cast<const QLabel *>(w); label && !label->text().isEmpty())
        name += u" \""_s + label->text() + u'"';
    return name;
}

//! Whether `w` is drawn inside a scrolling view, where content may lie beyond what is seen.
bool scrolls(const QWidget *w)
{
    for (const QWidget *p = w; p; p = p->parentWidget())
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget());
            area && area->viewport() == p)
            return true;
    return false;
}

//! The least width a layout gives `w` when there is room.
int leastWidth(const QWidget *w)
{
    if (w->minimumWidth() > 0)
        return w->minimumWidth();
    const QSizePolicy::Policy policy = w->sizePolicy().horizontalPolicy();
    if (policy == QSizePolicy::Ignored)
        return 0;
    return (policy & QSizePolicy::ShrinkFlag) ? w->minimumSizeHint().width()
                                              : w->sizeHint().width();
}

//! Every pair of shown parts that one layout (or the window's splitter) lays over each other,
//! every part laid beyond the widget that holds it, and every part squeezed below its least
//! width (its text cut into a stub).
QStringList overlaps(QWidget *window)
{
    QStringList found;
    const auto check = [&](QWidget *holder, const QList<std::pair<QString, QRect>> &parts) {
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (!holder->rect().contains(parts[i].second))
                found << parts[i].first + u" leaves "_s + nameOf(holder);
            for (qsizetype j = i + 1; j < parts.size(); ++j)
                if (parts[i].second.intersects(parts[j].second))
                    found << parts[i].first + u" over "_s + parts[j].first;
        }
    };
    for (QBoxLayout *layout : window->findChildren<QBoxLayout *>()) {
        QWidget *holder = layout->parentWidget();
        if (!holder || !holder->isVisible() || scrolls(holder))
            continue;
        QList<std::pair<QString, QRect>> parts;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (QWidget *w = item->widget()) {
                if (w->isVisible() && !w->geometry().isEmpty()) {
                    parts.append({nameOf(w), w->geometry()});
                    if (w->width() < leastWidth(w))
                        found << nameOf(w)
                                + u" squeezed to %1 of %2"_s.arg(w->width()).arg(leastWidth(w));
                }
            } else if (QLayout *inner = item->layout(); inner && !inner->geometry().isEmpty()) {
                parts.append({nameOf(holder) + u"'s row"_s, inner->geometry()});
            }
        }
        check(holder, parts);
    }
    // The suggestions of an empty chat, placed by their view.
    for (WelcomeView *welcome : window->findChildren<WelcomeView *>()) {
        if (!welcome->isVisible())
            continue;
        QList<std::pair<QString, QRect>> parts;
        for (QAbstractButton *chip : welcome->suggestions())
            parts.append({u"suggestion "_s + chip->text(), chip->geometry()});
        check(welcome, parts);
    }
    for (QSplitter *splitter : window->findChildren<QSplitter *>()) {
        if (!splitter->isVisible() || scrolls(splitter))
            continue;
        QList<std::pair<QString, QRect>> parts;
        for (int i = 0; i < splitter->count(); ++i)
            if (QWidget *w = splitter->widget(i); w->isVisible())
                parts.append({nameOf(w), w->geometry()});
        check(splitter, parts);
    }
    return found;
}

//! The dialog of this type shown over `window` (those closed before may wait for deletion).
template <typename Dialog> Dialog *shown(QWidget *window)
{
    for (Dialog *dialog : window->findChildren<Dialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

class WindowTest : public testsupport::TempEnvTest {
public:
    void SetUp() override
    {
        ASSERT_TRUE(KeyStore::setKey(u"sk-test"_s, KeyStore::providerKeyID(u"anthropic"_s)));
        ChatConversation c;
        c.title = u"Parser rewrite in the smallest window"_s;
        ClaudeChatMessage question;
        question.role = u"user"_s;
        question.content = u"Write the parser."_s;
        ClaudeChatMessage answer;
        answer.role = u"assistant"_s;
        answer.content = u"Here it is."_s;
        answer.cost = 0.0123;
        answer.inputTokens = 152;
        answer.outputTokens = 38;
        c.messages = {question, answer};
        conversationID = c.id;
        testsupport::seedStoreFiles({c});
    }

    //! The application with its window shown and active, the seeded conversation holding two
    //! artifacts (one with the longest language tag), the canvas open on it.
    void start()
    {
        app = std::make_unique<TavrineApp>();
        window = app->mainWindow();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
        ArtifactService *canvas = app->canvas();
        ASSERT_TRUE(waitUntil([&] { return canvas->isLoaded(); }));
        app->selection()->setID(conversationID);
        canvas->capture(codeBlock(u"javascript"_s, u"first"_s), conversationID, u"Parser"_s);
        canvas->capture(
            codeBlock(u"objective-c-plus-plus23"_s, u"second"_s), conversationID, u"Parser"_s);
        ASSERT_TRUE(canvas->isOpen());
        ASSERT_TRUE(waitUntil([&] { return canvasView() && canvasView()->isVisible(); }));
    }

    void TearDown() override
    {
        window = nullptr;
        app.reset();
    }

    ChatView &view() { return *window->chatView(); }
    //! The canvas shown (one closed earlier may wait for its deletion).
    CanvasView *canvasView()
    {
        for (CanvasView *canvas : window->findChildren<CanvasView *>())
            if (!canvas->isHidden())
                return canvas;
        return nullptr;
    }
    Sidebar *sidebar() { return window->findChild<Sidebar *>(); }
    Composer *composer() { return qobject_cast<Composer *>(view().chatPane()->composer()); }

    //! The canvas toolbar and edit bar at their widest: unsaved typing (for "Save edit") and a
    //! selection (its length shown).
    void widenCanvasToolbar()
    {
        ASSERT_TRUE(waitUntil([&] { return canvasView() && canvasView()->editor()->isVisible(); }));
        canvasView()->editor()->setFocus();
        QTest::keyClicks(QApplication::focusWidget(), u"edited "_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right, Qt::ShiftModifier);
        ASSERT_TRUE(canvasView()->isDirty());
    }

    //! The window at `size` once its layout settled.
    void resize(QSize size)
    {
        window->resize(size);
        ASSERT_TRUE(waitUntil([&] { return window->size() == size; }));
        QApplication::processEvents();
        QApplication::processEvents();
    }

    QUuid conversationID;
    std::unique_ptr<TavrineApp> app;
    MainWindow *window = nullptr;
};

TEST_F(WindowTest, NoColumnOrControlLiesOverAnotherAtAnySizeTheWindowAllows)
{
    for (const QString &language : {u"en"_s, u"fr"_s}) {
        SCOPED_TRACE(language.toStdString());
        UserDefaults::standard().setValue(SettingsKeys::appLanguage, language);
        ASSERT_NO_FATAL_FAILURE(start());
        const QUuid empty = app->store()->newConversation().id;
        resize(QSize(1320, 860));
        ASSERT_EQ(overlaps(window), QStringList()) << "at the window's first size";
        const int least = window->minimumHeight();
        for (const QUuid &shown : {conversationID, empty}) {
            app->selection()->setID(shown);
            for (const int width : {980, 1024, 1110, 1200}) {
                for (const bool open : {true, false}) {
                    SCOPED_TRACE(u"%1 x %2, canvas %3, %4"_s
                                     .arg(QString::number(width), QString::number(least),
                                         open ? u"open"_s : u"closed"_s,
                                         shown == empty ? u"a new chat"_s : u"artifacts"_s)
                                     .toStdString());
                    app->canvas()->setOpen(open);
                    if (open && shown != empty) {
                        ASSERT_NO_FATAL_FAILURE(widenCanvasToolbar());
                    }
                    resize(QSize(width, least));
                    EXPECT_EQ(window->size(), QSize(width, least)) << "the window left its size";
                    EXPECT_EQ(overlaps(window), QStringList());
                    EXPECT_GE(view().chatPane()->width(), ChatView::kChatMinWidth);
                    if (open) {
                        ASSERT_NE(canvasView(), nullptr);
                        EXPECT_TRUE(canvasView()->isVisible());
                        EXPECT_GE(canvasView()->width(), ChatView::kCanvasMinWidth);
                    }
                    // The sidebar gives way only where the three columns cannot stand side by
                    // side.
                    const bool allFit = width >= ChatView::kSidebarMinWidth
                            + ChatView::kChatMinWidth + ChatView::kCanvasMinWidth
                            + 2 * view().splitter()->handleWidth();
                    EXPECT_EQ(sidebar()->isVisible(), !open || allFit);
                    if (sidebar()->isVisible()) {
                        EXPECT_GE(sidebar()->width(), ChatView::kSidebarMinWidth);
                    }
                    if ((width == 980 || width == 1200) && shown != empty)
                        testsupport::saveScreenshot(window,
                            u"window-%1-canvas-%2-%3"_s.arg(
                                QString::number(width), open ? u"open"_s : u"closed"_s, language));
                }
            }
        }
        // Wide again, the sidebar is back beside the open canvas at a width it allows.
        app->canvas()->setOpen(true);
        resize(QSize(1200, least));
        resize(QSize(1320, 860));
        EXPECT_TRUE(sidebar()->isVisible());
        EXPECT_EQ(overlaps(window), QStringList());
        TearDown();
    }
}

TEST_F(WindowTest, EveryNewChatCommandHandsTheKeyboardToTheComposer)
{
    ASSERT_NO_FATAL_FAILURE(start());
    QTemporaryDir exports;
    struct Place {
        const char *name;
        std::function<void(WindowTest &)> focus;
    };
    const Place places[] = {
        {"the canvas editor", [](WindowTest &t) { t.canvasView()->editor()->setFocus(); }},
        {"the canvas's instruction field",
            [](WindowTest &t) { t.canvasView()->instructionField()->setFocus(); }},
        {"the sidebar's search field",
            [](WindowTest &t) { t.sidebar()->searchField()->setFocus(); }},
        {"the conversation list", [](WindowTest &t) { t.sidebar()->list()->setFocus(); }},
        {"the canvas's Save As, confirmed",
            [&exports](WindowTest &t) {
                t.canvasView()->editor()->setFocus();
                t.canvasView()->exportArtifact();
                QFileDialog *panel = nullptr;
                ASSERT_TRUE(waitUntil([&] { return (panel = shown<QFileDialog>(t.window)); }));
                panel->selectFile(exports.filePath(u"parser.js"_s));
                static_cast<QDialog *>(panel)->accept();
                ASSERT_TRUE(
                    waitUntil([&] { return QFileInfo::exists(exports.filePath(u"parser.js"_s)); }));
                ASSERT_TRUE(waitUntil([&] { return !QApplication::activeModalWidget(); }));
                // The next case saves under the same name, with no question about replacing it.
                QFile::remove(exports.filePath(u"parser.js"_s));
            }},
        {"the rename sheet, cancelled",
            [](WindowTest &t) {
                // Opened from the conversation list, as its menu does.
                t.sidebar()->list()->setFocus();
                t.view().state()->setRenameText(u"Parser"_s);
                t.view().state()->setRenameTarget(t.conversationID);
                RenameSheet *sheet = nullptr;
                ASSERT_TRUE(waitUntil([&] { return (sheet = shown<RenameSheet>(t.window)); }));
                QTest::keyClick(sheet, Qt::Key_Escape);
                ASSERT_TRUE(waitUntil([&] { return !QApplication::activeModalWidget(); }));
            }},
    };
    struct Command {
        const char *name;
        std::function<void(WindowTest &)> run;
    };
    const Command commands[] = {
        {"Ctrl+N",
            [](WindowTest &) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
            }},
        {"the sidebar's New Chat button",
            [](WindowTest &t) { t.sidebar()->newChatButton()->click(); }},
        {"a folder's New Chat",
            [](WindowTest &t) {
                const std::optional<ChatFolder> folder
                    = t.app->store()->addFolder(u"Work"_s, std::nullopt);
                ASSERT_TRUE(folder);
                std::unique_ptr<QMenu> menu(t.sidebar()->folderMenu(folder->id));
                for (QAction *action : menu->actions())
                    if (action->text() == u"New Chat"_s)
                        action->trigger();
            }},
    };
    for (const Command &command : commands) {
        for (const Place &place : places) {
            SCOPED_TRACE(std::string(command.name) + " from " + place.name);
            app->selection()->setID(conversationID);
            ASSERT_TRUE(waitUntil([&] { return canvasView()->editor()->isVisible(); }));
            place.focus(*this);
            ASSERT_NE(QApplication::focusWidget(), composer()->field());
            const qsizetype before = app->store()->entries().size();
            command.run(*this);
            ASSERT_EQ(app->store()->entries().size(), before + 1);
            ASSERT_TRUE(waitUntil([&] { return composer()->field()->hasFocus(); }));
            QTest::keyClicks(QApplication::focusWidget(), u"First words"_s);
            EXPECT_EQ(view().state()->input(), u"First words"_s);
            view().state()->setInput(QString());
        }
    }
}

// Where the new chat's provider has no key, the key setup stands in for the composer: the
// keyboard goes to its key field, never to the hidden composer; once the key is saved, to the
// composer, though it could not take the earlier request.
TEST_F(WindowTest, ANewChatWithoutAKeyHandsTheKeyboardToTheKeyField)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(KeyStore::setKey(QString(), KeyStore::providerKeyID(u"anthropic"_s)));
    app->chat()->refreshKeyStatus();
    sidebar()->searchField()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(view().chatPane()->showsKeySetup());
    QLineEdit *keyField = view().chatPane()->keySetup()->keyField();
    ASSERT_TRUE(waitUntil([&] { return keyField->hasFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), u"sk-ant-typed"_s);
    EXPECT_EQ(keyField->text(), u"sk-ant-typed"_s);
    EXPECT_EQ(view().state()->input(), QString());

    QTest::keyClick(keyField, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !view().chatPane()->showsKeySetup(); }));
    ASSERT_TRUE(waitUntil([&] { return composer()->field()->hasFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), u"First words"_s);
    EXPECT_EQ(view().state()->input(), u"First words"_s);
}

} // namespace
