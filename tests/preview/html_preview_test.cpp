#include "TestSupport.h"

#include "preview/HTMLPreview.h"
#include "services/ArtifactService.h"
#include "theme/ThemeManager.h"
#include "views/canvas/CanvasView.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <unistd.h>

namespace {

// Before the application object: the preview's scheme, and the X server the test script
// started when there is one (the preview then runs as it does on a desktop).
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

QVariant runScript(QWebEnginePage *page, const QString &code)
{
    std::optional<QVariant> result;
    page->runJavaScript(
        code, QWebEngineScript::ApplicationWorld, [&result](const QVariant &v) { result = v; });
    EXPECT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }, 30s));
    return result.value_or(QVariant());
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
  // Once loaded: a navigation during the load would cut the load short.
  addEventListener("load", () => setTimeout(() => {
    document.getElementById("link").click();
    document.getElementById("form").submit();
    location.href = "REMOTE/moved";
    document.title = "done";
  }, 50));
</script></body></html>)"_s.replace(u"REMOTE"_s, remote);

    HTMLPreview preview;
    preview.resize(400, 300);
    preview.show();
    ASSERT_TRUE(loaded(preview, html));
    const QUrl first = preview.page()->url();
    ASSERT_TRUE(testsupport::waitUntil([&] { return preview.page()->title() == u"done"_s; }, 30s));
    // Whatever the page tried has been decided by now: each attempt is refused, not queued.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return preview.refusedNavigations().size() >= 3; }, 30s));
    QTest::qWait(300);

    EXPECT_EQ(listener.connections, 0);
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
    CanvasView view(&service, nullptr, &theme);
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
