#include "services/tools/ProcessRunner.h"

#include "core/ProcessUtil.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>

#include <cerrno>
#include <coroutine>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace BuiltinTools {

namespace {

// Bytes read per wake-up of the pipe before the event loop gets a turn.
constexpr qsizetype kReadChunk = 64 * 1024;
constexpr int kReadsPerWake = 16;

QString noOutputText(int status)
{
    return u"(no output — exit code %1)"_s.arg(status);
}

// Drops a UTF-8 sequence that the output limit cut in two.
void dropCutSequence(QByteArray &bytes)
{
    for (qsizetype back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto byte = uchar(bytes.at(bytes.size() - back));
        if ((byte & 0xC0) == 0x80)
            continue; // continuation byte: look further back for the lead
        const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back)
            bytes.chop(back);
        return;
    }
}

QString resultText(QByteArray output, bool limited, int status)
{
    if (limited)
        dropCutSequence(output);
    // Output is taken as written: an initial byte-order mark stays in the text.
    QStringDecoder decoder(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(output);
    if (decoder.hasError() || text.isEmpty())
        return noOutputText(status);
    return text;
}

// One child and the pipe its merged output goes to. QProcess starts it, writes its input and
// reports its exit; the output pipe is ours, because QProcess closes its own pipes the moment
// the child exits, and a background job may still be writing then.
class ProcessRun : public QObject {
public:
    struct Awaiter {
        ProcessRun *run;
        bool await_ready() const noexcept { return run->m_done; }
        void await_suspend(std::coroutine_handle<> handle) { run->m_waiter = handle; }
        void await_resume() const noexcept { }
    };

    ~ProcessRun() override { closeReadEnd(); }

    void start(const QString &executable, const QStringList &arguments,
        std::chrono::milliseconds timeout, const std::optional<QString> &standardInput,
        const CancelToken &cancel);
    QString result() const { return m_result; }

private:
    void readAvailable();
    void onFinished(int status);
    void onError(QProcess::ProcessError error);
    //! Ends the child's group (time-out or stop).
    void endGroup();
    void completeWithOutput();
    void complete(const QString &result);
    void closeReadEnd();

    QProcess m_process;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_timeoutTimer;
    QTimer m_drainTimer;
    int m_readFd = -1;
    QByteArray m_output;
    bool m_limited = false;
    int m_status = 0;
    bool m_ending = false;
    bool m_exited = false;
    bool m_done = false;
    QString m_result;
    std::coroutine_handle<> m_waiter;
};

void ProcessRun::start(const QString &executable, const QStringList &arguments,
    std::chrono::milliseconds timeout, const std::optional<QString> &standardInput,
    const CancelToken &cancel)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        complete(u"Error: "_s + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_readFd = ProcessUtil::aboveStandardDescriptors(fds[0]);
    const int writeFd = ProcessUtil::aboveStandardDescriptors(fds[1]);
    if (m_readFd < 0 || writeFd < 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        if (writeFd >= 0)
            ::close(writeFd);
        complete(u"Error: "_s + reason);
        return;
    }
    ::fcntl(m_readFd, F_SETFL, ::fcntl(m_readFd, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ProcessRun::readAvailable);

    ProcessUtil::useOwnProcessGroup(m_process, writeFd);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // Without input of its own the child reads nothing, rather than our terminal (when the
    // application was started from one) or a pipe that never ends.
    if (!standardInput)
        m_process.setStandardInputFile(QProcess::nullDevice());
    connect(&m_process, &QProcess::finished, this,
        [this](int exitCode, QProcess::ExitStatus) { onFinished(exitCode); });
    connect(&m_process, &QProcess::errorOccurred, this, &ProcessRun::onError);

    // The group exists once the child has started: an end asked for before waits for that.
    connect(&m_process, &QProcess::started, this, [this] {
        if (m_ending)
            ProcessUtil::terminateGroup(m_process.processId(), kTerminationGrace);
    });
    m_timeoutTimer.setSingleShot(true);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &ProcessRun::endGroup);
    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, &ProcessRun::completeWithOutput);

    m_process.start(executable, arguments);
    // The child holds its copy now; ours must go, or the pipe would never reach its end.
    ::close(writeFd);
    if (m_done)
        return;
    m_timeoutTimer.start(timeout);
    cancel.onCancel(this, [this] { endGroup(); });
    if (standardInput) {
        // QProcess writes as the child reads, alongside our reading of its output.
        m_process.write(standardInput->toUtf8());
        m_process.closeWriteChannel();
    }
}

void ProcessRun::readAvailable()
{
    if (m_readFd < 0)
        return;
    char buffer[kReadChunk];
    for (int reads = 0; reads < kReadsPerWake; ++reads) {
        const ssize_t count = ::read(m_readFd, buffer, sizeof buffer);
        if (count > 0) {
            const qsizetype room = kOutputLimit - m_output.size();
            if (count > room)
                m_limited = true;
            m_output.append(buffer, std::min<qsizetype>(count, room));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // The end: every writer has closed the pipe (or it failed; nothing more will come).
        closeReadEnd();
        if (m_exited)
            completeWithOutput();
        return;
    }
}

void ProcessRun::onFinished(int status)
{
    // For a child ended by a signal, QProcess gives the signal's number.
    m_exited = true;
    m_status = status;
    readAvailable();
    if (m_done)
        return;
    if (m_readFd < 0)
        completeWithOutput();
    else
        m_drainTimer.start(kOutputDrainAfterExit);
}

void ProcessRun::onError(QProcess::ProcessError error)
{
    // Other errors (a child that stopped reading its input, a crash) end in finished().
    if (error == QProcess::FailedToStart)
        complete(u"Error: "_s + m_process.errorString());
}

void ProcessRun::endGroup()
{
    if (m_ending || m_done)
        return;
    m_ending = true;
    if (m_process.state() == QProcess::Running)
        ProcessUtil::terminateGroup(m_process.processId(), kTerminationGrace);
}

void ProcessRun::completeWithOutput()
{
    readAvailable();
    if (!m_done)
        complete(resultText(m_output, m_limited, m_status));
}

void ProcessRun::complete(const QString &result)
{
    if (m_done)
        return;
    m_done = true;
    m_result = result;
    m_timeoutTimer.stop();
    m_drainTimer.stop();
    closeReadEnd();
    // Resume on the next event-loop turn: the coroutine deletes this object, which must not
    // happen inside a signal of its own process.
    if (auto handle = std::exchange(m_waiter, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void ProcessRun::closeReadEnd()
{
    if (m_notifier) {
        // Disabled before the descriptor closes; deleted later, as this may run in its signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_readFd >= 0) {
        ::close(m_readFd);
        m_readFd = -1;
    }
}

} // namespace

QCoro::Task<QString> runProcess(QString executable, QStringList arguments,
    std::chrono::milliseconds timeout, std::optional<QString> standardInput, CancelToken cancel)
{
    auto run = std::make_unique<ProcessRun>();
    run->start(executable, arguments, timeout, standardInput, cancel);
    // A named awaiter: g++ 12 mishandles temporaries inside co_await expressions.
    ProcessRun::Awaiter awaiter {run.get()};
    co_await awaiter;
    co_return run->result();
}

} // namespace BuiltinTools
