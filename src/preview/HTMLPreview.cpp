#include "preview/HTMLPreview.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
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
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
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

// The engine answers `prefers-color-scheme` from a setting of its own that nothing here can
// change while it runs. Where the page's answer must differ, its media queries on the scheme
// (in its style sheets, rules and style elements, also those it adds later) are read with
// dark and light exchanged. Text that the page gives no colour, where the page paints no
// background of its own, takes the window's text colour (%2). Run in a world of its own, which
// the page's scripts cannot reach; run again, it only changes the scheme (%1: dark).
constexpr char16_t kStylesScript[] = uR"js((() => {
  let scheme = window.__tavrineScheme;
  if (!scheme) {
    const feature = /(prefers-color-scheme\s*:\s*)(dark|light)\b/gi;
    const exchanged = (text) => text.replace(feature, (match, name, value) =>
      name + (value.toLowerCase() === "dark" ? "light" : "dark"));
    const originals = new WeakMap();
    const flipped = new WeakMap();
    const state = { dark: false };
    const base = new CSSStyleSheet();
    const fix = (list) => {
      if (!list) return;
      if (!originals.has(list)) originals.set(list, list.mediaText);
      const original = originals.get(list);
      if (!/prefers-color-scheme/i.test(original)) return;
      const flip = state.dark !== matchMedia("(prefers-color-scheme: dark)").matches;
      if (flipped.get(list) === flip) return;
      flipped.set(list, flip);
      list.mediaText = flip ? exchanged(original) : original;
    };
    const walkRules = (rules) => {
      for (const rule of rules) {
        if (rule.media) fix(rule.media);
        if (rule.styleSheet) walkSheet(rule.styleSheet);
        if (rule.cssRules) walkRules(rule.cssRules);
      }
    };
    const walkSheet = (sheet) => {
      fix(sheet.media);
      let rules;
      try { rules = sheet.cssRules; } catch (e) { return; }
      walkRules(rules);
    };
    const ownBackground = () => [document.documentElement, document.body].some((element) => {
      if (!element) return false;
      const style = getComputedStyle(element);
      const alpha = style.backgroundColor.match(/^rgba\(.*,\s*([\d.]+)\)$/);
      return style.backgroundImage !== "none" || !alpha || Number(alpha[1]) > 0;
    });
    const apply = () => {
      for (const sheet of document.styleSheets) walkSheet(sheet);
      if (!document.adoptedStyleSheets.includes(base))
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, base];
      base.disabled = ownBackground();
    };
    let queued = false;
    const later = () => {
      if (queued) return;
      queued = true;
      queueMicrotask(() => { queued = false; apply(); });
    };
    const styling = (node) => node === document.documentElement || node === document.body
      || node.nodeName === "STYLE" || node.nodeName === "LINK";
    new MutationObserver((records) => {
      if (records.some((r) => r.type !== "attributes" || styling(r.target))) later();
    }).observe(document, { childList: true, subtree: true, characterData: true,
      attributes: true, attributeFilter: ["media", "style", "class"] });
    document.addEventListener("DOMContentLoaded", apply);
    scheme = window.__tavrineScheme = {
      set(dark, text) {
        state.dark = dark;
        base.replaceSync(":where(:root) { color: " + text + "; }");
        apply();
      },
    };
  }
  scheme.set(%1, "%2");
})();)js";

// The same exchange for the page's own scripts, which ask `matchMedia` (%1: dark).
constexpr char16_t kQueriesScript[] = uR"js((() => {
  const key = Symbol.for("tavrine.colorScheme");
  let state = window[key];
  if (!state) {
    const native = window.matchMedia;
    const engineDark = native.call(window, "(prefers-color-scheme: dark)").matches;
    const feature = /(prefers-color-scheme\s*:\s*)(dark|light)\b/gi;
    state = { dark: engineDark };
    Object.defineProperty(window, key, { value: state });
    window.matchMedia = function matchMedia(query) {
      const text = String(query);
      return native.call(window, state.dark === engineDark ? text
        : text.replace(feature, (match, name, value) =>
            name + (value.toLowerCase() === "dark" ? "light" : "dark")));
    };
  }
  state.dark = %1;
})();)js";

constexpr char kStylesName[] = "tavrine-color-scheme-styles";
constexpr char kQueriesName[] = "tavrine-color-scheme-queries";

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

    followScheme();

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

void HTMLPreview::changeEvent(QEvent *event)
{
    HTMLPreviewSurface::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        followScheme();
}

void HTMLPreview::followScheme()
{
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    const QColor text = palette().color(QPalette::WindowText);
    if (m_dark == dark && m_textColor == text)
        return;
    m_dark = dark;
    m_textColor = text;
    const QString flag = dark ? u"true"_s : u"false"_s;
    const QString styles = QString::fromUtf16(kStylesScript).arg(flag, text.name());
    const QString queries = QString::fromUtf16(kQueriesScript).arg(flag);
    QWebEngineScriptCollection &scripts = m_page->scripts();
    for (const char *name : {kStylesName, kQueriesName}) {
        for (const QWebEngineScript &old : scripts.find(QString::fromLatin1(name)))
            scripts.remove(old);
    }
    // For every page loaded from now on, before any of its own content.
    auto add = [&scripts](const char *name, const QString &source, quint32 world) {
        QWebEngineScript script;
        script.setName(QString::fromLatin1(name));
        script.setSourceCode(source);
        script.setWorldId(world);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setRunsOnSubFrames(true);
        scripts.insert(script);
    };
    add(kStylesName, styles, QWebEngineScript::ApplicationWorld);
    add(kQueriesName, queries, QWebEngineScript::MainWorld);
    // And for the page on show.
    if (!m_lastHtml.isEmpty()) {
        m_page->runJavaScript(styles, QWebEngineScript::ApplicationWorld);
        m_page->runJavaScript(queries, QWebEngineScript::MainWorld);
    }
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
