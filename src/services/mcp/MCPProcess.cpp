#include "services/mcp/MCPProcess.h"

#include "core/ProcessUtil.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>

#include <coroutine>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

QString MCPProcess::commandLine(const QString &command, const QStringList &arguments)
{
    QStringList words;
    words.reserve(arguments.size() + 1);
    for (const QString &word : QStringList {command} + arguments) {
        QString quoted = word;
        quoted.replace(u"'"_s, u"'\\''"_s);
        words.append(u'\'' + quoted + u'\'');
    }
    return words.join(u' ');
}

QProcessEnvironment MCPProcess::environment(
    const QProcessEnvironment &inherited, const QMap<QString, QString> &configured)
{
    static const QStringList allowed {
        u"HOME"_s, u"LOGNAME"_s, u"PATH"_s, u"SHELL"_s, u"TERM"_s, u"USER"_s, u"LANG"_s};
    QProcessEnvironment env;
    const QStringList names = inherited.keys();
    for (const QString &name : names) {
        if (allowed.contains(name) || name.startsWith(u"LC_"_s))
            env.insert(name, inherited.value(name));
    }
    for (auto it = configured.cbegin(); it != configured.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

MCPProcess::MCPProcess(QObject *parent)
    : QObject(parent)
{
}

MCPProcess::~MCPProcess()
{
    if (!m_process)
        return;
    m_process->disconnect(this);
    if (m_process->state() == QProcess::NotRunning) {
        delete m_process;
        return;
    }
    // Never block here: the child got its termination signal (stop() sends it when nobody has
    // yet; one still starting gets it once it runs), and the process object lives on until the
    // child has ended, so it is reaped.
    if (!m_stopped || m_process->state() == QProcess::Starting)
        ProcessUtil::terminateGroupOf(*m_process, m_stopGrace);
    m_process->setParent(nullptr);
    QObject::connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
    QObject::connect(m_process, &QProcess::errorOccurred, m_process,
        [process = m_process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                process->deleteLater();
        });
}

QString MCPProcess::start(const QString &command, const QStringList &arguments,
    const QMap<QString, QString> &configuredEnvironment)
{
    m_process = new QProcess(this);
    m_process->setProgram(kShell);
    m_process->setArguments({u"-l"_s, u"-c"_s, commandLine(command, arguments)});
    m_process->setProcessEnvironment(
        environment(QProcessEnvironment::systemEnvironment(), configuredEnvironment));
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->setReadChannel(QProcess::StandardOutput);
    ProcessUtil::useOwnProcessGroup(*m_process);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &MCPProcess::readOutput);
    connect(m_process, &QProcess::finished, this, [this] {
        readOutput();
        if (!m_stopped)
            Q_EMIT exited();
    });
    // Not waited for: what is written meanwhile waits in the pipe until the server reads.
    connect(m_process, &QProcess::started, this, [this] {
        m_pid = m_process->processId();
        if (m_stopped)
            ProcessUtil::terminateGroup(m_pid, m_stopGrace);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && !m_stopped)
            Q_EMIT failedToStart(m_process->errorString());
    });
    m_process->start();
    if (m_process->state() == QProcess::NotRunning) {
        const QString reason = m_process->errorString();
        m_process->disconnect(this);
        return reason;
    }
    return {};
}

namespace {

// Resumes the waiting coroutine, on a later turn, once the process has left the starting state
// (or is gone).
struct StartWait {
    struct Watch {
        QObject context; // the connections go with it
        bool resumed = false;
    };
    QPointer<QProcess> process;
    std::shared_ptr<Watch> watch = std::make_shared<Watch>();

    bool await_ready() const noexcept { return !process || process->state() != QProcess::Starting; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        const auto resume = [watch = watch.get(), handle] {
            if (std::exchange(watch->resumed, true))
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        };
        QObject::connect(process, &QProcess::started, &watch->context, resume);
        QObject::connect(process, &QProcess::errorOccurred, &watch->context, resume);
        QObject::connect(process, &QObject::destroyed, &watch->context, resume);
    }
    void await_resume() const noexcept { }
};

} // namespace

QCoro::Task<QString> MCPProcess::whenStarted()
{
    QPointer<MCPProcess> self(this);
    StartWait starting {m_process};
    co_await starting;
    if (!self || !m_process)
        co_return u"The server process is not running."_s;
    if (m_process->state() == QProcess::NotRunning)
        co_return m_process->errorString();
    co_return QString();
}

QString MCPProcess::write(const QByteArray &bytes)
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return u"The server process is not running."_s;
    if (m_process->write(bytes) != bytes.size())
        return m_process->errorString();
    return {};
}

void MCPProcess::stop(std::chrono::milliseconds grace)
{
    if (!m_process || m_stopped)
        return;
    m_stopped = true;
    m_stopGrace = grace;
    disconnect(m_process, &QProcess::readyReadStandardOutput, this, &MCPProcess::readOutput);
    // Still starting: its group is ended once it runs (see start()).
    if (m_process->state() == QProcess::Starting)
        return;
    // After the leader has ended, its group is signalled only while members remain (a group
    // id with no members could belong to someone else by now).
    if (m_process->state() != QProcess::NotRunning || ProcessUtil::groupAlive(m_pid))
        ProcessUtil::terminateGroup(m_pid, grace);
}

void MCPProcess::stopAndWait(std::chrono::milliseconds grace)
{
    stop(grace);
    // Quitting: no event loop will tell that a child still starting has started, and it may
    // already run the server and what that started.
    if (m_process && m_process->state() != QProcess::NotRunning)
        ProcessUtil::terminateGroupAndWait(*m_process, grace);
}

bool MCPProcess::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

void MCPProcess::readOutput()
{
    if (m_stopped || !m_process)
        return;
    const QByteArray bytes = m_process->readAllStandardOutput();
    if (!bytes.isEmpty())
        Q_EMIT received(bytes);
}
