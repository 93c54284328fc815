#include "services/mcp/MCPProcess.h"

#include "core/ProcessUtil.h"

#include <QProcess>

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
    // yet), and the process object lives on until the child has ended, so it is reaped.
    if (!m_stopped)
        ProcessUtil::terminateGroup(m_pid);
    m_process->setParent(nullptr);
    QObject::connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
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
    m_process->start();
    if (!m_process->waitForStarted()) {
        const QString reason = m_process->errorString();
        m_process->disconnect(this);
        return reason;
    }
    m_pid = m_process->processId();
    return {};
}

QString MCPProcess::write(const QByteArray &bytes)
{
    if (!m_process || m_process->state() != QProcess::Running)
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
    disconnect(m_process, &QProcess::readyReadStandardOutput, this, &MCPProcess::readOutput);
    // After the leader has ended, its group is signalled only while members remain (a group
    // id with no members could belong to someone else by now).
    if (m_process->state() != QProcess::NotRunning || ProcessUtil::groupAlive(m_pid))
        ProcessUtil::terminateGroup(m_pid, grace);
}

void MCPProcess::stopAndWait(std::chrono::milliseconds grace)
{
    stop(grace);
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
