#include "preview/HTMLPreview.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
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
#include <QWindow>

#include <algorithm>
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

// A window made anew forgets that it was maximised (or full screen) on the X side, while the
// widget still thinks so and would not set it again.
void keepState(QWidget *window, Qt::WindowStates states)
{
    QWindow *handle = window->windowHandle();
    if (!handle || !(states & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    handle->setWindowStates(Qt::WindowNoState);
    handle->setWindowStates(states & ~Qt::WindowActive);
}

// A window that has held a web view is composed through OpenGL from then on (software GL on a
// machine without a GPU): every repaint of it, the backdrop's steps included, costs several times
// what it did. Once its last web view is gone the window is made anew, which composes it as
// before. The toolkit offers that only to subclasses.
void composeAsBefore(QWidget *window)
{
    struct Recreate : QWidget {
        using QWidget::create;
        using QWidget::destroy;
    };
    QWindow *handle = window->windowHandle();
    if (!handle || handle->surfaceType() == QSurface::RasterSurface
        || !window->findChildren<QWebEngineView *>().isEmpty())
        return;
    const bool visible = window->isVisible();
    const bool active = window->isActiveWindow();
    const Qt::WindowStates states = window->windowState();
    // The normal geometry too: a maximised window goes back to it when restored.
    const QRect normal = window->normalGeometry();
    const QPoint position = window->pos();
    QWidget *focus = window->focusWidget();
    // Hidden around it, as the toolkit does on the way in.
    if (visible)
        window->hide();
    (window->*&Recreate::destroy)(true, true);
    (window->*&Recreate::create)(0, true, true);
    if (states & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        window->setGeometry(normal);
    } else {
        window->resize(normal.size());
        window->move(position);
    }
    keepState(window, states);
    if (visible)
        window->show();
    if (active) {
        window->activateWindow();
        if (focus)
            focus->setFocus();
    }
}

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
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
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
    // Once more when the page has drawn, in case the window changed while it loaded.
    connect(m_page, &QWebEnginePage::loadFinished, this, [this] {
        m_redrawsLeft = std::max(m_redrawsLeft, 1);
        m_redraw.start(250);
    });
    // The engine shuts down before the windows go, and waits for a renderer that loops.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &HTMLPreview::endRenderer);

    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_redraw.setSingleShot(true);
    connect(&m_redraw, &QTimer::timeout, this, &HTMLPreview::redraw);
    if (QWidget *top = window(); top != this)
        top->installEventFilter(this);
}

bool HTMLPreview::eventFilter(QObject *watched, QEvent *event)
{
    // The first web view in a window makes the toolkit re-create that window for OpenGL; the
    // page's last frame is lost with the old window, and a still page sends no other. Hidden
    // and shown again, the view asks the engine for a new frame.
    if (event->type() == QEvent::WinIdChange && watched == window()) {
        m_windowChanged = true;
        // The window manager may still move or resize it a while after: a few more times.
        m_redrawsLeft = 3;
        m_redraw.start(250);
        if (window()->internalWinId())
            keepState(window(), window()->windowState());
    }
    return HTMLPreviewSurface::eventFilter(watched, event);
}

void HTMLPreview::redraw()
{
    if (!m_windowChanged || !window()->isVisible())
        return;
    m_view->hide();
    m_view->show();
    if (--m_redrawsLeft > 0)
        m_redraw.start(m_redraw.interval() * 4);
}

HTMLPreview::~HTMLPreview()
{
    endRenderer();
    // The page before its profile, the profile before what it was given.
    delete m_view;
    delete m_page;
    delete m_profile;
    if (QWidget *top = window(); top != this && !QCoreApplication::closingDown())
        // Later: the window may be on its way out too.
        QTimer::singleShot(0, top, [top = QPointer<QWidget>(top)] {
            if (top)
                composeAsBefore(top);
        });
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
