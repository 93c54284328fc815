/*
 * Carries a termination signal out of the handler and into the event loop. The handler writes the
 * number to one end of a socket pair; a notifier watches the other end and has onReadable emit
 * `received`. The write end is a global because the handler is given nothing but the signal
 * number.
 */
#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals {SIGTERM, SIGINT, SIGHUP};

// The handler may only use async-signal-safe calls: it writes one byte and returns.
int g_writeEnd = -1;

void onSignal(int number)
{
    // The handler can interrupt code that is about to read errno, so the write must not leave its
    // own value there.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (g_writeEnd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(g_writeEnd, &byte, 1);
    }
    errno = saved;
}

void setAction(int number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
}

void restoreDefaults()
{
    for (int number : kSignals)
        setAction(number, SIG_DFL);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    int ends[2];
    // A second instance, or a failed socket pair, leaves m_notifier null, so isActive() is false
    // and the destructor does nothing.
    if (g_writeEnd >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    g_writeEnd = ends[1];
    m_notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
    for (int number : kSignals)
        setAction(number, onSignal);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // Before the closes, so no handler can write to a closed descriptor.
    restoreDefaults();
    const int readEnd = int(m_notifier->socket());
    delete m_notifier;
    ::close(readEnd);
    ::close(g_writeEnd);
    g_writeEnd = -1;
}

void TerminationSignals::onReadable()
{
    unsigned char byte = 0;
    if (::read(int(m_notifier->socket()), &byte, 1) != 1)
        return;
    // A quit that hangs must not make the next signal useless.
    restoreDefaults();
    Q_EMIT received(int(byte));
}
