#include "services/memory/MemoryIndex.h"

#include "core/KeptThreads.h"
#include "services/memory/SentenceEmbedder.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

// Below this many slots a part, waking a thread costs more than it saves.
constexpr size_t kPartSlots = 2048;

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
    const auto sumRange = [this, q, n, &dots](size_t from, size_t to) {
        // Written as vectors of four so that builds without auto-vectorising (-O2) use them.
        using Quad = float __attribute__((vector_size(16)));
        for (int i = 0; i < n; ++i) {
            const float c = q[i];
            if (c == 0.0f)
                continue;
            const Quad component = {c, c, c, c};
            const float *values = m_columns.data() + size_t(i) * m_capacity;
            float *sums = dots.data();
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
    // Many facts are summed in parts side by side: the pass reads megabytes.
    QThreadPool &pool = sumThreads();
    const size_t parts
        = slots < kPartSlots ? 1 : std::min(size_t(pool.maxThreadCount()) + 1, slots / kPartSlots);
    // Parts of whole cache lines, so that no two threads write one.
    const size_t partSize = ((slots + parts - 1) / parts + 15) & ~size_t(15);
    QSemaphore done;
    int sent = 0;
    for (size_t from = partSize; from < slots; from += partSize, ++sent)
        pool.start([&sumRange, &done, from, to = std::min(slots, from + partSize)] {
            sumRange(from, to);
            done.release();
        });
    sumRange(0, std::min(slots, partSize));
    done.acquire(sent);
    // Slots without a regular vector have a NaN norm, which leaves their value as set above.
    for (size_t s = 0; s < slots; ++s) {
        const float denominator = rootQuery * m_rootNorms[s];
        if (denominator > 0)
            out[s] = dots[s] / denominator;
    }
}
