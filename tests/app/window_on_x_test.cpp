// The real program on an X server of the test's own with a window manager (openbox), driven
// with xdotool against a scripted provider, as a user meets it: in the smallest window, the
// canvas that a reply opens leaves the input bar whole beside it, in both themes; and after
// Ctrl+N the first words typed go into the new chat, wherever the keyboard was.

#include "../shell/X11Grab.h"
#include "TestSupport.h"
#include "XSession.h"

#include "core/SettingsKeys.h"
#include "services/keys/KeyStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

using testsupport::FakeHttpServer;
using testsupport::waitUntil;

//! A reply whose code block becomes an artifact, which opens the canvas.
FakeHttpServer::Response answerWithCode()
{
    QString text = u"Here it is:\n```javascript\n"_s;
    for (int i = 0; i < 14; ++i)
        text += u"const step%1 = parse(input, %1); // one step of the parser\n"_s.arg(i);
    text += u"```\n"_s;
    const QByteArray delta = QJsonDocument(
        QJsonObject {{u"type"_s, u"content_block_delta"_s}, {u"index"_s, 0},
            {u"delta"_s, QJsonObject {{u"type"_s, u"text_delta"_s}, {u"text"_s, text}}}})
                                 .toJson(QJsonDocument::Compact);
    return FakeHttpServer::Response::sse({delta});
}

//! Pixels of the send button's fill: the accent's red running into its blue, as no other part
//! of the window is drawn.
bool sendFill(QRgb pixel)
{
    return qRed(pixel) > 50 && qBlue(pixel) > 50 && qGreen(pixel) < 40;
}

//! Pixels of the accent itself, pure red.
bool accentRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 40 && qBlue(pixel) < 40;
}

//! Where pixels that pass `test` lie in `area` of `image`, and how many there are.
std::pair<QRect, int> find(const QImage &image, const QRect &area, bool (*test)(QRgb))
{
    QRect box;
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (test(image.pixel(x, y))) {
                box |= QRect(x, y, 1, 1);
                ++count;
            }
    return {box, count};
}

//! The left edge of the rightmost mark in `area` drawn in pixels that pass `test`.
std::optional<int> rightmostMark(const QImage &image, const QRect &area, bool (*test)(QRgb))
{
    const QRect inside = area.intersected(image.rect());
    const auto column = [&](int x) {
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            if (test(image.pixel(x, y)))
                return true;
        return false;
    };
    int x = inside.right();
    while (x >= inside.left() && !column(x))
        --x;
    if (x < inside.left())
        return std::nullopt;
    // A gap of a few pixels stays inside one mark (a symbol's strokes).
    for (int gap = 0; x > inside.left() && gap <= 3; --x)
        gap = column(x - 1) ? 0 : gap + 1;
    return x + 4;
}

class WindowOnXTest : public testsupport::XSessionTest {
public:
    void SetUp() override
    {
        testsupport::XSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(KeyStore::setKey(u"sk-test"_s, KeyStore::providerKeyID(u"anthropic"_s)));
        UserDefaults &settings = UserDefaults::standard();
        settings.setValue(SettingsKeys::autoGenerateTitle, false);
        settings.setValue(SettingsKeys::memoryEnabled, false);
        // An accent no other part of the window has, on a plain backdrop.
        settings.setValue(SettingsKeys::themeAccent, u"custom"_s);
        settings.setValue(SettingsKeys::themeCustomPrimary, u"#FF0000"_s);
        settings.setValue(SettingsKeys::themeCustomSecondary, u"#0000FF"_s);
        settings.setValue(SettingsKeys::themeBackground, u"standard"_s);
        server.route("POST", u"/v1/messages"_s, answerWithCode());
    }

    //! Starts the program and waits for its main window; its X window id.
    QString launch()
    {
        QProcess &app = program();
        QProcessEnvironment env = session.environment();
        env.insert(u"TAVRINE_API_BASE"_s, QString::fromLatin1(server.base()));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(testsupport::appPath());
        EXPECT_TRUE(app.waitForStarted());
        // A sanitized build beside a full suite on a loaded machine starts in well over a minute.
        return session.findWindow(app.processId(), u"^Tavrine$"_s, 120s);
    }

    std::optional<QByteArray> xdotool(const QStringList &arguments) const
    {
        return session.xdotool(arguments);
    }

    //! What the session's X server shows of `window`.
    QImage grab(const QString &window) const
    {
        const QByteArray testDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", session.display().toLatin1());
        const QImage shown = shelltest::grabWindow(window);
        qputenv("DISPLAY", testDisplay);
        return shown;
    }

    //! Gives `window` this size, once the window manager and the program have made it so.
    void resize(const QString &window, QSize size)
    {
        ASSERT_TRUE(xdotool({u"windowsize"_s, u"--sync"_s, window, QString::number(size.width()),
            QString::number(size.height())}));
        ASSERT_TRUE(waitUntil([&] { return session.geometry(window).size() == size; }, 60s))
            << "the window stayed " << session.geometry(window).width() << " x "
            << session.geometry(window).height();
    }

    //! Clicks into the input bar of a window whose sidebar is shown and canvas closed, and
    //! sends `text` from it.
    void sendFromInputBar(const QString &window, const QString &text)
    {
        const QRect frame = session.geometry(window);
        const int y = frame.height() - 38;
        ASSERT_TRUE(waitUntil([&] { return shelltest::drawnAcross(grab(window), y); }, 60s))
            << "the input bar was not drawn";
        ASSERT_TRUE(session.click(window, {260 + (frame.width() - 260) / 2, y}));
        type(text);
        ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
    }

    void type(const QString &text)
    {
        ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"20"_s, text}));
    }

    //! The messages of every request the provider received, as JSON texts.
    QStringList askedMessages() const
    {
        QStringList out;
        for (const FakeHttpServer::Request &r : server.requests())
            out << QString::fromUtf8(QJsonDocument(r.json().value(u"messages"_s).toArray())
                                         .toJson(QJsonDocument::Compact));
        return out;
    }

    FakeHttpServer server;
};

TEST_F(WindowOnXTest, InTheSmallestWindowTheCanvasLeavesTheInputBarWhole)
{
    for (const QString &appearance : {u"light"_s, u"dark"_s}) {
        SCOPED_TRACE(appearance.toStdString());
        UserDefaults::standard().setValue(SettingsKeys::themeAppearance, appearance);
        const QString window = launch();
        ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
        resize(window, {980, 620});
        const int requests = int(server.requests().size());
        sendFromInputBar(window, u"Write the parser"_s);
        ASSERT_TRUE(server.waitForRequests(requests + 1, 60s));
        // Typed on, unsent: the send button takes the accent's fill.
        type(u"and its tests"_s);

        // The canvas opens with the artifact, its header's mark in the accent: the rightmost
        // accent at the top, 12 pixels into the canvas. The input bar stays whole beside it: the
        // send button drawn round and entire, left of the canvas.
        QImage shown;
        const auto settled = [&] {
            shown = grab(window);
            const std::optional<int> canvas
                = rightmostMark(shown, QRect(0, 0, shown.width(), 70), accentRed);
            const auto [disc, fill]
                = find(shown, QRect(0, shown.height() - 60, shown.width(), 60), sendFill);
            return canvas && *canvas > 300 && fill >= 250 && disc.width() >= 24
                && disc.width() <= 34 && disc.height() >= 24 && disc.height() <= 34
                && disc.right() < *canvas - 12;
        };
        const bool whole = waitUntil(settled, 60s);
        shelltest::keepGrab(shown, u"window-980-canvas-"_s + appearance);
        EXPECT_TRUE(whole) << "no whole send button left of the open canvas";
        // The window kept the size it was given, on the screen.
        const QRect frame = session.geometry(window);
        EXPECT_EQ(frame.size(), QSize(980, 620));
        EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(frame));

        // Every width up to 1,200 the window manager gives it, the same.
        for (const int width : {1024, 1110, 1200}) {
            SCOPED_TRACE(width);
            resize(window, {width, 620});
            EXPECT_TRUE(waitUntil(settled, 60s)) << "no whole send button left of the open canvas";
            shelltest::keepGrab(shown, u"window-%1-canvas-%2"_s.arg(width).arg(appearance));
        }
        TearDown();
        programs.clear();
    }
}

TEST_F(WindowOnXTest, AfterCtrlNTheFirstWordsTypedGoIntoTheNewChat)
{
    UserDefaults::standard().setValue(SettingsKeys::themeAppearance, u"light"_s);
    const QString window = launch();
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
    resize(window, {1200, 800});
    sendFromInputBar(window, u"Write the parser"_s);
    ASSERT_TRUE(server.waitForRequests(1, 60s));
    const auto canvasOpen = [&] {
        const QImage shown = grab(window);
        return find(shown, QRect(300, 0, shown.width() - 300, 80), accentRed).second >= 20;
    };
    ASSERT_TRUE(waitUntil(canvasOpen, 60s)) << "the reply did not open the canvas";

    // Into the canvas's editor, on the right, and typed there.
    ASSERT_TRUE(session.click(window, {1200 - 150, 400}));
    type(u"edited "_s);
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+n"_s}));
    type(u"First words"_s);
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
    ASSERT_TRUE(server.waitForRequests(2, 60s)) << "the words typed after Ctrl+N were not sent";
    // Sent alone, as the new chat's first message.
    const QJsonArray messages = server.requests().last().json().value(u"messages"_s).toArray();
    ASSERT_EQ(messages.size(), 1) << askedMessages().join(u'\n').toStdString();
    EXPECT_TRUE(QJsonDocument(messages.first().toObject())
                    .toJson(QJsonDocument::Compact)
                    .contains("First words"))
        << askedMessages().join(u'\n').toStdString();
    shelltest::keepGrab(grab(window), u"window-after-ctrl-n"_s);
}

} // namespace
