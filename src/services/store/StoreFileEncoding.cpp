// The writing of the store file (see StoreFileCoding.h): the conversations cut into stretches,
// encoded on several threads and handed on in file order.

#include "services/store/StoreFileCoding.h"

#include "models/StoreFileFormat.h"
#include "services/store/StoreFileSplitting.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using StoreFileSplitting::pieceCount;
using StoreFileSplitting::runPieces;
using StoreFormat::encodeRange;
using StoreFormat::keptBytes;
using StoreFormat::Splices;

// About a conversation's encoded size (texts mostly ASCII), to size the buffers and balance the
// pieces; a buffer that turns out too small grows.
size_t encodedSizeEstimate(const ChatConversation &c)
{
    const auto text = [](const QString &s) { return size_t(s.size()) + size_t(s.size()) / 4; };
    size_t bytes = 400 + text(c.title);
    for (const ClaudeChatMessage &m : c.messages) {
        bytes += 320 + text(m.content) + text(m.model);
        for (const QStringList *list : {&m.attachmentNames, &m.imagePaths, &m.sources})
            for (const QString &s : *list)
                bytes += 4 + text(s);
    }
    return bytes;
}

// The conversations cut into consecutive stretches of about `bytes` (estimated) each, at least
// one conversation per stretch; `estimates` gets each conversation's estimate.
std::vector<qsizetype> cutInto(const QList<ChatConversation> &conversations,
    const ConversationBytesList *kept, size_t bytes, std::vector<size_t> *estimates)
{
    estimates->resize(size_t(conversations.size()));
    std::vector<qsizetype> cuts {0};
    size_t sum = 0;
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        const qsizetype keptSize = keptBytes(kept, i).size;
        sum += (*estimates)[size_t(i)]
            = keptSize > 0 ? size_t(keptSize) + 1 : encodedSizeEstimate(conversations.at(i));
        if (sum >= bytes) {
            cuts.push_back(i + 1);
            sum = 0;
        }
    }
    if (cuts.size() < 2 || cuts.back() != conversations.size())
        cuts.push_back(conversations.size());
    return cuts;
}

size_t estimateOf(const std::vector<size_t> &estimates, qsizetype begin, qsizetype end)
{
    size_t bytes = 16;
    for (qsizetype k = begin; k < end; ++k)
        bytes += estimates[size_t(k)];
    return bytes;
}

// A streamed save cuts the file into stretches of about this size: small enough that the first
// reaches the disk early and a few in flight hold little memory, large enough that handing them
// over costs nothing.
constexpr size_t kStretchBytes = 2 << 20;

// One stretch of a streamed save: what was encoded, and the kept bytes that go in between.
// Kept bytes are written from where they are kept rather than copied into the text: copying
// a large store into fresh buffers cost a save most of its time and left the buffers' pages
// with the worker threads' heaps.
struct Stretch {
    rapidjson::StringBuffer text;
    Splices splices;

    //! `unpacked` is room for kept bytes held compressed, reused from stretch to stretch.
    bool writeTo(const std::function<bool(QByteArrayView)> &write, QByteArray &unpacked) const
    {
        // Small pieces (commas, short conversations) are gathered so that each write is large.
        constexpr qsizetype kGathered = 64 << 10;
        QByteArray gathered;
        const auto put = [&](QByteArrayView piece) {
            if (piece.size() >= kGathered / 4) {
                if (!gathered.isEmpty() && !write(gathered))
                    return false;
                gathered.clear();
                return write(piece);
            }
            if (gathered.capacity() == 0)
                gathered.reserve(kGathered);
            gathered.append(piece);
            if (gathered.size() < kGathered)
                return true;
            const bool ok = write(gathered);
            gathered.clear();
            return ok;
        };
        size_t at = 0;
        for (const auto &[offset, bytes] : splices) {
            if (!put(QByteArrayView(text.GetString() + at, qsizetype(offset - at))))
                return false;
            if (bytes.packed && !bytes.unpackInto(unpacked))
                return false;
            if (!put(bytes.packed ? QByteArrayView(unpacked) : QByteArrayView(bytes.data)))
                return false;
            at = offset;
        }
        if (!put(QByteArrayView(text.GetString() + at, qsizetype(text.GetSize() - at))))
            return false;
        return gathered.isEmpty() || write(gathered);
    }
};

// Encodes the stretches on worker threads, at most a few ahead of the one being written, and
// hands them to `write` on this thread in file order. Buffers go back to the workers once
// written, so their pages are touched once.
class StretchPipeline {
public:
    StretchPipeline(const QList<ChatConversation> &conversations, const ConversationBytesList *kept,
        std::vector<qsizetype> cuts, std::vector<size_t> estimates,
        const std::function<bool(QByteArrayView)> &write)
        : m_conversations(conversations)
        , m_kept(kept)
        , m_cuts(std::move(cuts))
        , m_estimates(std::move(estimates))
        , m_write(write)
        , m_ready(m_cuts.size() - 1)
    {
    }

    bool run(int workers)
    {
        m_window = 2 * workers;
        std::vector<std::thread> threads;
        for (int i = 0; i < workers; ++i) {
            try {
                threads.emplace_back([this] { encodeStretches(); });
            } catch (const std::system_error &) {
                break;
            }
        }
        // No thread could start: every stretch is encoded here, just before it is written.
        const bool ok = threads.empty() ? writeInline() : writeAsReady();
        for (std::thread &t : threads)
            t.join();
        return ok && !m_failed;
    }

private:
    int stretches() const { return int(m_ready.size()); }

    bool encode(int k, Stretch &out) const
    {
        const qsizetype begin = m_cuts[size_t(k)];
        const qsizetype end = m_cuts[size_t(k) + 1];
        out.text.Clear();
        out.splices.clear();
        // Kept bytes are not copied, so only what is encoded needs room.
        size_t room = 16;
        for (qsizetype i = begin; i < end; ++i)
            room += keptBytes(m_kept, i).size == 0 ? m_estimates[size_t(i)] : 1;
        out.text.Reserve(room);
        return encodeRange(m_conversations, m_kept, begin, end, k == 0, k == stretches() - 1,
            out.text, &out.splices);
    }

    void encodeStretches()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [this] {
                return m_stop || m_next >= stretches() || m_next < m_written + m_window;
            });
            if (m_stop || m_next >= stretches())
                return;
            const int k = m_next++;
            std::unique_ptr<Stretch> buffer;
            if (!m_spare.empty()) {
                buffer = std::move(m_spare.back());
                m_spare.pop_back();
            }
            lock.unlock();
            if (!buffer)
                buffer = std::make_unique<Stretch>();
            const bool ok = encode(k, *buffer);
            lock.lock();
            if (!ok) {
                m_failed = true;
                m_stop = true;
            } else {
                m_ready[size_t(k)] = std::move(buffer);
            }
            m_changed.notify_all();
        }
    }

    bool writeAsReady()
    {
        for (int k = 0; k < stretches(); ++k) {
            std::unique_ptr<Stretch> buffer;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || m_ready[size_t(k)]; });
                if (!m_ready[size_t(k)])
                    return false;
                buffer = std::move(m_ready[size_t(k)]);
            }
            const bool written = buffer->writeTo(m_write, m_unpacked);
            std::lock_guard lock(m_mutex);
            m_written = k + 1;
            m_spare.push_back(std::move(buffer));
            if (!written)
                m_stop = true;
            m_changed.notify_all();
            if (!written)
                return false;
        }
        return true;
    }

    bool writeInline()
    {
        Stretch buffer;
        for (int k = 0; k < stretches(); ++k) {
            if (!encode(k, buffer) || !buffer.writeTo(m_write, m_unpacked))
                return false;
        }
        return true;
    }

    const QList<ChatConversation> &m_conversations;
    const ConversationBytesList *const m_kept;
    const std::vector<qsizetype> m_cuts;
    const std::vector<size_t> m_estimates;
    const std::function<bool(QByteArrayView)> &m_write;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Stretch>> m_ready;
    std::vector<std::unique_ptr<Stretch>> m_spare;
    QByteArray m_unpacked; // the writing thread's
    int m_window = 2;
    int m_next = 0;
    int m_written = 0;
    bool m_stop = false;
    bool m_failed = false;
};

} // namespace

std::optional<QByteArray> encodeConversations(const QList<ChatConversation> &conversations)
{
    // Pieces of about equal size, each written on a thread of its own.
    size_t total = 0;
    for (const ChatConversation &c : conversations)
        total += encodedSizeEstimate(c);
    const int wanted
        = std::max<int>(1, std::min<qsizetype>(pieceCount(qsizetype(total)), conversations.size()));
    std::vector<size_t> estimates;
    const std::vector<qsizetype> cuts
        = cutInto(conversations, nullptr, total / size_t(wanted) + 1, &estimates);
    const int n = int(cuts.size()) - 1;

    std::vector<std::unique_ptr<rapidjson::StringBuffer>> buffers(static_cast<size_t>(n));
    std::vector<char> ok(static_cast<size_t>(n), 0);
    runPieces(n, [&](int i) {
        const qsizetype begin = cuts[size_t(i)];
        const qsizetype end = cuts[size_t(i + 1)];
        buffers[size_t(i)]
            = std::make_unique<rapidjson::StringBuffer>(nullptr, estimateOf(estimates, begin, end));
        ok[size_t(i)] = encodeRange(
            conversations, nullptr, begin, end, i == 0, i == n - 1, *buffers[size_t(i)]);
    });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return std::nullopt;
    if (n == 1)
        return QByteArray(buffers[0]->GetString(), qsizetype(buffers[0]->GetSize()));

    std::vector<qsizetype> offsets(static_cast<size_t>(n));
    qsizetype size = 0;
    for (int i = 0; i < n; ++i) {
        offsets[size_t(i)] = size;
        size += qsizetype(buffers[size_t(i)]->GetSize());
    }
    QByteArray out(size, Qt::Uninitialized);
    char *const joined = out.data();
    runPieces(n, [&](int i) {
        const rapidjson::StringBuffer &piece = *buffers[size_t(i)];
        std::memcpy(joined + offsets[size_t(i)], piece.GetString(), piece.GetSize());
        buffers[size_t(i)].reset(); // its pages are given back on this thread, not the caller's
    });
    return out;
}

namespace {

bool encodeStreamed(const QList<ChatConversation> &conversations, const ConversationBytesList *kept,
    const std::function<bool(QByteArrayView)> &write)
{
    std::vector<size_t> estimates;
    std::vector<qsizetype> cuts = cutInto(conversations, kept, kStretchBytes, &estimates);
    size_t total = 0;
    for (const size_t e : estimates)
        total += e;
    const int stretches = int(cuts.size()) - 1;
    const int workers = stretches > 1 ? std::min(pieceCount(qsizetype(total)), stretches) : 0;
    StretchPipeline pipeline(conversations, kept, std::move(cuts), std::move(estimates), write);
    return pipeline.run(workers);
}

} // namespace

bool encodeConversations(
    const QList<ChatConversation> &conversations, const std::function<bool(QByteArrayView)> &write)
{
    return encodeStreamed(conversations, nullptr, write);
}

bool encodeConversations(const QList<ChatConversation> &conversations,
    const ConversationBytesList &kept, const std::function<bool(QByteArrayView)> &write)
{
    // A record whose messages its bytes hold cannot be encoded without them.
    if (kept.size() != conversations.size())
        return false;
    return encodeStreamed(conversations, &kept, write);
}
