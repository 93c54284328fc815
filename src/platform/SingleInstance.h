#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;
class QLocalSocket;

//! One running instance per data folder. The first process locks a file in the folder (the
//! kernel drops the lock when the process ends, however it ends) and listens on a local socket
//! named after that file; a later launch finds the lock taken and asks the running instance,
//! through the socket, to bring its window to the front. The only request understood is that
//! one.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        //! This process holds the folder and takes requests from later launches.
        First,
        //! Another instance holds the folder and was asked to come to the front.
        Handed,
        //! Another instance holds the folder and took no request before the deadline.
        Unreachable,
        //! No lock can be made in the folder (it cannot be created or opened): nothing is
        //! guarded, as nothing can be written there either.
        Unguarded,
    };

    //! The lock file's name in the folder; it is never removed, so every process locks the
    //! same file.
    static constexpr char kLockName[] = "instance.lock";
    //! How long a later launch keeps trying: the first instance may be between taking the lock
    //! and listening, or quitting (not listening any more, the lock not yet dropped).
    static constexpr std::chrono::milliseconds kPatience {10000};

    explicit SingleInstance(const QString &folder, QObject *parent = nullptr);
    ~SingleInstance() override;

    //! Takes the folder, or hands a request to the instance that holds it; waits at most
    //! `patience` for an instance that neither answers nor lets go.
    Role start(std::chrono::milliseconds patience = kPatience);

    //! Takes no more requests (at quit): a launch from now on waits for the lock instead of
    //! talking to an instance on its way out.
    void stopListening();

    //! The socket's path: in the user's runtime folder, named by the lock file's device and
    //! inode, so every path that reaches the folder (links, bind mounts) finds the same one.
    //! Empty before `start` or when there is no runtime folder.
    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    //! A later launch asked for the window to come to the front.
    void raiseRequested();

private:
    bool tryLock();
    void listen();
    bool askToRaise(std::chrono::milliseconds patience) const;
    void acceptRequests();
    void readRequest(QLocalSocket *socket);

    QString m_folder;
    QString m_socketPath;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
};
