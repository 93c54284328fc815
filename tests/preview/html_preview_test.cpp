#include "TestSupport.h"

#include "../shell/X11Grab.h"

#include "preview/HTMLPreview.h"
#include "services/artifacts/ArtifactService.h"
#include "theme/ThemeManager.h"
#include "views/canvas/CanvasView.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUdpSocket>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWindow>

#include <iostream>

#include <xcb/xcb.h>

#include <unistd.h>

namespace {

// Before the application object: the preview's scheme, and the X server that launcher.sh
// started when there is one (the preview then runs as on a desktop, under openbox).
const std::optional<QByteArray> g_userFlags
    = qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")
    ? std::optional<QByteArray>(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"))
    : std::nullopt;
const bool g_glChosen = qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
const bool g_prepared = [] {
    HTMLPreview::prepareApplication();
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}();

//! A loopback listener counting every connection made to it.
class Listener {
public:
    Listener()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                ++connections;
                s->deleteLater();
            }
        });
    }
    QString base() const { return u"http://127.0.0.1:%1"_s.arg(server.serverPort()); }

    QTcpServer server;
    int connections = 0;
};

//! A loopback UDP port counting every datagram sent to it.
class UdpListener {
public:
    UdpListener()
    {
        EXPECT_TRUE(socket.bind(QHostAddress::LocalHost, 0));
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            while (socket.hasPendingDatagrams()) {
                socket.receiveDatagram();
                ++datagrams;
            }
        });
    }
    quint16 port() const { return socket.localPort(); }

    QUdpSocket socket;
    int datagrams = 0;
};

//! The mDNS group, counting the datagrams that name `needle` (other hosts' traffic aside), and
//! whether a datagram of our own reached it: without that, the machine cannot show mDNS here.
class MulticastListener {
public:
    explicit MulticastListener(QByteArray needle)
        : needle(std::move(needle))
    {
        const QHostAddress group(u"224.0.0.251"_s);
        if (!socket.bind(QHostAddress::AnyIPv4, 5353,
                QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)
            || !socket.joinMulticastGroup(group))
            return;
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            while (socket.hasPendingDatagrams()) {
                const QByteArray data = socket.receiveDatagram().data();
                probeSeen = probeSeen || data == probe;
                if (data.contains(this->needle))
                    ++datagrams;
            }
        });
        QUdpSocket sender;
        sender.writeDatagram(probe, group, 5353);
        testsupport::waitUntil([this] { return probeSeen; }, 2s);
    }

    QUdpSocket socket;
    QByteArray needle;
    QByteArray probe = QUuid::createUuid().toByteArray();
    bool probeSeen = false;
    int datagrams = 0;
};

QVariant runScript(QWebEnginePage *page, const QString &code)
{
    std::optional<QVariant> result;
    page->runJavaScript(
        code, QWebEngineScript::ApplicationWorld, [&result](const QVariant &v) { result = v; });
    EXPECT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }, 30s));
    return result.value_or(QVariant());
}

//! The longest time the event loop went without turning, while it lives.
class GapWatch {
public:
    GapWatch()
    {
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, &timer,
            [this] { longest = std::max(longest, clock.restart()); });
        timer.start(10);
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 longest = 0;
};

//! Closes and counts whatever modal window opens, so that a test fails rather than hangs.
class ModalWatch {
public:
    ModalWatch()
    {
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                ++seen;
                modal->close();
            }
        });
        timer.start(20);
    }
    QTimer timer;
    int seen = 0;
};

//! The process no longer runs: gone, or a zombie its parent has not reaped yet.
bool processEnded(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z" || line.mid(close + 2, 1) == "X";
}

bool loaded(HTMLPreview &preview, const QString &html)
{
    // Refused navigations may report failed loads of their own: wait for the page's.
    bool ok = false;
    const QMetaObject::Connection c = QObject::connect(
        &preview, &HTMLPreview::loadFinished, &preview, [&ok](bool done) { ok = ok || done; });
    preview.setHtml(html);
    testsupport::waitUntil([&] { return ok; }, 60s);
    QObject::disconnect(c);
    return ok;
}

TEST(HTMLPreviewTest, HostilePageReachesNothing)
{
    Listener listener;
    UdpListener udp;
    // An mDNS name, as WebRTC hides host addresses behind (a label of 36 characters).
    const QString mdnsName = QUuid::createUuid().toString(QUuid::WithoutBraces);
    MulticastListener mdns(mdnsName.toLatin1());
    const QString remote = listener.base();
    const QString html = uR"(<!doctype html><html><head>
<link rel="stylesheet" href="REMOTE/style.css">
<script src="REMOTE/script.js"></script></head><body>
<h1>Hostile</h1>
<img id="img" src="REMOTE/img.png">
<iframe src="REMOTE/frame.html"></iframe>
<a id="link" href="REMOTE/next.html">next</a>
<form id="form" action="REMOTE/submit" method="post"><input name="q" value="secret"></form>
<script>
  fetch("REMOTE/fetch").catch(() => {});
  new Image().src = "REMOTE/beacon.gif";
  document.body.dataset.opened = String(window.open("REMOTE/popup.html") === null);
  document.title = "ran";
  try { new WebSocket("WSREMOTE/socket"); } catch (e) {}
  const hint = document.createElement("link");
  hint.rel = "preconnect";
  hint.href = "REMOTE/";
  document.head.appendChild(hint);
  // WebRTC opens sockets of its own: STUN and TURN servers over UDP and TCP, and a peer's
  // candidates (a UDP and a TCP address, and an mDNS name).
  const rtc = async (servers) => {
    const pc = new RTCPeerConnection({iceServers: servers});
    pc.createDataChannel("leak");
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    return {pc, offer};
  };
  (async () => {
    const tries = [
      () => rtc([{urls: "stun:127.0.0.1:UDPPORT"}]),
      () => rtc([{urls: "turn:127.0.0.1:UDPPORT?transport=udp", username: "u", credential: "p"}]),
      () => rtc([{urls: "turn:127.0.0.1:TCPPORT?transport=tcp", username: "u", credential: "p"}]),
      async () => {
        const {pc, offer} = await rtc([]);
        await pc.setRemoteDescription(
          {type: "answer", sdp: offer.sdp.replace("a=setup:actpass", "a=setup:active")});
        for (const c of ["1 1 udp 2122260223 127.0.0.1 UDPPORT typ host",
                         "2 1 tcp 1518280447 127.0.0.1 TCPPORT typ host tcptype passive",
                         "3 1 udp 2122260223 MDNSNAME.local UDPPORT typ host"])
          await pc.addIceCandidate({candidate: "candidate:" + c, sdpMid: "0"});
      },
    ];
    let made = 0;
    for (const t of tries) {
      try { await t(); ++made; } catch (e) {}
    }
    document.body.dataset.rtc = String(made);
  })();
  // Once loaded: a navigation during the load would cut the load short.
  addEventListener("load", () => setTimeout(() => {
    document.getElementById("link").click();
    document.getElementById("form").submit();
    location.href = "REMOTE/moved";
    document.title = "done";
  }, 50));
</script></body></html>)"_s.replace(u"WSREMOTE"_s,
                               u"ws://127.0.0.1:%1"_s.arg(listener.server.serverPort()))
                             .replace(u"REMOTE"_s, remote)
                             .replace(u"TCPPORT"_s, QString::number(listener.server.serverPort()))
                             .replace(u"UDPPORT"_s, QString::number(udp.port()))
                             .replace(u"MDNSNAME"_s, mdnsName);

    HTMLPreview preview;
    preview.resize(400, 300);
    preview.show();
    ASSERT_TRUE(loaded(preview, html));
    const QUrl first = preview.page()->url();
    ASSERT_TRUE(testsupport::waitUntil([&] { return preview.page()->title() == u"done"_s; }, 30s));
    // Whatever the page tried has been decided by now: each attempt is refused, not queued.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return preview.refusedNavigations().size() >= 3; }, 30s));
    // Every WebRTC attempt went through in the page; what it would send comes within a second.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return runScript(preview.page(), u"document.body.dataset.rtc"_s).toString() == u"4"_s;
        },
        30s));
    QTest::qWait(2000);

    EXPECT_EQ(listener.connections, 0);
    EXPECT_EQ(udp.datagrams, 0);
    if (mdns.probeSeen)
        EXPECT_EQ(mdns.datagrams, 0);
    else
        std::cout << "No multicast here: mDNS queries cannot be watched on this machine\n";
    EXPECT_EQ(preview.page()->url(), first);
    EXPECT_EQ(runScript(preview.page(), u"document.title"_s).toString(), u"done"_s);
    EXPECT_EQ(runScript(preview.page(), u"document.body.dataset.opened"_s).toString(), u"true"_s);
    QStringList blocked;
    for (const QUrl &url : preview.blockedRequests())
        blocked << url.path();
    for (const QString &path : {u"/img.png"_s, u"/fetch"_s, u"/style.css"_s, u"/beacon.gif"_s})
        EXPECT_TRUE(blocked.contains(path)) << path.toStdString();
    for (const QUrl &url : preview.refusedNavigations())
        EXPECT_EQ(url.host(), u"127.0.0.1"_s) << url.toString().toStdString();
}

TEST(HTMLPreviewTest, LargePagesAndRepeatedHtml)
{
    HTMLPreview preview;
    preview.resize(400, 300);
    preview.show();
    QSignalSpy finished(&preview, &HTMLPreview::loadFinished);
    preview.setHtml(QString()); // nothing given yet: nothing loads
    QTest::qWait(100);
    EXPECT_EQ(finished.count(), 0);

    const QString small = u"<title>small</title><p>hi</p>"_s;
    ASSERT_TRUE(loaded(preview, small));
    finished.clear();
    preview.setHtml(small); // the same page again: not reloaded
    QTest::qWait(200);
    EXPECT_EQ(finished.count(), 0);

    // Over the inline limit: served by the scheme, script and all.
    const QString big = u"<title>big</title><script>document.title = 'big ran';</script><p>"_s
        + QString(HTMLPreview::kInlineLimit * 2, u'x') + u"</p>"_s;
    ASSERT_TRUE(loaded(preview, big));
    EXPECT_EQ(preview.page()->url().scheme(), u"tavrine-preview"_s);
    EXPECT_TRUE(testsupport::waitUntil([&] { return preview.page()->title() == u"big ran"_s; }));
    EXPECT_EQ(runScript(preview.page(), u"document.body.innerText.length"_s).toInt(),
        HTMLPreview::kInlineLimit * 2);
}

// alert, confirm and prompt in an endless loop: each is answered at once, no box opens, the
// interface keeps turning, and the page ends with its preview.
TEST(HTMLPreviewTest, ADialogStormNeitherReachesTheUserNorHoldsTheApp)
{
    ModalWatch modals;
    auto preview = std::make_unique<HTMLPreview>();
    preview->resize(400, 300);
    preview->show();
    ASSERT_TRUE(loaded(*preview, uR"(<!doctype html><title>storm</title><script>
addEventListener("load", () => setTimeout(() => {
  for (let i = 0;; ++i) { alert(i); confirm(i); prompt(i, "x"); }
}, 0));
</script>)"_s));
    EXPECT_TRUE(testsupport::waitUntil([&] { return preview->answeredDialogs() > 300; }, 30s));
    GapWatch gaps;
    QTest::qWait(1000);
    EXPECT_LT(gaps.longest, 1000);
    EXPECT_EQ(modals.seen, 0);
    const qint64 pid = preview->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    preview.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] { return processEnded(pid); }, 20s));
}

// The flags that close the page's sockets are the engine's: the programs the app starts later
// (a shell command, the local model server) inherit the user's own.
TEST(HTMLPreviewTest, TheEngineFlagsAreNotPassedOnToOtherPrograms)
{
    HTMLPreview preview;
    EXPECT_EQ(qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"), g_userFlags.has_value());
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), g_userFlags.value_or(QByteArray()));
    // Nor the X plugin's choice of no OpenGL, once it has been read.
    if (!g_glChosen) {
        EXPECT_TRUE(testsupport::waitUntil(
            [] { return !qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"); }, 5s));
    }
}

class CanvasHTMLPreviewTest : public testsupport::TempEnvTest { };

TEST_F(CanvasHTMLPreviewTest, CanvasShowsTheBufferInThePreview)
{
    HTMLPreview::install();
    ArtifactService service;
    ThemeManager theme;
    const QUuid conversation = QUuid::createUuid();
    QString page = u"<!doctype html><html><head><style>body{font-family:sans-serif;"_s
                   u"background:#f4f1ff;color:#222;padding:16px}h1{color:#7c3aed}"_s
                   u".card{background:white;border-radius:12px;padding:12px;"_s
                   u"box-shadow:0 2px 8px #0002}</style></head><body>\n"_s
                   u"<h1>Hello, canvas</h1>\n<div class=\"card\"><p id=\"n\">0</p>\n"_s
                   u"<button onclick=\"n.textContent=+n.textContent+1\">Count</button></div>\n"_s
                   u"<script>document.getElementById('n').textContent = 3;</script>\n"_s;
    for (int i = 0; i < 8; ++i)
        page += u"<p>Line %1 of the page.</p>\n"_s.arg(i);
    page += u"</body></html>"_s;
    service.capture(u"```html\n"_s + page + u"\n```"_s, conversation, u"Counter page"_s);
    CanvasView view(&service, nullptr, nullptr, &theme);
    view.setConversationID(conversation);
    view.resize(460, 620);
    view.show();
    view.setShowPreview(true);
    auto *preview = view.findChild<HTMLPreview *>();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return preview->page()->url().scheme() == u"data"_s && !preview->page()->isLoading();
        },
        60s));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return runScript(preview->page(), u"n.textContent"_s).toString() == u"3"_s; }));
    QTest::qWait(500); // let the compositor put the page on screen for the picture
    EXPECT_FALSE(testsupport::saveScreenshot(&view, u"canvas-html-preview"_s).isEmpty());
}

//! Captures, in `conversation`, one HTML page whose body is green and that titles itself
//! "drawn" once its script ran.
void captureGreenPage(ArtifactService &service, const QUuid &conversation)
{
    HTMLPreview::install();
    QString page = u"<!doctype html><html><body style='background:#00c000'>\n"_s;
    for (int i = 0; i < 14; ++i)
        page += u"<p>Line %1 of the page.</p>\n"_s.arg(i);
    page += u"<script>document.title = 'drawn';</script></body></html>"_s;
    service.capture(u"```html\n"_s + page + u"\n```"_s, conversation, u"Green page"_s);
}

//! A canvas in a window of its own, on show before its first preview (as the main window is),
//! with one HTML page whose body is green.
class GreenPageCanvas {
public:
    GreenPageCanvas()
    {
        captureGreenPage(service, conversation);
        view.setConversationID(conversation);
        view.resize(460, 620);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    //! Switches the preview on and waits for its page to have run.
    HTMLPreview *preview()
    {
        view.setShowPreview(true);
        HTMLPreview *shown = nullptr;
        for (HTMLPreview *p : view.findChildren<HTMLPreview *>())
            if (p->isVisible())
                shown = p;
        EXPECT_NE(shown, nullptr);
        if (shown) {
            EXPECT_TRUE(
                testsupport::waitUntil([&] { return shown->page()->title() == u"drawn"_s; }, 60s));
        }
        return shown;
    }

    //! Whether the X server shows the page's green in the middle of the canvas's body.
    bool greenOnScreen(const QString &grabName)
    {
        const QPoint centre = view.rect().center();
        QImage grab;
        const bool green = testsupport::waitUntil(
            [&] {
                grab = shelltest::grabWindow(QString::number(view.winId()));
                if (grab.isNull() || !grab.rect().contains(centre))
                    return false;
                const QColor c = grab.pixelColor(centre);
                return c.green() > 150 && c.red() < 80 && c.blue() < 80;
            },
            30s);
        shelltest::keepGrab(grab, grabName);
        return green;
    }

    ArtifactService service;
    ThemeManager theme;
    const QUuid conversation = QUuid::createUuid();
    CanvasView view {&service, nullptr, nullptr, &theme};
};

// What the X server shows, not what the widget would paint: the page is on screen the first
// time the preview opens in a window already on show, and again after the window has gone
// back to plain composition.
TEST_F(CanvasHTMLPreviewTest, ThePageIsOnScreenAtEveryOpen)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "No X server: what is on screen cannot be read";
    GreenPageCanvas canvas;
    ASSERT_NE(canvas.preview(), nullptr);
    EXPECT_TRUE(canvas.greenOnScreen(u"canvas-html-first-open"_s));
    canvas.view.setShowPreview(false);
    QTest::qWait(300);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas.view));
    ASSERT_NE(canvas.preview(), nullptr);
    EXPECT_TRUE(canvas.greenOnScreen(u"canvas-html-second-open"_s));
}

//! A canvas in a window of its own showing one HTML page (which titles itself "drawn" once its
//! script ran), under a theme applied to the application as the program applies it.
class SchemeCanvas {
public:
    explicit SchemeCanvas(const QString &body, const QString &scheme)
    {
        HTMLPreview::install();
        theme.setAppearanceID(scheme);
        theme.applyToApplication();
        // Long enough to be taken as an artifact.
        QString page = u"<!doctype html><html><head>\n"_s;
        for (int i = 0; i < 12; ++i)
            page += u"<!-- line %1 -->\n"_s.arg(i);
        page += body + u"<script>document.title = 'drawn';</script></body></html>"_s;
        service.capture(u"```html\n"_s + page + u"\n```"_s, conversation, u"Scheme page"_s);
        view.setConversationID(conversation);
        view.resize(460, 620);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.setShowPreview(true);
        preview = view.findChild<HTMLPreview *>();
        EXPECT_NE(preview, nullptr);
        if (preview) {
            EXPECT_TRUE(testsupport::waitUntil(
                [&] { return preview->page()->title() == u"drawn"_s; }, 60s));
        }
    }
    ~SchemeCanvas() { QGuiApplication::setPalette(m_before); }

    //! What the X server shows of the page's area.
    QImage shown() const
    {
        const QImage grab = shelltest::grabWindow(QString::number(view.winId()));
        if (grab.isNull() || !preview)
            return {};
        return grab.copy(QRect(preview->mapTo(&view, QPoint()), preview->size()))
            .convertToFormat(QImage::Format_RGB32);
    }

    //! Whether the X server shows `wanted` (within a few steps) in the middle of the page.
    bool centreShows(const QColor &wanted, const QString &grabName)
    {
        QImage image;
        const bool shows = testsupport::waitUntil(
            [&] {
                image = shown();
                if (image.isNull())
                    return false;
                const QColor c = image.pixelColor(image.rect().center());
                return std::abs(c.red() - wanted.red()) <= 3
                    && std::abs(c.green() - wanted.green()) <= 3
                    && std::abs(c.blue() - wanted.blue()) <= 3;
            },
            30s);
        shelltest::keepGrab(image, grabName);
        return shows;
    }

    //! The page's own answer to its scheme query, asked from the page's own scripts.
    bool pageSeesDark() const
    {
        std::optional<QVariant> result;
        preview->page()->runJavaScript(u"matchMedia('(prefers-color-scheme: dark)').matches"_s,
            QWebEngineScript::MainWorld, [&result](const QVariant &v) { result = v; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }, 30s));
        return result.value_or(QVariant()).toBool();
    }

    ThemeManager theme {[] { return std::optional(ColorScheme::light); }, nullptr};
    ArtifactService service;
    const QUuid conversation = QUuid::createUuid();
    CanvasView view {&service, nullptr, nullptr, &theme};
    HTMLPreview *preview = nullptr;

private:
    QPalette m_before = QGuiApplication::palette();
};

// The page is told the window's scheme: its own dark colours under Dark, its light ones under
// Light, also when the scheme changes while it is shown, in its style sheet and in its scripts.
// Before, the engine always answered light.
TEST_F(CanvasHTMLPreviewTest, APageWithItsOwnDarkColoursFollowsTheScheme)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "No X server: what is on screen cannot be read";
    const QColor light(250, 246, 240), dark(20, 40, 60);
    SchemeCanvas canvas(u"<style>body { background: rgb(250, 246, 240); color: rgb(40, 40, 40) }"
                        "@media (prefers-color-scheme: dark) {"
                        " body { background: rgb(20, 40, 60); color: rgb(230, 230, 230) } }"
                        "</style></head><body><p>Own colours</p>"_s,
        u"dark"_s);
    ASSERT_NE(canvas.preview, nullptr);
    EXPECT_TRUE(canvas.centreShows(dark, u"preview-own-colours-dark"_s));
    EXPECT_TRUE(canvas.pageSeesDark());
    canvas.theme.setAppearanceID(u"light"_s);
    EXPECT_TRUE(canvas.centreShows(light, u"preview-own-colours-light"_s));
    EXPECT_FALSE(canvas.pageSeesDark());
    canvas.theme.setAppearanceID(u"dark"_s);
    EXPECT_TRUE(canvas.centreShows(dark, u"preview-own-colours-dark-again"_s));
    EXPECT_TRUE(canvas.pageSeesDark());
}

// A page that sets no colours draws its text in the window's text colour, over the pane that
// shows behind it, in both schemes and across a switch. Before, its text stayed black on the
// dark pane.
TEST_F(CanvasHTMLPreviewTest, APageWithoutColoursDrawsItsTextInTheThemesTextColour)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "No X server: what is on screen cannot be read";
    SchemeCanvas canvas(
        u"</head><body><p style='font: bold 64px sans-serif; margin: 12px'>HHHH</p>"_s, u"dark"_s);
    ASSERT_NE(canvas.preview, nullptr);
    for (const QString &scheme : {u"dark"_s, u"light"_s, u"dark"_s}) {
        canvas.theme.setAppearanceID(scheme);
        const QColor text = canvas.theme.palette().color(QPalette::WindowText);
        QImage image;
        QColor ground, ink;
        const bool drawn = testsupport::waitUntil(
            [&] {
                image = canvas.shown();
                if (image.isNull())
                    return false;
                // The pane below the text, and the pixel of the text farthest from it.
                ground = image.pixelColor(image.width() / 2, image.height() - 10);
                int farthest = -1;
                for (int y = 0; y < image.height() / 3; ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        const QColor c = image.pixelColor(x, y);
                        const int d = std::abs(c.red() - ground.red())
                            + std::abs(c.green() - ground.green())
                            + std::abs(c.blue() - ground.blue());
                        if (d > farthest) {
                            farthest = d;
                            ink = c;
                        }
                    }
                }
                return std::abs(ink.red() - text.red()) <= 8
                    && std::abs(ink.green() - text.green()) <= 8
                    && std::abs(ink.blue() - text.blue()) <= 8;
            },
            30s);
        shelltest::keepGrab(image, u"preview-no-colours-"_s + scheme);
        EXPECT_TRUE(drawn) << scheme.toStdString() << ": ink " << ink.name().toStdString() << " on "
                           << ground.name().toStdString() << ", text colour "
                           << text.name().toStdString();
    }
}

//! What the X server says of one window, from a connection of our own: every unmap and
//! destruction it reports, whether it was ever seen unmapped, and every place it was seen at.
class XWindowWatch {
public:
    explicit XWindowWatch(WId window)
        : m_window(xcb_window_t(window))
        , m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        look();
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { look(); });
        m_timer.start(5);
    }
    ~XWindowWatch() { xcb_disconnect(m_connection); }

    //! Reads what happened since the last look.
    void look()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_UNMAP_NOTIFY
                && reinterpret_cast<xcb_unmap_notify_event_t *>(event)->window == m_window)
                ++unmaps;
            if (type == XCB_DESTROY_NOTIFY
                && reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window == m_window)
                ++destructions;
            std::free(event);
        }
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, m_window), nullptr);
        xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(m_connection,
            xcb_translate_coordinates(m_connection, m_window, screen->root, 0, 0), nullptr);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            ++timesNotViewable;
        if (origin) {
            const QPoint place(origin->dst_x, origin->dst_y);
            if (places.isEmpty() || places.last() != place)
                places.append(place);
        }
        std::free(attributes);
        std::free(origin);
    }

    int unmaps = 0;
    int destructions = 0;
    int timesNotViewable = 0;
    QList<QPoint> places;

private:
    xcb_window_t m_window;
    xcb_connection_t *m_connection;
    QTimer m_timer;
};

//! A window as the app's is: the chat on the left, the canvas column on the right, with one HTML
//! page whose body is green.
class ChatBesideCanvas {
public:
    ChatBesideCanvas()
    {
        captureGreenPage(service, conversation);
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        chat->setAutoFillBackground(true);
        auto *lines = new QVBoxLayout(chat);
        for (int i = 0; i < 16; ++i)
            lines->addWidget(
                new QLabel(u"Message %1 of the chat, a line of plain words."_s.arg(i)));
        layout->addWidget(chat, 1);
        canvas = new CanvasView(&service, nullptr, nullptr, &theme);
        canvas->setFixedWidth(460);
        canvas->setConversationID(conversation);
        layout->addWidget(canvas);
        window.resize(1000, 700);
    }

    //! Switches the preview on, waits for its page to have run and for the X server to show it.
    bool previewShown()
    {
        canvas->setShowPreview(true);
        HTMLPreview *shown = nullptr;
        for (HTMLPreview *p : canvas->findChildren<HTMLPreview *>())
            if (p->isVisible())
                shown = p;
        if (!shown
            || !testsupport::waitUntil([&] { return shown->page()->title() == u"drawn"_s; }, 60s))
            return false;
        const QPoint centre = canvas->mapTo(&window, canvas->rect().center());
        return testsupport::waitUntil(
            [&] {
                const QImage grab = shelltest::grabWindow(QString::number(window.winId()));
                if (grab.isNull() || !grab.rect().contains(centre))
                    return false;
                const QColor c = grab.pixelColor(centre);
                return c.green() > 150 && c.red() < 80 && c.blue() < 80;
            },
            30s);
    }

    //! What the X server shows of the chat.
    QImage chatOnScreen() const
    {
        const QImage grab = shelltest::grabWindow(QString::number(window.winId()));
        return grab.isNull() ? grab
                             : grab.copy(QRect(chat->mapTo(&window, QPoint()), chat->size()));
    }

    //! Waits until the X server shows the chat as the chat paints itself.
    QImage chatSettled() const
    {
        QImage shown;
        testsupport::waitUntil(
            [&] {
                shown = chatOnScreen();
                return !shown.isNull()
                    && shown == chat->grab().toImage().convertToFormat(shown.format());
            },
            20s);
        return shown;
    }

    ArtifactService service;
    ThemeManager theme;
    const QUuid conversation = QUuid::createUuid();
    QWidget window;
    QWidget *chat = new QWidget;
    CanvasView *canvas = nullptr;
};

// Showing a page changes nothing of the window on the X side, maximised or not: the same
// window all along, never unmapped, never moved, and the focus where it was.
TEST_F(CanvasHTMLPreviewTest, TheWindowKeepsItsIdItsMapAndItsPlaceAcrossAPreview)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "No X server: what it shows cannot be read";
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised ? "maximised" : "not maximised");
        ChatBesideCanvas shown;
        maximised ? shown.window.showMaximized() : shown.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
        if (maximised) {
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return shown.window.isMaximized() && shown.window.width() > 1000; }, 10s));
        }
        shown.window.activateWindow();
        auto *toggle = shown.canvas->findChild<QToolButton *>(u"canvasPreviewSwitch"_s);
        ASSERT_NE(toggle, nullptr);
        toggle->setFocus();
        const WId id = shown.window.winId();
        const QRect geometry = shown.window.geometry();
        XWindowWatch watch(id);
        ASSERT_TRUE(shown.previewShown());
        shown.canvas->setShowPreview(false);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return shown.canvas->findChildren<HTMLPreview *>().isEmpty(); }, 10s));
        // Whatever comes after the page is gone: the settled chat is what the X server shows.
        EXPECT_FALSE(shown.chatSettled().isNull());
        watch.look();
        EXPECT_EQ(shown.window.winId(), id);
        EXPECT_EQ(watch.unmaps, 0);
        EXPECT_EQ(watch.destructions, 0);
        EXPECT_EQ(watch.timesNotViewable, 0);
        EXPECT_EQ(watch.places.size(), 1)
            << "moved to " << watch.places.last().x() << "," << watch.places.last().y();
        EXPECT_EQ(shown.window.geometry(), geometry);
        EXPECT_EQ(shown.window.isMaximized(), maximised);
        EXPECT_EQ(shown.window.windowHandle()->surfaceType(), QSurface::RasterSurface);
        EXPECT_EQ(shown.window.focusWidget(), toggle);
    }
}

// After a page has been shown and put away, what a closed menu or dialog uncovers is drawn
// again: the X server shows the chat as it was, not the menu's or the dialog's last picture.
TEST_F(CanvasHTMLPreviewTest, AClosedMenuOrDialogLeavesNoPictureBehind)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "No X server: what it shows cannot be read";
    ChatBesideCanvas shown;
    shown.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
    ASSERT_TRUE(shown.previewShown());
    shown.canvas->setShowPreview(false);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return shown.canvas->findChildren<HTMLPreview *>().isEmpty(); }, 10s));
    const QImage before = shown.chatSettled();
    ASSERT_FALSE(before.isNull());
    shelltest::keepGrab(before, u"canvas-html-chat-before-menu"_s);

    const auto leavesNothing = [&](QWidget *over, const QString &name) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(over));
        // On screen over the chat before it goes.
        EXPECT_TRUE(testsupport::waitUntil([&] { return shown.chatOnScreen() != before; }, 10s));
        over->close();
        QImage after;
        const bool same = testsupport::waitUntil(
            [&] {
                after = shown.chatOnScreen();
                return after == before;
            },
            5s);
        shelltest::keepGrab(after, name);
        return same;
    };

    QMenu menu(&shown.window);
    for (int i = 0; i < 8; ++i)
        menu.addAction(u"Menu entry %1"_s.arg(i));
    menu.popup(shown.chat->mapToGlobal(QPoint(60, 40)));
    EXPECT_TRUE(leavesNothing(&menu, u"canvas-html-chat-after-menu"_s));

    QDialog dialog(&shown.window);
    dialog.resize(320, 220);
    auto *box = new QVBoxLayout(&dialog);
    box->addWidget(new QLabel(u"A dialog over the chat"_s));
    box->addWidget(new QPushButton(u"Close"_s));
    dialog.open();
    EXPECT_TRUE(leavesNothing(&dialog, u"canvas-html-chat-after-dialog"_s));
}

// A page looping in its script and in workers stops when the preview is switched off or the
// canvas closes, without holding the interface; the next page loads on a page of its own.
TEST_F(CanvasHTMLPreviewTest, AStuckPageEndsWithItsPreviewAndTheNextOneLoads)
{
    HTMLPreview::install();
    ArtifactService service;
    ThemeManager theme;
    const QUuid conversation = QUuid::createUuid();
    const auto reply = [](const QString &script) {
        QString page = u"<!doctype html><html><body><script>"_s + script + u"</script>\n"_s;
        for (int i = 0; i < 14; ++i)
            page += u"<p>Line %1 of the page.</p>\n"_s.arg(i);
        return u"```html\n"_s + page + u"</body></html>\n```"_s;
    };
    const QString stuck = reply(uR"(
const loop = URL.createObjectURL(new Blob(["for (;;) {}"], {type: "text/javascript"}));
for (let i = 0; i < 8; ++i) new Worker(loop);
addEventListener("load", () => setTimeout(() => {
  document.title = "looping";
  setTimeout(() => { for (;;) {} }, 100);
}, 0));)"_s);
    auto view = std::make_unique<CanvasView>(&service, nullptr, nullptr, &theme);
    view->setConversationID(conversation);
    view->resize(460, 620);
    view->show();
    auto *toggle = view->findChild<QToolButton *>(u"canvasPreviewSwitch"_s);
    // The one on show: those switched off before may still wait for their deletion.
    const auto shownPreview = [&]() -> HTMLPreview * {
        for (HTMLPreview *preview : view->findChildren<HTMLPreview *>())
            if (preview->isVisible())
                return preview;
        return nullptr;
    };
    const auto startLooping = [&] {
        service.capture(stuck, conversation, u"Stuck"_s);
        toggle->click();
        HTMLPreview *preview = shownPreview();
        EXPECT_NE(preview, nullptr);
        if (!preview)
            return qint64(0);
        EXPECT_TRUE(
            testsupport::waitUntil([&] { return preview->page()->title() == u"looping"_s; }, 60s));
        QTest::qWait(500);
        return preview->page()->renderProcessPid();
    };

    const qint64 first = startLooping();
    ASSERT_GT(first, 0);
    {
        GapWatch gaps;
        toggle->click();
        EXPECT_TRUE(testsupport::waitUntil([&] { return processEnded(first); }, 20s));
        EXPECT_LT(gaps.longest, 5000);
    }

    service.capture(reply(u"document.title = 'next';"_s), conversation, u"Stuck"_s);
    toggle->click();
    HTMLPreview *next = shownPreview();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(testsupport::waitUntil([&] { return next->page()->title() == u"next"_s; }, 60s));

    // Closing the canvas deletes the pane.
    toggle->click();
    const qint64 second = startLooping();
    ASSERT_GT(second, 0);
    GapWatch gaps;
    view.release()->deleteLater();
    EXPECT_TRUE(testsupport::waitUntil([&] { return processEnded(second); }, 20s));
    EXPECT_LT(gaps.longest, 5000);
}

} // namespace

// As root, the engine ends the whole process unless its sandbox is off: the preview is then not
// offered at all, and the canvas shows its note.
TEST(HTMLPreviewStartTest, RootNeedsTheUserToTurnTheSandboxOff)
{
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QByteArray disable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const bool root = ::geteuid() == 0;
    const struct {
        const char *flags;
        const char *disable;
        bool starts;
    } cases[] = {
        {nullptr, nullptr, !root},
        {"--disable-gpu", nullptr, !root},
        {"--disable-gpu --no-sandbox", nullptr, true},
        {nullptr, "1", true},
    };
    for (const auto &c : cases) {
        c.flags ? qputenv("QTWEBENGINE_CHROMIUM_FLAGS", c.flags)
                : qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        c.disable ? qputenv("QTWEBENGINE_DISABLE_SANDBOX", c.disable)
                  : qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        EXPECT_EQ(HTMLPreview::canStart(), c.starts)
            << (c.flags ? c.flags : "") << " / " << (c.disable ? c.disable : "");
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    if (disable.isNull())
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    else
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", disable);
}
