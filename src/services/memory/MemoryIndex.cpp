#include "services/memory/MemoryIndex.h"

#include "services/memory/SentenceEmbedder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

float sumOfSquares(const float *v, int n)
{
    float sum = 0;
    for (int i = 0; i < n; ++i)
        sum += v[i] * v[i];
    return sum;
}

} // namespace

MemoryIndex::MemoryIndex(int dimension)
    : m_dimension(dimension)
{
}

void MemoryIndex::clear()
{
    m_rows.clear();
    m_rootNorms.clear();
    m_irregular.clear();
}

int MemoryIndex::append(const std::optional<Embedding> &embedding)
{
    const int slot = slotCount();
    m_rows.resize(m_rows.size() + size_t(m_dimension), 0.0f);
    m_rootNorms.push_back(kNone);
    set(slot, embedding);
    return slot;
}

void MemoryIndex::set(int slot, const std::optional<Embedding> &embedding)
{
    std::erase_if(m_irregular, [slot](const auto &entry) { return entry.first == slot; });
    float *row = m_rows.data() + size_t(slot) * size_t(m_dimension);
    std::fill(row, row + m_dimension, 0.0f);
    m_rootNorms[size_t(slot)] = kNone;
    if (!embedding || embedding->isEmpty())
        return;
    if (embedding->size() != m_dimension) {
        m_irregular.emplace_back(slot, *embedding);
        return;
    }
    std::copy(embedding->cbegin(), embedding->cend(), row);
    m_rootNorms[size_t(slot)] = std::sqrt(sumOfSquares(row, m_dimension));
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
    // Slots without a regular vector have a NaN norm, which leaves their value as set above.
    const float *q = query->constData();
    const int n = m_dimension;
    const float rootQuery = std::sqrt(sumOfSquares(q, n));
    const auto finish = [&](size_t slot, float dot) {
        const float denominator = rootQuery * m_rootNorms[slot];
        if (denominator > 0)
            out[slot] = dot / denominator;
    };
    // Only the query's non-zero components: the others add exact zeros, which change no sum.
    std::vector<int> &nonZero = m_nonZero;
    nonZero.clear();
    for (int i = 0; i < n; ++i)
        if (q[i] != 0.0f)
            nonZero.push_back(i);
    // Eight slots at once: eight independent sums keep the processor busy, and each still
    // adds its products in order.
    constexpr size_t kLanes = 8;
    size_t slot = 0;
    for (; slot + kLanes <= slots; slot += kLanes) {
        const float *rows = m_rows.data() + slot * size_t(n);
        float dot[kLanes] = {};
        for (const int i : nonZero)
            for (size_t l = 0; l < kLanes; ++l)
                dot[l] += q[i] * rows[l * size_t(n) + size_t(i)];
        for (size_t l = 0; l < kLanes; ++l)
            finish(slot + l, dot[l]);
    }
    for (; slot < slots; ++slot) {
        const float *row = m_rows.data() + slot * size_t(n);
        float dot = 0;
        for (const int i : nonZero)
            dot += q[i] * row[i];
        finish(slot, dot);
    }
}
