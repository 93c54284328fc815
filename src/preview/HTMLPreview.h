#pragma once

#include "views/canvas/HTMLPreviewSurface.h"

#include <QColor>
#include <QList>
#include <QUrl>

#include <memory>
#include <optional>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

//! The canvas's preview of an HTML artifact, in a sandbox: an off-the-record profile of its own;
//! scripts run, but no request leaves the page except for the page itself and `data:` / `blob:`
//! addresses, and no packet of any protocol leaves the engine (WebRTC's included); the page
//! cannot navigate after its own load, open windows, obtain any permission or show a box (its
//! alerts, questions and file pickers are answered here, as cancelled). A page too large for an
//! inline load is served from a scheme of our own. Deleting the preview ends its page's process
//! first: a page looping in a script or its workers would neither stop nor let go otherwise.
//! The page is told the window's light or dark scheme (its `prefers-color-scheme`), also when it
//! changes while the page is shown, and text the page gives no colour of its own, on no
//! background of its own, is drawn in the window's text colour over the pane behind it.
class HTMLPreview : public HTMLPreviewSurface {
    Q_OBJECT
public:
    //! Pages of more bytes than this (UTF-8) are served through the scheme: an inline load
    //! goes through a data address, which the engine refuses beyond about 2 MB encoded.
    static constexpr qsizetype kInlineLimit = 1 << 20;

    //! Before the application object exists: the scheme, the page composed in software (no
    //! OpenGL at all), and the engine's flags that keep every socket of a page closed (WebRTC's
    //! are not requests).
    static void prepareApplication();
    //! Makes the canvas use this preview, unless the engine cannot start here (see `canStart`):
    //! the canvas then shows its note instead of an HTML page.
    static void install();
    //! False for the root user while the engine's sandbox is on: the engine refuses to run as
    //! root with its sandbox and ends the whole process. Turning the sandbox off is left to the
    //! user (QTWEBENGINE_DISABLE_SANDBOX, or --no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS).
    static bool canStart();

    explicit HTMLPreview(QWidget *parent = nullptr);
    ~HTMLPreview() override;

    void setHtml(const QString &html) override;

    QWebEnginePage *page() const;
    //! Requests stopped so far, and navigations refused (for the tests).
    QList<QUrl> blockedRequests() const;
    QList<QUrl> refusedNavigations() const;
    //! The page's alerts, questions and file pickers answered so far (for the tests).
    int answeredDialogs() const;

Q_SIGNALS:
    void loadFinished(bool ok);

protected:
    void changeEvent(QEvent *event) override;

private:
    //! Tells the page, and every page loaded later, the scheme and text colour of the palette.
    void followScheme();
    //! Gives QTWEBENGINE_CHROMIUM_FLAGS back its value from before `prepareApplication`.
    static void restoreUserFlags();
    void endRenderer();

    class Interceptor;
    class SchemeHandler;
    class Page;

    QString m_lastHtml;
    std::optional<bool> m_dark;
    QColor m_textColor;
    std::unique_ptr<Interceptor> m_interceptor;
    std::unique_ptr<SchemeHandler> m_handler;
    QWebEngineProfile *m_profile;
    Page *m_page;
    QWebEngineView *m_view;
};
