#include "services/memory/MemoryIndex.h"

#include "core/KeptThreads.h"
#include "services/memory/SentenceEmbedder.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

// Below this many slots, waking a thread costs more than it saves.
constexpr size_t kThreadedSlots = 2048;
// The slots of one part: whole cache lines, so that no two threads write one.
constexpr size_t kSlotsPerPart = 1024;

// Threads that sum parts of the slots beside the calling one.
QThreadPool &sumThreads()
{
    static QThreadPool *pool = KeptThreads::make(3);
    return *pool;
}

float sumOfSquares(const float *v, int n)
{
    float sum = 0;
    for (int i = 0; i < n; ++i)
        sum += v[i] * v[i];
    return sum;
}

} // namespace

MemoryIndex::MemoryIndex(int dimension)
    : m_dimension(std::max(dimension, 0))
{
}

void MemoryIndex::clear()
{
    m_columns.clear();
    m_capacity = 0;
    m_rootNorms.clear();
    m_irregular.clear();
}

void MemoryIndex::reserve(int slots)
{
    if (slots <= 0 || size_t(slots) <= m_capacity)
        return;
    std::vector<float> columns(size_t(m_dimension) * size_t(slots), 0.0f);
    const size_t used = m_rootNorms.size();
    for (int i = 0; i < m_dimension && used > 0; ++i)
        std::memcpy(columns.data() + size_t(i) * size_t(slots), column(i), used * sizeof(float));
    m_columns = std::move(columns);
    m_capacity = size_t(slots);
}

void MemoryIndex::grow()
{
    reserve(int(std::max<size_t>(64, m_capacity + m_capacity / 2)));
}

int MemoryIndex::append(const std::optional<Embedding> &embedding)
{
    const int slot = slotCount();
    if (size_t(slot) == m_capacity)
        grow();
    m_rootNorms.push_back(kNone);
    set(slot, embedding);
    return slot;
}

void MemoryIndex::set(int slot, const std::optional<Embedding> &embedding)
{
    std::erase_if(m_irregular, [slot](const auto &entry) { return entry.first == slot; });
    for (int i = 0; i < m_dimension; ++i)
        column(i)[slot] = 0.0f;
    m_rootNorms[size_t(slot)] = kNone;
    if (!embedding || embedding->isEmpty())
        return;
    if (embedding->size() != m_dimension) {
        m_irregular.emplace_back(slot, *embedding);
        return;
    }
    for (int i = 0; i < m_dimension; ++i)
        column(i)[slot] = embedding->at(i);
    m_rootNorms[size_t(slot)] = std::sqrt(sumOfSquares(embedding->constData(), m_dimension));
}

void MemoryIndex::similarities(const std::optional<Embedding> &query, std::vector<float> &out) const
{
    const size_t slots = m_rootNorms.size();
    out.assign(slots, kNone);
    if (!query || query->isEmpty())
        return;
    for (const auto &[slot, embedding] : m_irregular)
        if (const std::optional<float> s = MemorySimilarity::of(embedding, query))
            out[size_t(slot)] = *s;
    if (query->size() != m_dimension)
        return;
    const float *q = query->constData();
    const int n = m_dimension;
    const float rootQuery = std::sqrt(sumOfSquares(q, n));
    // Only the query's non-zero components: the others add exact zeros, which change no sum.
    // Each adds its products to every slot's sum, so each slot's sum is made in the order of
    // the plain formula, a product and its sum rounded apart.
    std::vector<float> &dots = m_dots;
    dots.assign(slots, 0.0f);
    // Only pointers are taken, by value: a helper that wakes after the work is done finds no
    // part left and reads none of them.
    const auto sumRange = [columns = m_columns.data(), capacity = m_capacity, q, n,
                              sums = dots.data()](size_t from, size_t to) {
        // Written as vectors of four so that builds without auto-vectorising (-O2) use them.
        using Quad = float __attribute__((vector_size(16)));
        for (int i = 0; i < n; ++i) {
            const float c = q[i];
            if (c == 0.0f)
                continue;
            const Quad component = {c, c, c, c};
            const float *values = columns + size_t(i) * capacity;
            size_t s = from;
            for (; s + 4 <= to; s += 4) {
                Quad value, sum;
                std::memcpy(&value, values + s, sizeof value);
                std::memcpy(&sum, sums + s, sizeof sum);
                sum += component * value;
                std::memcpy(sums + s, &sum, sizeof sum);
            }
            for (; s < to; ++s)
                sums[s] += c * values[s];
        }
    };
    if (slots < kThreadedSlots) {
        sumRange(0, slots);
    } else {
        // Many facts are summed in parts side by side: the pass reads megabytes. Each thread
        // takes the next part left, this one too, so helpers slow to wake (after a long idle,
        // hundreds of microseconds) hold nothing up: this thread sums the parts meanwhile.
        struct Shared {
            std::atomic<size_t> next {0};
            std::atomic<size_t> finished {0};
        };
        const auto shared = std::make_shared<Shared>();
        const size_t parts = (slots + kSlotsPerPart - 1) / kSlotsPerPart;
        const auto takeParts = [shared, parts, slots, sumRange] {
            for (size_t k; (k = shared->next.fetch_add(1)) < parts;) {
                sumRange(k * kSlotsPerPart, std::min(slots, (k + 1) * kSlotsPerPart));
                shared->finished.fetch_add(1);
                shared->finished.notify_all();
            }
        };
        QThreadPool &pool = sumThreads();
        for (int helper = 0; helper < pool.maxThreadCount() && size_t(helper) + 1 < parts; ++helper)
            pool.start(takeParts);
        takeParts();
        for (size_t done; (done = shared->finished.load()) < parts;)
            shared->finished.wait(done);
    }
    // Slots without a regular vector have a NaN norm, which leaves their value as set above.
    for (size_t s = 0; s < slots; ++s) {
        const float denominator = rootQuery * m_rootNorms[s];
        if (denominator > 0)
            out[s] = dots[s] / denominator;
    }
}
