#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr QByteArrayView kRaise = "raise\n";
//! A request longer than this is no request of ours.
constexpr qint64 kLongestRequest = 64;
//! How long a connection may stay silent before it is dropped.
constexpr std::chrono::milliseconds kRequestWait {2000};
constexpr std::chrono::milliseconds kRetryPause {50};

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
{
}

SingleInstance::~SingleInstance()
{
    stopListening();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SingleInstance::Role SingleInstance::start(std::chrono::milliseconds patience)
{
    const QByteArray lockPath = QFile::encodeName(m_folder + u'/' + QLatin1StringView(kLockName));
    // Close-on-exec: a child that outlives a crash must not keep the folder locked.
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0)
        m_lockFd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
    struct stat st = {};
    if (m_lockFd < 0 || ::fstat(m_lockFd, &st) != 0)
        return Role::Unguarded;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString path = u"%1/tavrine-%2-%3"_s.arg(
        runtime, QString::number(quint64(st.st_dev), 16), QString::number(quint64(st.st_ino), 16));
    if (!runtime.isEmpty()
        && QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path)))
        m_socketPath = path;

    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (tryLock()) {
            listen();
            return Role::First;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Role::Unguarded; // a file system without locks
        if (askToRaise(std::chrono::milliseconds(deadline.remainingTime())))
            return Role::Handed;
        if (deadline.hasExpired())
            return Role::Unreachable;
        QThread::msleep(qMin(qint64(kRetryPause.count()), deadline.remainingTime()));
    }
}

bool SingleInstance::tryLock()
{
    return ::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0;
}

void SingleInstance::listen()
{
    if (m_socketPath.isEmpty())
        return;
    // A socket a crashed instance left. Listening takes the name whatever is there (with access
    // options Qt renames its socket into place), so only the lock's holder may do it.
    QLocalServer::removeServer(m_socketPath);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        delete server;
        return;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptRequests);
}

void SingleInstance::stopListening()
{
    // Closing removes the socket's file.
    delete m_server;
    m_server = nullptr;
}

bool SingleInstance::askToRaise(std::chrono::milliseconds patience) const
{
    if (m_socketPath.isEmpty())
        return false;
    const QDeadlineTimer deadline(patience);
    QLocalSocket socket;
    socket.connectToServer(m_socketPath, QIODevice::WriteOnly);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    // The request waits in the socket until the instance reads it, also while it still starts.
    if (socket.write(kRaise.data(), kRaise.size()) != kRaise.size())
        return false;
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::acceptRequests()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kRequestWait, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kLongestRequest) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const QByteArray request = socket->readLine(kLongestRequest + 1);
    socket->abort();
    socket->deleteLater();
    if (request == kRaise)
        Q_EMIT raiseRequested();
}
