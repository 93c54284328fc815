// The real tavrine program on an X server of the test's own with a small window manager
// (openbox), driven through XTest with xdotool against a scripted provider: the global hot key
// toggles the quick-chat panel once per press, a second user's instance that finds the key taken
// runs on without it, and "Paste into app" types the answer into that instance's composer.

#include "../shell/X11Grab.h"
#include "TestSupport.h"
#include "XSession.h"

#include "core/SettingsKeys.h"
#include "services/keys/KeyStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

using testsupport::FakeHttpServer;
using testsupport::waitUntil;

class HotKeyTest : public testsupport::XSessionTest {
public:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = session.environment();
        env.insert(u"TAVRINE_API_BASE"_s, QString::fromLatin1(server.base()));
        return env;
    }

    std::optional<QByteArray> xdotool(const QStringList &arguments)
    {
        return session.xdotool(arguments);
    }

    //! The visible window of `app` named by `pattern`, once there is one.
    QString findWindow(
        const QProcess &app, const QString &pattern, std::chrono::milliseconds timeout = 60s)
    {
        return session.findWindow(app.processId(), pattern, timeout);
    }

    bool panelShown(const QProcess &app)
    {
        return !findWindow(app, u"^Quick Chat$"_s, 0ms).isEmpty();
    }

    //! Starts tavrine and waits for its main window; its X window id.
    QString startApp(QProcess &app, const QProcessEnvironment &env)
    {
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(testsupport::appPath());
        EXPECT_TRUE(app.waitForStarted());
        // A sanitized build beside a full suite on a loaded machine starts in well over a minute.
        return findWindow(app, u"^Tavrine$"_s, 120s);
    }
    QString startApp(QProcess &app) { return startApp(app, environment()); }

    //! The environment of a second user: a data folder of its own (one instance runs per
    //! folder), holding a copy of this one's files (its key among them).
    QProcessEnvironment secondUser()
    {
        const QString dataHome = scratch.filePath(u"second-user"_s);
        const QString copy = dataHome + u"/Tavrine"_s;
        EXPECT_TRUE(QDir().mkpath(copy));
        const QDir original(tempEnv.appDataDir());
        for (const QString &name : original.entryList(QDir::Files | QDir::Hidden))
            EXPECT_TRUE(QFile::copy(original.filePath(name), copy + u'/' + name));
        QProcessEnvironment env = environment();
        env.insert(u"XDG_DATA_HOME"_s, dataHome);
        return env;
    }

    QRect geometry(const QString &window) { return session.geometry(window); }

    //! What the session's X server shows of `window`.
    QImage grab(const QString &window)
    {
        const QByteArray testDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", session.display().toLatin1());
        const QImage shown = shelltest::grabWindow(window);
        qputenv("DISPLAY", testDisplay);
        return shown;
    }

    //! The pixels of dark text (typed text, an answer) in `area` of `window`.
    int darkPixels(const QString &window, const QRect &area)
    {
        return shelltest::darkPixels(grab(window), area);
    }

    bool click(const QString &window, QPoint at) { return session.click(window, at); }

    //! Whether a request to the provider carried `text` as its last message.
    bool askedWith(const QString &text) const
    {
        for (const FakeHttpServer::Request &r : server.requests()) {
            const QJsonArray messages = r.json().value(u"messages"_s).toArray();
            if (!messages.isEmpty()
                && QJsonDocument(messages.last().toObject())
                       .toJson(QJsonDocument::Compact)
                       .contains(text.toUtf8()))
                return true;
        }
        return false;
    }

    QTemporaryDir scratch;
    FakeHttpServer server;
};

//! The maps and unmaps of one window, as its own X connection to `display` sees them.
class MapWatcher {
public:
    MapWatcher(const QString &display, quint32 window)
        : m_connection(xcb_connect(display.toLatin1().constData(), nullptr), xcb_disconnect)
    {
        if (xcb_connection_has_error(m_connection.get()))
            return;
        const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        m_ready = !xcb_request_check(m_connection.get(),
            xcb_change_window_attributes_checked(
                m_connection.get(), window, XCB_CW_EVENT_MASK, &mask));
    }
    bool isReady() const { return m_ready; }

    //! Whether the server repeats a key held down.
    bool repeatsKeys() const
    {
        auto *control = xcb_get_keyboard_control_reply(
            m_connection.get(), xcb_get_keyboard_control(m_connection.get()), nullptr);
        const bool on = control && control->global_auto_repeat == XCB_AUTO_REPEAT_MODE_ON;
        std::free(control);
        return on;
    }

    //! Maps and unmaps since the watch began.
    std::pair<int, int> count()
    {
        xcb_flush(m_connection.get());
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection.get())) {
            const quint8 type = event->response_type & 0x7f;
            m_maps += type == XCB_MAP_NOTIFY ? 1 : 0;
            m_unmaps += type == XCB_UNMAP_NOTIFY ? 1 : 0;
            std::free(event);
        }
        return {m_maps, m_unmaps};
    }

private:
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> m_connection;
    bool m_ready = false;
    int m_maps = 0;
    int m_unmaps = 0;
};

FakeHttpServer::Response answer(const QString &text)
{
    const QByteArray delta = QJsonDocument(
        QJsonObject {{u"type"_s, u"content_block_delta"_s}, {u"index"_s, 0},
            {u"delta"_s, QJsonObject {{u"type"_s, u"text_delta"_s}, {u"text"_s, text}}}})
                                 .toJson(QJsonDocument::Compact);
    return FakeHttpServer::Response::sse({delta});
}

TEST_F(HotKeyTest, TheHotKeyTogglesThePanelAndPasteBackTypesTheAnswerIntoAnotherWindow)
{
    ASSERT_TRUE(KeyStore::setKey(u"sk-test"_s, KeyStore::providerKeyID(u"anthropic"_s)));
    UserDefaults::standard().setValue(SettingsKeys::autoGenerateTitle, false);
    server.route("POST", u"/v1/messages"_s, answer(u"Paris"_s));
    const QProcessEnvironment otherUser = secondUser();

    QProcess &owner = program();
    const QString ownerWindow = startApp(owner);
    ASSERT_FALSE(ownerWindow.isEmpty());
    // A second user's instance finds Ctrl+Alt+Space taken and runs on without a hot key.
    QProcess &other = program();
    const QString otherWindow = startApp(other, otherUser);
    ASSERT_FALSE(otherWindow.isEmpty());

    // Into the other instance's composer, then the hot key: the owner's panel, once per press.
    ASSERT_TRUE(xdotool({u"windowactivate"_s, u"--sync"_s, otherWindow}));
    const QRect frame = geometry(otherWindow);
    ASSERT_TRUE(waitUntil([&] {
        return shelltest::drawnAcross(grab(otherWindow), frame.height() - 38);
    })) << "the input bar was not drawn";
    ASSERT_TRUE(click(otherWindow, {260 + (frame.width() - 260) / 2, frame.height() - 38}));
    // The input bar's middle, where typed text shows: how dark it is empty (with its caret or
    // without), to tell when the answer has been pasted into it.
    const QRect field(270, frame.height() - 48, frame.width() - 350, 20);
    const int emptyField = darkPixels(otherWindow, field);
    for (bool shown : {true, false, true}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+space"_s}));
        EXPECT_TRUE(waitUntil([&] { return panelShown(owner) == shown; }, 60s));
    }
    EXPECT_FALSE(panelShown(other));

    // The question, typed into the panel that has the keyboard, streams its answer.
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"15"_s, u"Capital of France?"_s}));
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
    ASSERT_TRUE(waitUntil([&] { return askedWith(u"Capital of France?"_s); }, 60s));

    // Escape hides it; the hot key brings it back with the answer.
    ASSERT_TRUE(xdotool({u"key"_s, u"Escape"_s}));
    ASSERT_TRUE(waitUntil([&] { return !panelShown(owner); }, 60s));
    ASSERT_TRUE(xdotool({u"windowactivate"_s, u"--sync"_s, otherWindow}));
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+space"_s}));
    const QString panel = findWindow(owner, u"^Quick Chat$"_s);
    ASSERT_FALSE(panel.isEmpty());
    const QRect panelFrame = geometry(panel);
    // The answer is shown below the question (whose text is drawn light on its selection).
    const QRect answerArea(10, 62, panelFrame.width() - 50, panelFrame.height() - 130);
    ASSERT_TRUE(waitUntil([&] { return darkPixels(panel, answerArea) > 20; }, 60s))
        << "the answer is not shown";
    // For a person to look at: the panel as the X server shows it, over the other window.
    QDir().mkpath(testsupport::screenshotDir());
    EXPECT_TRUE(grab(panel).save(testsupport::screenshotDir() + u"/quickchat-xvfb-panel.png"_s));

    // Paste into app: the panel goes, the other window comes back and gets the answer.
    ASSERT_TRUE(click(panel, {panelFrame.width() - 14 - 20, panelFrame.height() - 14 - 10}));
    ASSERT_TRUE(waitUntil([&] { return !panelShown(owner); }, 60s));
    ASSERT_TRUE(
        waitUntil([&] { return xdotool({u"getactivewindow"_s}) == otherWindow.toLatin1(); }, 60s));
    // Sent from there, the pasted answer reaches the provider as the other instance's message.
    ASSERT_TRUE(waitUntil([&] { return darkPixels(otherWindow, field) > emptyField + 25; }, 60s))
        << "the answer was not pasted";
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
    EXPECT_TRUE(waitUntil([&] { return askedWith(u"Paris"_s); }, 60s));
    EXPECT_EQ(other.state(), QProcess::Running);
    EXPECT_EQ(owner.state(), QProcess::Running);
}

} // namespace

namespace {

TEST_F(HotKeyTest, HoldingTheHotKeyDownTogglesThePanelOnce)
{
    QProcess &app = program();
    ASSERT_FALSE(startApp(app).isEmpty());
    // Shown and hidden again, so that the panel's window exists to be watched.
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+space"_s}));
    const QString panel = findWindow(app, u"^Quick Chat$"_s);
    ASSERT_FALSE(panel.isEmpty());
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+space"_s}));
    ASSERT_TRUE(waitUntil([&] { return !panelShown(app); }, 60s));

    MapWatcher watcher(session.display(), panel.toUInt());
    ASSERT_TRUE(watcher.isReady());
    ASSERT_TRUE(watcher.repeatsKeys()) << "the server must repeat a held key for this test";
    ASSERT_TRUE(xdotool({u"keydown"_s, u"ctrl+alt+space"_s}));
    QThread::msleep(2000);
    ASSERT_TRUE(xdotool({u"keyup"_s, u"ctrl+alt+space"_s}));
    EXPECT_TRUE(waitUntil([&] { return panelShown(app); }, 60s));
    // Anything the repeats set off has reached the server by now.
    QThread::msleep(500);
    EXPECT_EQ(watcher.count(), std::make_pair(1, 0)) << "maps and unmaps of the panel";
    EXPECT_EQ(app.state(), QProcess::Running);
}

} // namespace
