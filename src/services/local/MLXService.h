#pragma once

#include "core/Clock.h"
#include "models/MLXLocal.h"
#include "services/local/LocalEngine.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

#include <optional>

class QProcess;

//! The local model engine: installs the mlx-lm engine through uv, runs one local model server on
//! the loopback address (port `mlxServerPort`), answers whether it is ready, and downloads and
//! deletes models in the shared Hugging Face cache. One instance, `shared()`, lives for the
//! whole process; all state is published and changes on the GUI thread only.
//!
//! Every failure ends in `lastError`, an English sentence; no operation throws or blocks.
//! Every child (the install, the server, downloads, the version probe) runs in a process group
//! of its own, and ending one ends its group. The server's output goes to `mlx-server.log`
//! (emptied at each start), the downloads' output is appended to `mlx-downloads.log`.
class MLXService final : public LocalEngine {
    Q_OBJECT
public:
    struct EngineState {
        enum Kind { installed, checking, notInstalled, installing };
        Kind kind = checking;
        QString path; //!< the server executable, for `installed` only

        static EngineState installedAt(const QString &path) { return {installed, path}; }
        bool isInstalled() const { return kind == installed; }
        bool operator==(const EngineState &) const = default;
    };

    enum class ServerState { stopped, starting, running };
    Q_ENUM(ServerState)

    struct InstalledMLXModel {
        QString repo; //!< identity
        QString displayName;
        qint64 sizeBytes = 0;

        bool operator==(const InstalledMLXModel &) const = default;
    };

    //! Progress of each running download by repository id, 0 to 0.99.
    using DownloadProgress = QMap<QString, double>;

private:
    Q_PROPERTY(EngineState engineState READ engineState NOTIFY engineStateChanged)
    Q_PROPERTY(QString engineVersion READ engineVersion NOTIFY engineVersionChanged)
    Q_PROPERTY(bool uvAvailable READ uvAvailable NOTIFY uvAvailableChanged)
    Q_PROPERTY(ServerState serverState READ serverState NOTIFY serverStateChanged)
    Q_PROPERTY(
        QList<InstalledMLXModel> installedModels READ installedModels NOTIFY installedModelsChanged)
    Q_PROPERTY(DownloadProgress downloads READ downloads NOTIFY downloadsChanged)
    Q_PROPERTY(QString installLog READ installLog NOTIFY installLogChanged)

public:
    //! The engine of the process, created on first use; it ends the server and the downloads
    //! when the application quits.
    static MLXService *shared();

    //! A separate engine whose waits go through `sleeper` (tests); the application uses
    //! shared(). Looks for the engine and the installed models at once.
    explicit MLXService(Sleeper &sleeper = Sleeper::system(), QObject *parent = nullptr);
    //! Ends every child still running and waits for it (tests create and drop engines).
    ~MLXService() override;

    EngineState engineState() const { return m_engineState; }
    //! The engine's version as its interpreter printed it; empty while unknown.
    QString engineVersion() const { return m_engineVersion; }
    //! Whether uv was found at the last look.
    bool uvAvailable() const { return m_uvAvailable; }
    ServerState serverState() const { return m_serverState; }
    QList<InstalledMLXModel> installedModels() const { return m_installedModels; }
    DownloadProgress downloads() const { return m_downloads; }
    //! Output of the running or latest install, its last 4000 characters.
    QString installLog() const { return m_installLog; }

    //! True once the server on the port answers its health check, also one this engine did not
    //! start. Otherwise makes sure the engine is installed, starts the server when none is held,
    //! and checks every 0.5 s, up to 60 times; false as soon as the held server ends or the
    //! checks run out, with `lastError` set ("not responding" unless a text was already there).
    //! A stop through `cancel` ends the wait without a text.
    QCoro::Task<bool> ensureRunning(CancelToken cancel = {}) override;

    //! Looks for uv and the engine again: `uvAvailable`, `engineState` (an install in progress
    //! stays `installing` until the engine appears) and the version.
    void refreshEngine();
    //! Installs the engine, or upgrades it, with `uv tool install`; output in `installLog`.
    //! Ignored while an install runs.
    void installEngine();
    //! Starts the server unless one is held; `serverState` becomes `running` once it answers.
    void startServer();
    //! Ends the held server (a server this engine did not start keeps running).
    void stopServer();
    //! Ends the held server and starts a new one once the old one has ended and freed the port.
    void restartServer();

    //! Downloads a catalogue model into the cache; progress shows in `downloads`. A second
    //! request while the model downloads is ignored.
    void download(const MLXModelSpec &spec);
    //! Stops that download; the data fetched so far stays, and a new download continues it.
    void cancelDownload(const QString &repo);
    //! Removes the model's folder from the cache and rebuilds the list; failures are silent.
    void deleteModel(const QString &repo);
    //! Rebuilds `installedModels` from disk.
    void refreshInstalled();
    //! Whether `installedModels` holds exactly this repository id.
    bool isInstalled(const QString &repo) const;
    //! Bytes of the files below `folder`, symbolic links not followed; 0 when it cannot be read.
    static qint64 directorySize(const QString &folder);

    //! The first executable uv of the known places.
    static std::optional<QString> findUV();
    //! The first executable mlx_lm.server of the known places.
    static std::optional<QString> findEngineBinary();
    //! The text shown when uv is missing, with the command that installs it.
    static QString uvMissingText();

    //! At quit: ends the held server and every download, without waiting. A running install
    //! goes on.
    void terminateAtQuit();

Q_SIGNALS:
    void engineStateChanged();
    void engineVersionChanged();
    void uvAvailableChanged();
    void serverStateChanged();
    void installedModelsChanged();
    void downloadsChanged();
    void installLogChanged();

private:
    //! uv, or nothing with `uvAvailable` cleared and the uv-missing text set.
    std::optional<QString> requireUV();
    //! One health check: the whole answer, status 200, within 2 s.
    static QCoro::Task<bool> healthOK(CancelToken cancel = {});
    void fetchEngineVersion();
    void readInstallOutput(QFile &output);
    void appendInstallOutput(const QByteArray &bytes);
    void appendInstallLines(const QByteArray &lines);
    void installEnded(QProcess *process, QFile &output, bool failed);
    void serverEnded(QProcess *process, bool restart);
    void downloadEnded(
        QProcess *process, const QString &repo, const QString &displayName, bool failed);
    QCoro::Task<> startupHealthWait(QPointer<QProcess> process);
    QCoro::Task<> progressPoll(QString repo, double downloadGB, QPointer<QProcess> process);

    void setEngineState(const EngineState &state);
    void setEngineVersion(const QString &version);
    void setUvAvailable(bool available);
    void setServerState(ServerState state);
    void setInstalledModels(const QList<InstalledMLXModel> &models);
    void setDownloadProgress(const QString &repo, std::optional<double> progress);
    void setInstallLog(const QString &log);

    Sleeper &m_sleeper;
    EngineState m_engineState;
    QString m_engineVersion;
    bool m_uvAvailable = true;
    ServerState m_serverState = ServerState::stopped;
    QList<InstalledMLXModel> m_installedModels;
    DownloadProgress m_downloads;
    QString m_installLog;
    // The newest install's output, and its line still being written.
    QPointer<QFile> m_installOutput;
    QByteArray m_installCarry;

    QProcess *m_serverProcess = nullptr;
    QMetaObject::Connection m_serverEndHandler;
    QMap<QString, QProcess *> m_downloadProcesses;
};
