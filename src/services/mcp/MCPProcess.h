#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro6/qcoro/qcorotask.h>

#include <chrono>

class QProcess;

//! The child process of one MCP server: started through the login shell in a process group of
//! its own, its standard output handed on as it arrives, its error output discarded.
class MCPProcess : public QObject {
    Q_OBJECT
public:
    static inline const QString kShell = QStringLiteral("/bin/zsh");

    //! The shell's command line: every word single-quoted (a quote inside becomes '\''), joined
    //! by spaces. The command is quoted like the arguments, so it names one program and no
    //! configured word can end its quoting.
    static QString commandLine(const QString &command, const QStringList &arguments);

    //! What the child sees: only the allowed variables of `inherited` (HOME, LOGNAME, PATH,
    //! SHELL, TERM, USER, LANG, LC_*), with `configured` set over them.
    static QProcessEnvironment environment(
        const QProcessEnvironment &inherited, const QMap<QString, QString> &configured);

    explicit MCPProcess(QObject *parent = nullptr);
    //! A child still running is sent the termination signal and reaped once it ends.
    ~MCPProcess() override;

    //! Launches `kShell -l -c <commandLine>` without waiting for it to run. Returns the reason
    //! when it cannot be launched at all; one found later comes as `failedToStart`.
    QString start(const QString &command, const QStringList &arguments,
        const QMap<QString, QString> &configuredEnvironment);

    //! Resumes once the child runs (empty) or cannot be run (the reason); at once when that is
    //! known already. The GUI thread goes on meanwhile.
    QCoro::Task<QString> whenStarted();

    //! Queues `bytes` for the child's input (also while it is still starting). Returns the
    //! reason when the child cannot take them.
    QString write(const QByteArray &bytes);

    //! Stops reading and ends the child's process group (SIGTERM, SIGKILL after `grace`).
    //! Returns at once.
    void stop(std::chrono::milliseconds grace);
    //! stop(), then waits up to `grace` for the child to end (for quitting).
    void stopAndWait(std::chrono::milliseconds grace);

    bool isRunning() const;
    //! The child's process id, which is also its process group; 0 until it has started.
    qint64 processId() const { return m_pid; }

Q_SIGNALS:
    //! Output of the child, as read.
    void received(const QByteArray &bytes);
    //! The child has ended (after its last output was delivered).
    void exited();
    //! The child could not be run; `reason` says why.
    void failedToStart(const QString &reason);

private:
    void readOutput();

    QProcess *m_process = nullptr;
    qint64 m_pid = 0;
    bool m_stopped = false;
    std::chrono::milliseconds m_stopGrace {2000};
};
