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
    , m_columns(size_t(std::max(dimension, 0)))
{
}

void MemoryIndex::clear()
{
    for (std::vector<float> &column : m_columns)
        column.clear();
    m_rootNorms.clear();
    m_irregular.clear();
}

int MemoryIndex::append(const std::optional<Embedding> &embedding)
{
    const int slot = slotCount();
    for (std::vector<float> &column : m_columns)
        column.push_back(0.0f);
    m_rootNorms.push_back(kNone);
    set(slot, embedding);
    return slot;
}

void MemoryIndex::set(int slot, const std::optional<Embedding> &embedding)
{
    std::erase_if(m_irregular, [slot](const auto &entry) { return entry.first == slot; });
    for (std::vector<float> &column : m_columns)
        column[size_t(slot)] = 0.0f;
    m_rootNorms[size_t(slot)] = kNone;
    if (!embedding || embedding->isEmpty())
        return;
    if (embedding->size() != m_dimension) {
        m_irregular.emplace_back(slot, *embedding);
        return;
    }
    for (int i = 0; i < m_dimension; ++i)
        m_columns[size_t(i)][size_t(slot)] = embedding->at(i);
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
    // A component at a time over every slot: each slot's sum still adds its products in
    // component order, and the inner loop runs over contiguous values.
    std::vector<float> &dots = m_dots;
    dots.assign(slots, 0.0f);
    float *__restrict dot = dots.data();
    for (const int i : nonZero) {
        const float component = q[i];
        const float *__restrict values = m_columns[size_t(i)].data();
        for (size_t slot = 0; slot < slots; ++slot)
            dot[slot] += component * values[slot];
    }
    for (size_t slot = 0; slot < slots; ++slot)
        finish(slot, dot[slot]);
}
