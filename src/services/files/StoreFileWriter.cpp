#include "services/files/StoreFileWriter.h"

#include "core/AtomicFile.h"
#include "core/DataFileNotices.h"

#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Saves run below the interface: on a busy or two-core machine, encoding and writing a large
// store must not hold back what the user waits for (the request leaving, the drawing). A lower
// priority cannot be raised again without privileges, so these threads do nothing else; the
// threads a save starts inherit it.
constexpr int kSaveNiceness = 10;

Q_GLOBAL_STATIC(QThreadPool, saveThreads)

QThreadPool *savePool()
{
    QThreadPool *pool = saveThreads();
    static const bool sized = [pool] {
        pool->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}

// Below the main thread's, whatever the application was started with.
void lowerThisThread()
{
    const int target = std::min(19, getpriority(PRIO_PROCESS, id_t(getpid())) + kSaveNiceness);
    if (getpriority(PRIO_PROCESS, id_t(gettid())) < target)
        setpriority(PRIO_PROCESS, id_t(gettid()), target);
}

} // namespace

StoreFileWriter::StoreFileWriter(QString path, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
{
    connect(&m_watcher, &QFutureWatcher<Outcome>::finished, this, &StoreFileWriter::onWriteEnded);
}

StoreFileWriter::~StoreFileWriter()
{
    flush();
}

QString StoreFileWriter::fileName() const
{
    return QFileInfo(m_path).fileName();
}

void StoreFileWriter::submit(Encoder encoder)
{
    m_pending = std::move(encoder);
    if (!m_busy)
        startNext();
}

void StoreFileWriter::startNext()
{
    if (!m_pending)
        return;
    Encoder encoder = std::move(*m_pending);
    m_pending.reset();
    m_busy = true;
    // The worker gets copies only: it never touches this object, which may be gone by the
    // time it ends.
    m_inFlight = QtConcurrent::run(savePool(),
        [path = m_path, moveAside = m_moveAside, encoder = std::move(encoder)]() mutable {
            lowerThisThread();
            Outcome out;
            const QString name = QFileInfo(path).fileName();
            QString why;
            const AtomicFile::Result result
                = AtomicFile::writeStreamed(path, [&](const AtomicFile::Sink &sink) {
                      const bool encoded = encoder(sink, why);
                      encoder = nullptr; // the snapshot goes as soon as it is encoded
                      if (!encoded || !moveAside)
                          return encoded;
                      // Only once the new contents are whole: a snapshot that cannot be
                      // encoded or sealed leaves the unreadable file where it is.
                      DataFileNotices::keepAside(path);
                      if (QFileInfo::exists(path)) {
                          why = u"the unreadable file could not be moved aside"_s;
                          return false;
                      }
                      out.movedAside = true;
                      return true;
                  });
            // Given up without a write error: the records could not be encoded.
            if (!result && result.error->kind == ServiceError::Kind::cancelled) {
                out.error = u"Could not write %1: %2"_s.arg(
                    name, why.isEmpty() ? u"a number in it is not finite"_s : why);
                return out;
            }
            out.ok = result.ok();
            out.error = result.ok() ? QString() : result.error->text;
            return out;
        });
    m_watcher.setFuture(m_inFlight);
}

void StoreFileWriter::onWriteEnded()
{
    // A late signal of a write that flush() has taken already finds nothing to do.
    if (m_busy && m_inFlight.isFinished())
        finish(m_inFlight.result());
}

void StoreFileWriter::finish(const Outcome &outcome)
{
    m_busy = false;
    if (outcome.movedAside)
        m_moveAside = false;
    ++m_writeCount;
    Q_EMIT written(outcome.ok, outcome.ok ? QString() : outcome.error);
    startNext();
}

void StoreFileWriter::flush()
{
    while (m_busy || m_pending) {
        if (!m_busy) {
            startNext();
            continue;
        }
        m_inFlight.waitForFinished();
        onWriteEnded();
    }
}

void saveAtEndOfTurn(QObject *owner, bool &scheduled, std::function<void()> save)
{
    if (scheduled)
        return;
    scheduled = true;
    QMetaObject::invokeMethod(
        owner,
        [&scheduled, save = std::move(save)] {
            scheduled = false;
            save();
        },
        Qt::QueuedConnection);
}
