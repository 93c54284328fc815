// The quick-chat controller over a desktop played in memory: the hot key it takes from the
// settings, showing and hiding the panel with the window in front remembered or excluded, and
// the checks before the paste is typed.

#include "FakeDesktopSession.h"
#include "TestSupport.h"

#include "ChatStack.h"
#include "core/SettingsKeys.h"
#include "theme/ThemeManager.h"
#include "views/quickchat/QuickChatController.h"
#include "views/quickchat/QuickChatPanel.h"
#include "views/quickchat/QuickChatView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>

namespace {

using HotKeyTable::X11HotKey;
using testsupport::waitUntil;

// Modifier bits as X11 defines them, so a hot key with both compares as 8 | 4 = 12.
constexpr quint16 kAlt = 8;
constexpr quint16 kControl = 4;

// Tests drive the controller through its public calls and read the result from two sides: the fake
// session, which records grabs, raised windows and typed keys, and the panel and clipboard. The
// controller starts without a selection or theme, so a test that needs the panel calls link()
// first.
class QuickChatControllerTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override
    {
        // The pointer is kept before the session moves into the controller, so the tests can still
        // steer it. Some tests call SetUp() again for each case: the assignment below then
        // destroys the old controller together with its session, and pointers taken from either
        // are dead.
        auto owned = std::make_unique<FakeDesktopSession>();
        session = owned.get();
        controller = std::make_unique<QuickChatController>(std::move(owned));
    }
    // Without these two links toggle() opens nothing and panel() stays null.
    void link()
    {
        controller->setSelection(&chat.selection);
        controller->setTheme(&theme);
    }
    // Writes to the shared defaults, so a value set by one case still holds for the next case of
    // the same test unless it is overwritten or removed.
    static void set(const SettingKey &key, const QJsonValue &value)
    {
        UserDefaults::standard().setValue(key, value);
    }
    // Call this only once the panel has been opened: panel() is null before that and is
    // dereferenced here.
    QString notice() const
    {
        return controller->panel()->view()->findChild<QLabel *>(u"quickChatNotice"_s)->text();
    }

    // Members are destroyed from the last to the first, so the controller goes before the
    // selection and the theme it was handed pointers to.
    testsupport::ChatStack chat;
    ThemeManager theme;
    // Not owned: it lives exactly as long as the controller below.
    FakeDesktopSession *session = nullptr;
    std::unique_ptr<QuickChatController> controller;
};

TEST_F(QuickChatControllerTest, TheHotKeyFollowsTheSettingsAtEachRegistration)
{
    struct Case {
        const char *name;
        std::function<void()> settings;
        std::optional<X11HotKey> grabbed;
    };
    // The cases build on one another, as nothing is cleared between them. Key code 0 from the
    // second case is why later ones expect 'a', and the 4096 stored by the Ctrl case still applies
    // when the text "false" replaces the Boolean.
    const QList<Case> cases {
        {"nothing stored: Ctrl+Alt+Space", [] {}, X11HotKey {' ', kControl | kAlt}},
        {"A with Alt",
            [] {
                set(SettingsKeys::inlineHotkeyKeyCode, 0);
                set(SettingsKeys::inlineHotkeyModifiers, 2048);
            },
            X11HotKey {'a', kAlt}},
        {"mask below 1 means the default", [] { set(SettingsKeys::inlineHotkeyModifiers, 0); },
            X11HotKey {'a', kControl | kAlt}},
        {"Ctrl", [] { set(SettingsKeys::inlineHotkeyModifiers, 4096); }, X11HotKey {'a', kControl}},
        {"switched off", [] { set(SettingsKeys::inlineHotkeyEnabled, false); }, std::nullopt},
        {"a text is not a Boolean false",
            [] { set(SettingsKeys::inlineHotkeyEnabled, u"false"_s); }, X11HotKey {'a', kControl}},
        {"unknown key", [] { set(SettingsKeys::inlineHotkeyKeyCode, 99); }, std::nullopt},
        {"fractional key", [] { set(SettingsKeys::inlineHotkeyKeyCode, 0.5); }, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.settings();
        controller->registerHotKey();
        // Where no key is expected, this also checks that the earlier one was let go: before
        // "switched off" the fake holds Ctrl+A, and only releaseHotKey() empties it.
        EXPECT_EQ(session->grabbed, c.grabbed);
        EXPECT_EQ(controller->hasHotKey(), c.grabbed.has_value());
    }
}

TEST_F(QuickChatControllerTest, AKeyAnotherClientHoldsLeavesNoHotKey)
{
    // The fake still counts the attempt but answers false and holds nothing, as when X11 refuses
    // the grab.
    session->refuseGrab = true;
    controller->registerHotKey();
    EXPECT_FALSE(controller->hasHotKey());
    link();
    controller->toggle();
    EXPECT_TRUE(controller->isVisible()) << "the menu command still opens the panel";
}

// The default is one the desktops leave free (they keep Alt+Space for the window menu or a
// launcher); the menu offers the key the hot key really has, and none that another client holds.
TEST_F(QuickChatControllerTest, TheMenuOffersTheKeyTheHotKeyReallyHas)
{
    using State = QuickChatController::HotKeyState;
    // Before any registration the state says so, yet the menu already has the default to show.
    EXPECT_EQ(controller->hotKeyState(), State::notRegistered);
    EXPECT_EQ(controller->menuShortcut(), QKeySequence(u"Ctrl+Alt+Space"_s)) << "before the first";
    struct Case {
        const char *name;
        QJsonValue enabled, keyCode, modifiers;
        bool refuse, available;
        State state;
        QString chosen, menu;
    };
    // A default-constructed QJsonValue is null, which the loop below takes as "remove the
    // setting", so the controller sees nothing stored.
    const QJsonValue none;
    const QList<Case> cases {
        {"nothing stored", none, none, none, false, true, State::held, u"Ctrl+Alt+Space"_s,
            u"Ctrl+Alt+Space"_s},
        {"a stored Alt+Space stays", true, 49, 2048, false, true, State::held, u"Alt+Space"_s,
            u"Alt+Space"_s},
        {"held by another client", true, 49, 2048, true, true, State::refused, u"Alt+Space"_s, {}},
        {"Super+Shift+K", none, 40, 768, false, true, State::held, u"Meta+Shift+K"_s,
            u"Meta+Shift+K"_s},
        {"switched off", false, none, none, false, true, State::off, {}, {}},
        {"unknown key", none, 99, none, false, true, State::unusable, {}, {}},
        {"no X11: the menu's own shortcut", none, none, none, false, false, State::noDesktop,
            u"Ctrl+Alt+Space"_s, u"Ctrl+Alt+Space"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults &defaults = UserDefaults::standard();
        // All three settings are written or removed for each case, so unlike the cumulative table
        // above these cases do not depend on their order.
        for (const auto &[key, value] : {std::pair(SettingsKeys::inlineHotkeyEnabled, c.enabled),
                 std::pair(SettingsKeys::inlineHotkeyKeyCode, c.keyCode),
                 std::pair(SettingsKeys::inlineHotkeyModifiers, c.modifiers)}) {
            if (value.isNull())
                defaults.remove(key.name);
            else
                defaults.setValue(key, value);
        }
        // Both flags must be in place before registerHotKey(), which is when the fake consults
        // them.
        session->refuseGrab = c.refuse;
        session->available = c.available;
        // A fresh spy for each case: one registration gives exactly one signal whatever its
        // outcome, refused and switched off included.
        QSignalSpy changed(controller.get(), &QuickChatController::hotKeyChanged);
        controller->registerHotKey();
        EXPECT_EQ(changed.size(), 1);
        EXPECT_EQ(controller->hotKeyState(), c.state);
        // The chosen key and the menu's key part ways when the grab is refused: Alt+Space is still
        // the choice, but the menu offers nothing, since pressing it would reach the other client.
        EXPECT_EQ(controller->chosenHotKey(), QKeySequence(c.chosen));
        EXPECT_EQ(controller->menuShortcut(), QKeySequence(c.menu));
    }
}

// The server gives a closed window's id to the next window made: the window remembered is
// known by its class and process too, and a stranger under its id gets no keys.
TEST_F(QuickChatControllerTest, AWindowThatTookTheRememberedIdGetsNoKeys)
{
    struct Case {
        const char *name;
        // Has the remembered window's id, 8, but differs from it in class or only in process. In
        // the second case just the process tells them apart, 201 against 100.
        DesktopWindow stranger;
        //! Replaced while the paste waits for the window to come back, else before the paste.
        bool whileWaiting;
    };
    const QList<Case> cases {
        {"another application", {8, u"xterm"_s, u"XTerm"_s, false, 200}, false},
        {"another process of the same application", {8, u"gedit"_s, u"Gedit"_s, false, 201}, false},
        {"replaced while the paste waits", {8, u"xterm"_s, u"XTerm"_s, false, 200}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller and session for each case, so that neither the remembered window nor
        // the panel's last notice carries over.
        SetUp();
        link();
        session->bringToFront(8, u"gedit"_s, u"Gedit"_s, 100);
        // show() remembers the window in front at this moment, so gedit must be there first; our
        // own window takes the front only afterwards.
        controller->show();
        session->front = DesktopWindow {1, u"tavrine"_s, u"tavrine"_s, true};
        // With activation failing, our own window stays in front and the paste has to wait, which
        // opens the gap in which the window is replaced.
        if (c.whileWaiting)
            session->activationWorks = false;
        else
            session->windows.insert(8, c.stranger);
        controller->pasteIntoPreviousApp(u"text"_s);
        if (c.whileWaiting) {
            // The stranger is now both listed under id 8 and in front, so a check of the id alone
            // would type into it.
            session->windows.insert(8, c.stranger);
            session->front = c.stranger;
        } else {
            EXPECT_FALSE(session->activated.contains(8)) << "the stranger is not raised";
        }
        // The controller may give up only after a while, so the result is polled for instead of
        // being read at once.
        ASSERT_TRUE(waitUntil([&] { return controller->isVisible(); })) << "the panel comes back";
        EXPECT_EQ(
            notice(), u"The window you came from is gone \u2014 the answer is on the clipboard."_s);
        EXPECT_TRUE(session->pastes.isEmpty());
        EXPECT_EQ(QGuiApplication::clipboard()->text(), u"text"_s);
    }
}

// Terminals keep Ctrl+V for themselves: the paste key follows the window's class, and xterm's
// Shift+Insert pastes the primary selection, which then holds the answer too.
TEST_F(QuickChatControllerTest, ThePasteKeyFollowsTheWindowsClass)
{
    struct Case {
        QString instance, className;
        PasteKey key;
    };
    // Names have to match more closely than by a shared beginning or a contained word:
    // "xterminal-notes" starts with "xterm" and contains "terminal", yet is an ordinary
    // application and gets Ctrl+V.
    const QList<Case> cases {
        {u"gedit"_s, u"Gedit"_s, PasteKey::controlV},
        {u"Navigator"_s, u"firefox-esr"_s, PasteKey::controlV},
        {u"xterminal-notes"_s, u"Notes"_s, PasteKey::controlV},
        {u"gnome-terminal-server"_s, u"Gnome-terminal"_s, PasteKey::controlShiftV},
        {u"konsole"_s, u"konsole"_s, PasteKey::controlShiftV},
        {u"xfce4-terminal"_s, u"Xfce4-terminal"_s, PasteKey::controlShiftV},
        {u"Alacritty"_s, u"Alacritty"_s, PasteKey::controlShiftV},
        {u"kitty"_s, u"kitty"_s, PasteKey::controlShiftV},
        {u"terminator"_s, u"Terminator"_s, PasteKey::controlShiftV},
        {u"tilix"_s, u"Tilix"_s, PasteKey::controlShiftV},
        {u"st"_s, u"st-256color"_s, PasteKey::controlShiftV},
        {u"foot"_s, u"foot"_s, PasteKey::controlShiftV},
        {u"org.wezfurlong.wezterm"_s, u"org.wezfurlong.wezterm"_s, PasteKey::controlShiftV},
        {u"xterm"_s, u"XTerm"_s, PasteKey::shiftInsert},
        {u"urxvt"_s, u"URxvt"_s, PasteKey::shiftInsert},
    };
    link();
    quint32 id = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.className.toStdString());
        // Each window gets an id of its own, the first 21, so a paste into the window of an
        // earlier case would show in pastedInto.
        ++id;
        session->bringToFront(id, c.instance, c.className, id);
        controller->show();
        session->front = DesktopWindow {1, u"tavrine"_s, u"tavrine"_s, true};
        // One session serves the whole loop and its list keeps growing, so each case waits for one
        // entry more than it found.
        const qsizetype before = session->pastes.size();
        // The class name doubles as the pasted text. It differs in each case, so text left on the
        // clipboard by the case before cannot pass for this one.
        controller->pasteIntoPreviousApp(c.className);
        ASSERT_TRUE(waitUntil([&] { return session->pastes.size() == before + 1; }));
        EXPECT_EQ(session->pastes.last(), c.key);
        // The fake notes the front window at the moment the keys are typed, which proves the
        // remembered window was raised first.
        EXPECT_EQ(session->pastedInto, std::optional(id));
        QClipboard *clipboard = QGuiApplication::clipboard();
        EXPECT_EQ(clipboard->text(), c.className);
        // Not every platform has a primary selection, so the second copy is checked only where one
        // exists.
        if (c.key == PasteKey::shiftInsert && clipboard->supportsSelection()) {
            EXPECT_EQ(clipboard->text(QClipboard::Selection), c.className);
        }
    }
}

TEST_F(QuickChatControllerTest, ThePressesShowHideAndShowThePanelCentredWithItsState)
{
    link();
    session->bringToFront(11, u"gedit"_s, u"Gedit"_s);
    // The signal is emitted directly, with no key registered: the controller reacts to the press
    // itself, whether or not it holds a grab.
    Q_EMIT session->hotKeyPressed();
    ASSERT_TRUE(controller->isVisible());
    QuickChatPanel *panel = controller->panel();
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_EQ(panel->size(), QSize(QuickChatView::kWidth, QuickChatView::kHeight));
    // manhattanLength() is |x| + |y|, so the limit of 4 allows for instance 2 pixels on both axes
    // together.
    const QPoint offCentre = panel->frameGeometry().center()
        - QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 4) << "centred, give or take the frame's rounding";
    EXPECT_EQ(controller->previousWindow()->id, 11u);
    panel->view()->input()->setText(u"kept"_s);

    Q_EMIT session->hotKeyPressed();
    EXPECT_FALSE(controller->isVisible());
    EXPECT_FALSE(panel->isVisible());

    // Summoned from our own window: the window remembered stays.
    session->front = DesktopWindow {99, u"tavrine"_s, u"Tavrine"_s, true};
    // The third press shows the same panel object, which is why the text typed before the hide is
    // still there. Window 99 is marked as our own and so does not replace 11.
    Q_EMIT session->hotKeyPressed();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(controller->panel(), panel);
    EXPECT_EQ(panel->view()->input()->text(), u"kept"_s);
    EXPECT_EQ(controller->previousWindow()->id, 11u);
}

TEST_F(QuickChatControllerTest, ClosingThePanelAnyWayClearsTheVisibleFlag)
{
    link();
    controller->toggle();
    ASSERT_TRUE(controller->isVisible());
    // Closes the window behind the controller's back. Were the flag to stay set, the next toggle
    // would hide a panel already gone and the user would have to press twice.
    controller->panel()->close();
    EXPECT_FALSE(controller->isVisible());
    controller->toggle();
    EXPECT_TRUE(controller->isVisible()) << "one toggle shows it again";
}

TEST_F(QuickChatControllerTest, ExcludedApplicationsKeepThePanelShutButNotOurOwnMenu)
{
    link();
    set(SettingsKeys::inlineExcludedApps, u"KeePass, terminal ,"_s);
    // The text is split at commas, trimmed and lowercased, and empty pieces are dropped.
    EXPECT_EQ(QuickChatController::excludedFragments(u"KeePass, terminal ,"_s),
        (QStringList {u"keepass"_s, u"terminal"_s}));
    // An empty fragment is contained in every name, so keeping one would exclude every
    // application.
    EXPECT_TRUE(QuickChatController::excludedFragments(u" , ,\t,"_s).isEmpty());

    // Only the class matches here, and only without regard to case: "terminal" is found in
    // "gnome-Terminal-server" but not in the instance "xterm".
    session->bringToFront(5, u"xterm"_s, u"gnome-Terminal-server"_s);
    controller->toggle();
    EXPECT_FALSE(controller->isVisible());
    // An excluded window is not remembered either, so it cannot become the target of a later
    // paste.
    EXPECT_FALSE(controller->previousWindow().has_value());
    session->bringToFront(6, u"keepassxc"_s, u"KeePassXC"_s);
    controller->toggle();
    EXPECT_FALSE(controller->isVisible());

    session->front = DesktopWindow {1, u"tavrine"_s, u"tavrine"_s, true};
    controller->toggle();
    EXPECT_TRUE(controller->isVisible());
}

TEST_F(QuickChatControllerTest, WithoutLinksNothingOpensButTheWindowIsRemembered)
{
    session->bringToFront(3, u"gedit"_s, u"Gedit"_s);
    // The front window is recorded even though the panel cannot open, and no panel is created on
    // the way.
    controller->toggle();
    EXPECT_FALSE(controller->isVisible());
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_EQ(controller->previousWindow()->id, 3u);
}

TEST_F(QuickChatControllerTest, ThePasteIsTypedOnlyIntoTheRememberedWindowBackInFront)
{
    link();
    session->bringToFront(7, u"gedit"_s, u"Gedit"_s, 4242);
    controller->show();
    session->front = DesktopWindow {1, u"tavrine"_s, u"tavrine"_s, true};

    // The answer reaches the clipboard word for word, Markdown marks included, and the panel is
    // hidden before the call returns. The keys follow later, once window 7 is in front, hence the
    // wait below.
    controller->pasteIntoPreviousApp(u"**answer**"_s);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"**answer**"_s);
    EXPECT_FALSE(controller->isVisible());
    EXPECT_EQ(session->activated.last(), 7u);
    ASSERT_TRUE(waitUntil([&] { return session->pastes.size() == 1; }));
    EXPECT_EQ(session->pastedInto, std::optional<quint32>(7));
    EXPECT_FALSE(controller->isVisible());
}

TEST_F(QuickChatControllerTest, APasteThatCannotBeTypedLeavesTheAnswerOnTheClipboardAndSaysSo)
{
    struct Case {
        const char *name;
        std::function<void(FakeDesktopSession &)> arrange;
        QString notice;
    };
    const QList<Case> cases {
        {"no window remembered", [](FakeDesktopSession &) {},
            u"No window to paste into \u2014 the answer is on the clipboard."_s},
        {"window closed meanwhile",
            [](FakeDesktopSession &s) {
                s.bringToFront(8, u"a"_s, u"A"_s);
                // The window leaves the list but stays in front, so show() still remembers it and
                // only the later lookup by id fails.
                s.windows.remove(8);
            },
            u"The window you came from is gone \u2014 the answer is on the clipboard."_s},
        {"window never comes back",
            [](FakeDesktopSession &s) {
                s.bringToFront(8, u"a"_s, u"A"_s);
                // The request to raise the window is recorded but the front does not change, so
                // the controller has to stop waiting by itself.
                s.activationWorks = false;
            },
            u"The window you came from did not come back to the front \u2014 the answer is on the clipboard."_s},
        {"no X11", [](FakeDesktopSession &s) { s.available = false; },
            u"Pasting into other apps needs an X11 session \u2014 the answer is on the clipboard."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        link();
        c.arrange(*session);
        controller->show();
        session->front = DesktopWindow {1, u"tavrine"_s, u"tavrine"_s, true};
        // Cleared so that the same text from the case before cannot satisfy the check below.
        QGuiApplication::clipboard()->clear();
        controller->pasteIntoPreviousApp(u"text"_s);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), u"text"_s);
        // In each of these failures the panel comes back by itself, as the notice is shown in it.
        ASSERT_TRUE(waitUntil([&] { return controller->isVisible(); })) << "the panel comes back";
        EXPECT_EQ(notice(), c.notice);
        EXPECT_TRUE(session->pastes.isEmpty());
    }
}

} // namespace
