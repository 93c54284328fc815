#pragma once

#include "core/CancelToken.h"
#include "core/Clock.h"
#include "platform/KeyResult.h"
#include "services/keys/KeyStore.h"
#include "services/tools/WebTools.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

#include <optional>

//! SerpAPI, Exa and Firecrawl for the app: the status of their keys for the views, the plain
//! search whose text a turn carries as hidden context (`run`), and the eight richer web functions
//! of the agent tools (defined in WebAgentAPIs.cpp). Each service is spoken by its client
//! (services/web); the texts come from `SearchText` and `AgentToolText`. Lives on the GUI thread.
//!
//! No operation throws: each returns its text or a `ServiceError` with a plain English sentence;
//! a transport failure carries `Http::transportErrorText` (no query, no header). No text it
//! returns ever holds a key. Only `run` touches `isSearching`; every other operation reads its
//! key and settings afresh and keeps nothing.
class WebToolsService final : public QObject, public WebTools {
    Q_OBJECT
public:
    //! Whether a key is stored, by the kind's raw name ("serpapi", "exa", "firecrawl").
    using KeyStatus = QMap<QString, bool>;

private:
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(KeyStatus keyConfigured READ keyConfigured NOTIFY keyConfiguredChanged)

public:
    //! Fills `keyConfigured` at once. The crawl's pauses go through `sleeper` (tests pass a
    //! fast one).
    explicit WebToolsService(Sleeper &sleeper = Sleeper::system(), QObject *parent = nullptr);

    //! The kinds that take a key, in menu order: SerpAPI, Exa, Firecrawl.
    static const QList<WebToolKind> &tools() { return keyedKinds(); }

    //! True while a `run` is under way. One flag, not a count: the first of two overlapping
    //! searches to end clears it.
    bool isSearching() const { return m_isSearching; }
    KeyStatus keyConfigured() const { return m_keyConfigured; }

    bool hasKey(WebToolKind kind) const override;
    //! The plain search: "" for off; the missing-key sentence before `isSearching` is touched;
    //! else a heading line and the formatted results. A Firecrawl query that is one web address
    //! scrapes that page instead. Cancelling `cancel` aborts the request.
    QCoro::Task<Result<QString>> run(
        WebToolKind kind, QString query, CancelToken cancel = {}) override;
    //! Recomputes `keyConfigured` for the three keyed kinds.
    void refreshKeyStatus();
    //! Stores the key (an empty or blank key removes it) and updates the kind's status from what
    //! the store then holds. A store that refused the key says why.
    KeyResult saveAPIKey(const QString &key, WebToolKind kind);
    //! `saveAPIKey` off the GUI thread (`KeyStore::setKeyAsync`), for the views. A store that
    //! never answered leaves the status as it was.
    QCoro::Task<KeyResult> saveAPIKeyAsync(QString key, WebToolKind kind);
    //! The stored key ("webtool-" + raw name) in the chosen store; nothing for off or none.
    static std::optional<QString> apiKey(WebToolKind kind);
    //! The key as a request needs it (`KeyStore::fetch`): waits while the keyring reads.
    static QCoro::Task<KeyStore::KeyRead> fetchKey(WebToolKind kind, CancelToken cancel = {});

    //! `result` with the key blotted out of its text (its failure was made without it).
    static Result<QString> withoutKey(Result<QString> result, const QString &key);

    // The agent web functions. Each reads its parameters from the tool call's arguments (a value
    // of the wrong JSON type counts as missing), reads no setting, and fails with the key
    // sentence naming the settings pane before it looks at any argument. Cancelling `cancel`
    // aborts the request under way.
    QCoro::Task<Result<QString>> serpAgentSearch(
        QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> exaAgentSearch(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> exaContents(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> exaAnswer(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> firecrawlAgentScrape(
        QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> firecrawlAgentSearch(
        QJsonObject arguments, CancelToken cancel) override;
    //! The crawl: starts the job, asks for its status every 3 seconds (60 times at most) and
    //! returns up to 2500 characters per page, 18000 in all. Cancelling `cancel` ends it at once,
    //! in a pause as in a request.
    QCoro::Task<Result<QString>> firecrawlCrawl(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> firecrawlMap(QJsonObject arguments, CancelToken cancel) override;

Q_SIGNALS:
    void isSearchingChanged();
    void keyConfiguredChanged();

private:
    static QCoro::Task<Result<QString>> search(
        WebToolKind kind, QString query, QString key, CancelToken cancel);
    //! The result count of the settings: `webToolResultCount` when 1 to 10, else 5.
    static int resultCount();

    void setIsSearching(bool searching);
    void setKeyStatus(WebToolKind kind, bool configured);
    void followKeyStore();

    Sleeper &m_sleeper;
    bool m_isSearching = false;
    KeyStatus m_keyConfigured;
};
