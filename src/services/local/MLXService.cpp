#include "services/local/MLXService.h"

#include "core/AppPaths.h"
#include "core/Http.h"
#include "core/ProcessUtil.h"
#include "core/TextUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFuture>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kHealthAttempts = 60;
constexpr auto kHealthPause = 500ms;
constexpr int kHealthTimeoutMs = 2000;
// A health answer is a few bytes; a server that sends more is not the engine's.
constexpr qint64 kHealthBodyLimit = 64 * 1024;
constexpr auto kProgressPause = 1s;
constexpr qsizetype kInstallLogLimit = 4000;
// A catalogue size at or below this counts as this, so that progress never divides by zero.
constexpr double kMinimumDownloadGB = 0.05;
constexpr double kMaximumProgress = 0.99;
// Between SIGTERM and SIGKILL for a child's process group.
constexpr auto kTerminationGrace = 2s;

const QString kServerLog = u"mlx-server.log"_s;
const QString kInstallLog = u"mlx-install.log"_s;
// Install output is read from its log in pieces of this size.
constexpr qint64 kInstallReadPiece = 64 * 1024;
const QString kDownloadsLog = u"mlx-downloads.log"_s;

std::optional<QString> firstExecutable(const QStringList &candidates)
{
    for (const QString &path : candidates) {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable())
            return path;
    }
    return std::nullopt;
}

QString enginePython()
{
    return AppPaths::homeDir() + u"/.local/share/uv/tools/mlx-lm/bin/python"_s;
}

// A log file for a child's merged output; -1 when it cannot be opened (the child's output then
// goes where ours goes). Written at its end: a child still running from before (an install
// overtaken by a new one) adds to it rather than writing over the new output.
int openLog(const QString &name, bool append)
{
    const QByteArray path = QFile::encodeName(AppPaths::dataFile(name));
    const int fd = ::open(
        path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND | (append ? 0 : O_TRUNC), 0600);
    return ProcessUtil::aboveStandardDescriptors(fd);
}

// A child in a group of its own, reading nothing, writing to `outputFd` (when open) or to our
// own output.
void prepareChild(
    QProcess &process, int outputFd, ProcessUtil::AtQuit atQuit = ProcessUtil::AtQuit::end)
{
    ProcessUtil::useOwnProcessGroup(process, outputFd, atQuit);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
}

// Starts the child without waiting for it to run. `failed` gets the reason when it cannot be
// run: at once, or on a later turn once that is known. Our copy of `outputFd` is closed either
// way (the child has its own from the fork on).
void launch(QProcess &process, const QString &program, const QStringList &arguments, int outputFd,
    QObject *context, const std::function<void(const QString &reason)> &failed)
{
    process.start(program, arguments);
    if (outputFd >= 0)
        ::close(outputFd);
    if (process.state() == QProcess::NotRunning) {
        failed(process.errorString());
        return;
    }
    QObject::connect(&process, &QProcess::errorOccurred, context,
        [&process, failed](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                failed(process.errorString());
        });
}

bool failed(int exitCode, QProcess::ExitStatus status)
{
    return status != QProcess::NormalExit || exitCode != 0;
}

} // namespace

MLXService *MLXService::shared()
{
    // Never destroyed: it lives as long as the process, and an install still running at quit
    // goes on.
    static MLXService *const instance = new MLXService;
    return instance;
}

MLXService::MLXService(Sleeper &sleeper, QObject *parent)
    : LocalEngine(parent)
    , m_sleeper(sleeper)
{
    refreshEngine();
    refreshInstalled();
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MLXService::terminateAtQuit);
}

MLXService::~MLXService()
{
    const QList<QProcess *> children = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *process : children) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning)
            ProcessUtil::terminateGroupAndWait(*process, kTerminationGrace);
    }
}

std::optional<QString> MLXService::findUV()
{
    return firstExecutable({AppPaths::homeDir() + u"/.local/bin/uv"_s, u"/opt/homebrew/bin/uv"_s,
        u"/usr/local/bin/uv"_s});
}

std::optional<QString> MLXService::findEngineBinary()
{
    const QString home = AppPaths::homeDir();
    return firstExecutable({home + u"/.local/bin/mlx_lm.server"_s,
        home + u"/.local/share/uv/tools/mlx-lm/bin/mlx_lm.server"_s,
        u"/opt/homebrew/bin/mlx_lm.server"_s, u"/usr/local/bin/mlx_lm.server"_s});
}

QString MLXService::uvMissingText()
{
    // A package install, not a downloaded script piped into a shell.
    return u"uv not found. Install it first:  pipx install uv"_s;
}

std::optional<QString> MLXService::requireUV()
{
    const std::optional<QString> uv = findUV();
    if (!uv) {
        setUvAvailable(false);
        setLastError(uvMissingText());
    }
    return uv;
}

// --- Engine -----------------------------------------------------------------------------------

void MLXService::refreshEngine()
{
    setUvAvailable(findUV().has_value());
    if (const std::optional<QString> path = findEngineBinary()) {
        setEngineState(EngineState::installedAt(*path));
        fetchEngineVersion();
        return;
    }
    if (m_engineState.kind == EngineState::installing)
        return;
    setEngineState({EngineState::notInstalled, {}});
    setEngineVersion({});
}

void MLXService::fetchEngineVersion()
{
    const QString python = enginePython();
    if (!firstExecutable({python}))
        return;
    auto *probe = new QProcess(this);
    ProcessUtil::useOwnProcessGroup(*probe);
    probe->setStandardInputFile(QProcess::nullDevice());
    probe->setStandardErrorFile(QProcess::nullDevice());
    connect(probe, &QProcess::finished, this, [this, probe] {
        const QByteArray output = probe->readAllStandardOutput();
        probe->deleteLater();
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(output);
        if (decoder.hasError())
            return;
        const QString version = TextUtil::trimWhitespaceAndNewlines(text);
        if (!version.isEmpty())
            setEngineVersion(version);
    });
    connect(probe, &QProcess::errorOccurred, this, [probe](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            probe->deleteLater();
    });
    probe->start(python, {u"-c"_s, u"import mlx_lm; print(mlx_lm.__version__)"_s});
}

void MLXService::installEngine()
{
    if (m_engineState.kind == EngineState::installing)
        return;
    const std::optional<QString> uv = requireUV();
    if (!uv)
        return;
    setEngineState({EngineState::installing, {}});
    setInstallLog({});
    m_installCarry.clear();
    setLastError({});

    // Not kept as a member: the install is never ended by us, not even at quit. Its output
    // goes to a log file rather than a pipe, so that it can go on writing once we are gone.
    auto *process = new QProcess(this);
    const int log = openLog(kInstallLog, false);
    prepareChild(*process, log, ProcessUtil::AtQuit::goOn);
    // The log shows the newest install only.
    if (m_installOutput)
        m_installOutput->close();
    auto *output = new QFile(AppPaths::dataFile(kInstallLog), process);
    m_installOutput = output;
    if (log >= 0 && output->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        auto *watch = new QFileSystemWatcher({output->fileName()}, process);
        connect(watch, &QFileSystemWatcher::fileChanged, this,
            [this, output] { readInstallOutput(*output); });
    }
    connect(process, &QProcess::finished, this,
        [this, process, output](int exitCode, QProcess::ExitStatus status) {
            installEnded(process, *output, failed(exitCode, status));
        });
    const QStringList arguments {
        u"tool"_s, u"install"_s, u"--upgrade"_s, u"--python"_s, u"3.12"_s, u"mlx-lm"_s};
    launch(*process, *uv, arguments, log, this, [this, process](const QString &reason) {
        process->disconnect(this);
        process->deleteLater();
        setEngineState({EngineState::notInstalled, {}});
        setLastError(u"Could not launch uv: "_s + reason);
    });
}

void MLXService::readInstallOutput(QFile &output)
{
    if (!output.isOpen())
        return;
    for (;;) {
        const QByteArray piece = output.read(kInstallReadPiece);
        if (piece.isEmpty())
            return;
        appendInstallOutput(piece);
    }
}

void MLXService::appendInstallOutput(const QByteArray &bytes)
{
    // Whole lines only: a line still being written waits for its end.
    m_installCarry += bytes;
    const qsizetype end = m_installCarry.lastIndexOf('\n');
    if (end < 0)
        return;
    const QByteArray lines = m_installCarry.left(end + 1);
    m_installCarry.remove(0, end + 1);
    appendInstallLines(lines);
}

void MLXService::appendInstallLines(const QByteArray &lines)
{
    // A line that is not UTF-8 is dropped whole; the others stay.
    QString text;
    qsizetype from = 0;
    while (from < lines.size()) {
        qsizetype to = lines.indexOf('\n', from);
        to = to < 0 ? lines.size() : to + 1;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = decoder.decode(QByteArrayView(lines).sliced(from, to - from));
        if (!decoder.hasError())
            text += line;
        from = to;
    }
    if (text.isEmpty())
        return;
    QString log = m_installLog + text;
    if (TextUtil::graphemeCount(log) > kInstallLogLimit)
        log = TextUtil::graphemeSuffix(log, kInstallLogLimit);
    setInstallLog(log);
}

void MLXService::installEnded(QProcess *process, QFile &output, bool installFailed)
{
    if (output.isOpen()) {
        readInstallOutput(output);
        // A last line without its line end.
        appendInstallLines(std::exchange(m_installCarry, {}));
        output.close();
    }
    process->disconnect(this);
    process->deleteLater();
    setEngineState({EngineState::checking, {}});
    refreshEngine();
    if (installFailed && m_engineState.kind == EngineState::notInstalled)
        setLastError(u"mlx-lm install failed \u2014 see the log below."_s);
}

// --- Server -----------------------------------------------------------------------------------

void MLXService::startServer()
{
    if (m_serverProcess)
        return;
    if (!m_engineState.isInstalled()) {
        setLastError(u"MLX engine is not installed yet."_s);
        return;
    }
    setServerState(ServerState::starting);
    setLastError({});

    auto *process = new QProcess(this);
    const int log = openLog(kServerLog, false);
    prepareChild(*process, log);
    m_serverEndHandler = connect(
        process, &QProcess::finished, this, [this, process] { serverEnded(process, false); });
    const QStringList arguments {
        u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(MLXLocal::serverPort())};
    m_serverProcess = process;
    launch(
        *process, m_engineState.path, arguments, log, this, [this, process](const QString &reason) {
            if (m_serverProcess == process)
                m_serverProcess = nullptr;
            process->disconnect(this);
            process->deleteLater();
            setServerState(ServerState::stopped);
            setLastError(u"Could not start MLX server: "_s + reason);
        });
    if (m_serverProcess == process)
        startupHealthWait(process);
}

void MLXService::serverEnded(QProcess *process, bool restart)
{
    if (m_serverProcess == process)
        m_serverProcess = nullptr;
    process->disconnect(this);
    process->deleteLater();
    setServerState(ServerState::stopped);
    if (restart)
        startServer();
}

void MLXService::stopServer()
{
    if (m_serverProcess)
        ProcessUtil::terminateGroupOf(*m_serverProcess, kTerminationGrace);
}

void MLXService::restartServer()
{
    if (!m_serverProcess) {
        startServer();
        return;
    }
    // The new server starts only once the old one has ended and freed the port.
    QProcess *process = m_serverProcess;
    disconnect(m_serverEndHandler);
    m_serverEndHandler = connect(
        process, &QProcess::finished, this, [this, process] { serverEnded(process, true); });
    ProcessUtil::terminateGroupOf(*process, kTerminationGrace);
}

// Watches only the process it was started for: once that one is no longer held (it ended, or a
// restart replaced it), the wait ends without a word and never touches a newer server.
QCoro::Task<> MLXService::startupHealthWait(QPointer<QProcess> process)
{
    QPointer<MLXService> self(this);
    const auto stillHeld = [&] { return self && process && self->m_serverProcess == process; };
    for (int attempt = 1; attempt <= kHealthAttempts; ++attempt) {
        if (!stillHeld())
            co_return;
        QCoro::Task<bool> check = healthOK();
        const bool healthy = co_await check;
        if (!stillHeld())
            co_return;
        if (healthy) {
            self->setServerState(ServerState::running);
            co_return;
        }
        QCoro::Task<bool> pause = self->m_sleeper.sleep(kHealthPause);
        co_await pause;
    }
    if (!stillHeld())
        co_return;
    self->setLastError(u"MLX server did not become healthy \u2014 see mlx-server.log."_s);
    ProcessUtil::terminateGroupOf(*process, kTerminationGrace);
}

QCoro::Task<bool> MLXService::healthOK(CancelToken cancel)
{
    QUrl url;
    url.setScheme(u"http"_s);
    url.setHost(u"127.0.0.1"_s);
    url.setPort(MLXLocal::serverPort());
    url.setPath(u"/health"_s);
    QNetworkRequest request(url);
    request.setTransferTimeout(kHealthTimeoutMs);
    const Http::ReplyHandle reply(Http::manager().get(request));
    // The time-out holds for the whole answer: a body that keeps trickling in is no answer.
    const DeadlineToken ended(cancel, std::chrono::milliseconds(kHealthTimeoutMs));
    QCoro::Task<Http::Body> reading = Http::readBody(reply.get(), kHealthBodyLimit, ended.token());
    const Http::Body body = co_await reading;
    co_return !ended.token().isCancelled() && !body.tooLarge
        && reply->error() == QNetworkReply::NoError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

QCoro::Task<bool> MLXService::ensureRunning(CancelToken cancel)
{
    QPointer<MLXService> self(this);
    QCoro::Task<bool> first = healthOK(cancel);
    const bool answering = co_await first;
    if (!self)
        co_return false;
    if (answering) {
        setServerState(ServerState::running);
        co_return true;
    }
    if (cancel.isCancelled())
        co_return false;
    if (!m_engineState.isInstalled())
        refreshEngine();
    if (!m_engineState.isInstalled()) {
        setLastError(u"Local MLX engine is not installed \u2014 Settings \u2192 Local MLX."_s);
        co_return false;
    }
    if (!m_serverProcess)
        startServer();
    for (int attempt = 1; attempt <= kHealthAttempts; ++attempt) {
        QCoro::Task<bool> check = healthOK(cancel);
        const bool healthy = co_await check;
        if (!self)
            co_return false;
        if (healthy) {
            self->setServerState(ServerState::running);
            co_return true;
        }
        // A stopped caller stops waiting; the server it may have started goes on starting.
        if (cancel.isCancelled())
            co_return false;
        if (!self->m_serverProcess)
            break;
        QCoro::Task<bool> pause = self->m_sleeper.sleep(kHealthPause, cancel);
        co_await pause;
        if (!self || cancel.isCancelled())
            co_return false;
    }
    if (self->lastError().isEmpty())
        self->setLastError(
            u"MLX server is not responding on port %1."_s.arg(MLXLocal::serverPort()));
    co_return false;
}

void MLXService::terminateAtQuit()
{
    QList<QProcess *> children = m_downloadProcesses.values();
    if (m_serverProcess)
        children.append(m_serverProcess);
    // A child still starting may already run its program and what that started.
    for (QProcess *process : std::as_const(children))
        ProcessUtil::terminateGroupNow(*process, kTerminationGrace);
}

// --- Models -----------------------------------------------------------------------------------

void MLXService::download(const MLXModelSpec &spec)
{
    if (m_downloadProcesses.contains(spec.repo))
        return;
    const std::optional<QString> uv = requireUV();
    if (!uv)
        return;
    setLastError({});
    const QString repo = spec.repo;
    setDownloadProgress(repo, 0.0);

    auto *process = new QProcess(this);
    const int log = openLog(kDownloadsLog, true);
    prepareChild(*process, log);
    connect(process, &QProcess::finished, this,
        [this, process, repo, name = spec.displayName](int exitCode, QProcess::ExitStatus status) {
            downloadEnded(process, repo, name, failed(exitCode, status));
        });
    const QStringList arguments {
        u"tool"_s, u"run"_s, u"--from"_s, u"huggingface_hub"_s, u"hf"_s, u"download"_s, repo};
    m_downloadProcesses.insert(repo, process);
    launch(*process, *uv, arguments, log, this, [this, process, repo](const QString &reason) {
        if (m_downloadProcesses.value(repo) == process)
            m_downloadProcesses.remove(repo);
        process->disconnect(this);
        process->deleteLater();
        setDownloadProgress(repo, std::nullopt);
        setLastError(u"Could not launch download: "_s + reason);
    });
    if (m_downloadProcesses.value(repo) == process)
        progressPoll(repo, spec.downloadGB, process);
}

void MLXService::downloadEnded(
    QProcess *process, const QString &repo, const QString &displayName, bool downloadFailed)
{
    if (m_downloadProcesses.value(repo) == process)
        m_downloadProcesses.remove(repo);
    process->disconnect(this);
    process->deleteLater();
    setDownloadProgress(repo, std::nullopt);
    MLXLocal::clearScanCache();
    refreshInstalled();
    if (downloadFailed && !isInstalled(repo))
        setLastError(
            u"Download of %1 stopped (partial data kept, it will resume)."_s.arg(displayName));
}

QCoro::Task<> MLXService::progressPoll(QString repo, double downloadGB, QPointer<QProcess> process)
{
    QPointer<MLXService> self(this);
    const QString folder = MLXLocal::modelFolder(repo);
    const double expectedGB = downloadGB > kMinimumDownloadGB ? downloadGB : kMinimumDownloadGB;
    const double expectedBytes = expectedGB * 1e9;
    const auto stillHeld
        = [&] { return self && process && self->m_downloadProcesses.value(repo) == process; };
    while (stillHeld()) {
        QFuture<qint64> sizing = QtConcurrent::run([folder] { return directorySize(folder); });
        const qint64 bytes = co_await sizing;
        if (!stillHeld())
            co_return;
        // A size read while a file is being moved into place can come out short: the bar
        // never goes back.
        if (self->m_downloads.contains(repo))
            self->setDownloadProgress(repo,
                std::max(self->m_downloads.value(repo),
                    std::min(double(bytes) / expectedBytes, kMaximumProgress)));
        QCoro::Task<bool> pause = self->m_sleeper.sleep(kProgressPause);
        co_await pause;
    }
}

void MLXService::cancelDownload(const QString &repo)
{
    if (QProcess *process = m_downloadProcesses.value(repo))
        ProcessUtil::terminateGroupOf(*process, kTerminationGrace);
}

void MLXService::deleteModel(const QString &repo)
{
    QDir(MLXLocal::modelFolder(repo)).removeRecursively();
    MLXLocal::clearScanCache();
    refreshInstalled();
}

void MLXService::refreshInstalled()
{
    MLXLocal::clearScanCache();
    QList<InstalledMLXModel> models;
    for (const QString &repo : MLXLocal::installedRepoIDs())
        models.append(
            {repo, MLXLocal::displayName(repo), directorySize(MLXLocal::modelFolder(repo))});
    setInstalledModels(models);
}

bool MLXService::isInstalled(const QString &repo) const
{
    return std::any_of(m_installedModels.cbegin(), m_installedModels.cend(),
        [&](const InstalledMLXModel &model) { return model.repo == repo; });
}

qint64 MLXService::directorySize(const QString &folder)
{
    qint64 total = 0;
    // Links are skipped, not followed: the cache's snapshots link to its blobs, which are
    // counted once where they lie.
    QDirIterator entries(folder,
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        total += info.size();
    }
    return total;
}

// --- Published state --------------------------------------------------------------------------

namespace {

// Stores `value` and announces it, only when it differs.
template <typename T>
void publish(MLXService *service, T &member, const T &value, void (MLXService::*changed)())
{
    if (member == value)
        return;
    member = value;
    Q_EMIT(service->*changed)();
}

} // namespace

void MLXService::setEngineState(const EngineState &state)
{
    publish(this, m_engineState, state, &MLXService::engineStateChanged);
}

void MLXService::setEngineVersion(const QString &version)
{
    publish(this, m_engineVersion, version, &MLXService::engineVersionChanged);
}

void MLXService::setUvAvailable(bool available)
{
    publish(this, m_uvAvailable, available, &MLXService::uvAvailableChanged);
}

void MLXService::setServerState(ServerState state)
{
    publish(this, m_serverState, state, &MLXService::serverStateChanged);
}

void MLXService::setInstalledModels(const QList<InstalledMLXModel> &models)
{
    publish(this, m_installedModels, models, &MLXService::installedModelsChanged);
}

void MLXService::setDownloadProgress(const QString &repo, std::optional<double> progress)
{
    DownloadProgress downloads = m_downloads;
    if (progress)
        downloads.insert(repo, *progress);
    else
        downloads.remove(repo);
    publish(this, m_downloads, downloads, &MLXService::downloadsChanged);
}

void MLXService::setInstallLog(const QString &log)
{
    publish(this, m_installLog, log, &MLXService::installLogChanged);
}
