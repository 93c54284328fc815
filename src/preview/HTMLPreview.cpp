#include "preview/HTMLPreview.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <optional>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Constant, not a QByteArray: prepareApplication may run before this file's statics are made.
constexpr char kScheme[] = "tavrine-preview";

constexpr char kFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
// A page's WebRTC opens sockets of its own, which no request interceptor sees: UDP to any STUN
// or TURN server and to peers' addresses, TCP to TURN servers and peers, and mDNS queries.
// The first flag leaves WebRTC no UDP at all; the second makes the engine resolve no host, not
// even an address, so no connection of any kind can start. The preview needs neither: its page
// is handed over in-process. Quoted: the engine splits this variable at spaces.
constexpr char kEngineFlags[] = " --force-webrtc-ip-handling-policy=disable_non_proxied_udp"
                                " \"--host-resolver-rules=MAP * ~NOTFOUND\"";

// The variable as the user set it; it is put back once the engine has read ours, so that the
// programs the app starts never inherit them.
std::optional<QByteArray> &userFlags()
{
    static std::optional<QByteArray> flags;
    return flags;
}

// Read by the X platform plugin once; the programs the app starts later do not inherit it.
constexpr char kGlVariable[] = "QT_XCB_GL_INTEGRATION";

} // namespace

//! Lets through the page itself and `data:` / `blob:` addresses; stops everything else.
class HTMLPreview::Interceptor : public QWebEngineUrlRequestInterceptor {
public:
    QUrl pageUrl;
    QList<QUrl> blocked;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        if (scheme == u"data"_s || scheme == u"blob"_s)
            return;
        if (!pageUrl.isEmpty() && url == pageUrl
            && info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        info.block(true);
        blocked.append(url);
    }
};

//! Serves the one large page on show, and nothing else.
class HTMLPreview::SchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    QUrl pageUrl;
    QByteArray page;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        if (job->requestUrl() != pageUrl || job->requestMethod() != "GET") {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        auto *body = new QBuffer(job);
        body->setData(page);
        job->reply("text/html;charset=utf-8", body);
    }
};

//! Accepts only the load the preview started; no windows, no permissions.
class HTMLPreview::Page : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

    bool expectingLoad = false;
    QList<QUrl> refused;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && expectingLoad) {
            expectingLoad = false;
            return true;
        }
        refused.append(url);
        return false;
    }

    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

    // The page's own boxes are answered here: the view's would each run a modal loop, and a
    // page asking in a loop would hold the whole app. Leaving the page counts as a confirm.
    void javaScriptAlert(const QUrl &, const QString &) override { ++dialogs; }
    bool javaScriptConfirm(const QUrl &, const QString &) override
    {
        ++dialogs;
        return false;
    }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override
    {
        ++dialogs;
        return false;
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override
    {
        ++dialogs;
        return {};
    }

public:
    int dialogs = 0;
};

void HTMLPreview::prepareApplication()
{
    // The page is composed in software and drawn as any other widget is. Composed through
    // OpenGL, the first web view would make the toolkit destroy and create the whole window
    // again (it blinks out and may move), and every later repaint of it would cost several
    // times as much. With no OpenGL anywhere, the platform plugin loads no GL driver either.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (!qEnvironmentVariableIsSet(kGlVariable)) {
        qputenv(kGlVariable, "none");
        qAddPreRoutine([] {
            QTimer::singleShot(0, [] {
                // Asked once, the plugin keeps its answer: settled before the variable goes.
                if (QGuiApplication::platformName() == u"xcb"_s)
                    QOpenGLContext::supportsThreadedOpenGL();
                qunsetenv(kGlVariable);
            });
        });
    }
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // An opaque origin, as a data address has: the page reaches no other page's storage.
    scheme.setFlags(QWebEngineUrlScheme::NoAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);

    // Last, so they win over the same flags given by the user.
    userFlags() = qEnvironmentVariableIsSet(kFlagsVariable)
        ? std::optional<QByteArray>(qgetenv(kFlagsVariable))
        : std::nullopt;
    qputenv(kFlagsVariable, userFlags().value_or(QByteArray()) + kEngineFlags);
}

void HTMLPreview::restoreUserFlags()
{
    if (!qgetenv(kFlagsVariable).endsWith(kEngineFlags))
        return;
    if (userFlags())
        qputenv(kFlagsVariable, *userFlags());
    else
        qunsetenv(kFlagsVariable);
}

bool HTMLPreview::canStart()
{
    if (::geteuid() != 0)
        return true;
    return qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")
        || qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(u"--no-sandbox");
}

void HTMLPreview::install()
{
    if (!canStart())
        return;
    HTMLPreviewSurface::setFactory([](QWidget *parent) { return new HTMLPreview(parent); });
}

HTMLPreview::HTMLPreview(QWidget *parent)
    : HTMLPreviewSurface(parent)
    , m_interceptor(std::make_unique<Interceptor>())
    , m_handler(std::make_unique<SchemeHandler>())
    // No storage name: off the record, nothing written to disk.
    , m_profile(new QWebEngineProfile())
{
    // The engine has read its flags with its first profile.
    restoreUserFlags();
    setObjectName(u"htmlPreview"_s);
    m_profile->setUrlRequestInterceptor(m_interceptor.get());
    m_profile->installUrlSchemeHandler(kScheme, m_handler.get());
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);

    m_page = new Page(m_profile);
    QWebEngineSettings *s = m_page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    m_page->setBackgroundColor(Qt::transparent);

    connect(m_page, &QWebEnginePage::featurePermissionRequested, m_page,
        [page = m_page](const QUrl &origin, QWebEnginePage::Feature feature) {
            page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
        });
    connect(m_page, &QWebEnginePage::fileSystemAccessRequested, m_page,
        [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(m_page, &QWebEnginePage::registerProtocolHandlerRequested, m_page,
        [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(m_page, &QWebEnginePage::fullScreenRequested, m_page,
        [](QWebEngineFullScreenRequest request) { request.reject(); });
    connect(m_page, &QWebEnginePage::quotaRequested, m_page,
        [](QWebEngineQuotaRequest request) { request.reject(); });
    connect(m_page, &QWebEnginePage::loadFinished, this, &HTMLPreview::loadFinished);
    // The engine shuts down before the windows go, and waits for a renderer that loops.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &HTMLPreview::endRenderer);

    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

HTMLPreview::~HTMLPreview()
{
    endRenderer();
    // The page before its profile, the profile before what it was given.
    delete m_view;
    delete m_page;
    delete m_profile;
}

void HTMLPreview::endRenderer()
{
    // The process serves this page alone (no other page shares its profile). A script in an
    // endless loop never reads the request to end, and the engine would wait for it.
    const qint64 pid = m_page->renderProcessPid();
    if (pid > 0 && pid != QCoreApplication::applicationPid())
        ::kill(pid_t(pid), SIGKILL);
}

QWebEnginePage *HTMLPreview::page() const
{
    return m_page;
}

QList<QUrl> HTMLPreview::blockedRequests() const
{
    return m_interceptor->blocked;
}

QList<QUrl> HTMLPreview::refusedNavigations() const
{
    return m_page->refused;
}

int HTMLPreview::answeredDialogs() const
{
    return m_page->dialogs;
}

void HTMLPreview::setHtml(const QString &html)
{
    if (html == m_lastHtml)
        return;
    m_lastHtml = html;
    const QByteArray bytes = html.toUtf8();
    m_page->expectingLoad = true;
    if (bytes.size() <= kInlineLimit) {
        m_interceptor->pageUrl.clear();
        m_handler->pageUrl.clear();
        m_handler->page.clear();
        // No base address: relative links and resources resolve against nothing.
        m_page->setHtml(html, QUrl());
        return;
    }
    // A new address per page, so a stale request cannot fetch the new one.
    QUrl url;
    url.setScheme(QString::fromLatin1(kScheme));
    url.setPath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    m_interceptor->pageUrl = url;
    m_handler->pageUrl = url;
    m_handler->page = bytes;
    m_page->load(url);
}
