#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

class QPlainTextEdit;

namespace benchsupport {

//! A provider on a thread of its own, speaking Anthropic's stream: notes when each request's
//! first byte arrives (so a busy GUI thread cannot delay the note), reads the request whole and
//! answers with `replyText` in pieces of `pieceSize` characters, noting the process's CPU time
//! as its last byte goes. With `piecesPerSecond`, the pieces go at that pace, as a model writes,
//! until the client goes; otherwise all at once.
class ProviderThread {
public:
    explicit ProviderThread(QString replyText = QStringLiteral("Noted."), qsizetype pieceSize = 64,
        int piecesPerSecond = 0);
    ~ProviderThread();
    ProviderThread(const ProviderThread &) = delete;
    ProviderThread &operator=(const ProviderThread &) = delete;

    //! "http://127.0.0.1:port", for TAVRINE_API_BASE.
    QByteArray base() const;

    //! Puts `text` into the composer's `field`, presses Return in its window as a user does and
    //! handles events until the request reaches this provider: the real time from the key to the
    //! request's first byte, in milliseconds; negative when none came within `timeoutMs`.
    double sendByReturn(QPlainTextEdit *field, const QString &text, int timeoutMs);

    //! Steady-clock nanoseconds when the last request's first byte came; 0: none since reset.
    std::atomic<qint64> firstByte {0};
    //! The process's CPU seconds when the last reply's last byte was sent; negative: not yet.
    std::atomic<double> replyEndCpu {-1};
    std::atomic<int> requests {0};
    //! CPU seconds this provider's own thread has spent, to be left out of the process's.
    std::atomic<double> ownCpu {0};

private:
    void serve();

    QByteArray m_head; // the message's start
    QList<QByteArray> m_pieces;
    QByteArray m_tail; // its end
    int m_piecesPerSecond = 0;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;
};

} // namespace benchsupport
