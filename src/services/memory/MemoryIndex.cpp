#include "services/memory/MemoryIndex.h"

#include "services/memory/SentenceEmbedder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
    : m_dimension(std::max(dimension, 0))
{
}

void MemoryIndex::clear()
{
    m_lanes.clear();
    m_rootNorms.clear();
    m_irregular.clear();
}

int MemoryIndex::append(const std::optional<Embedding> &embedding)
{
    const int slot = slotCount();
    if (size_t(slot) % kLanes == 0)
        m_lanes.resize(m_lanes.size() + size_t(m_dimension));
    m_rootNorms.push_back(kNone);
    set(slot, embedding);
    return slot;
}

void MemoryIndex::set(int slot, const std::optional<Embedding> &embedding)
{
    std::erase_if(m_irregular, [slot](const auto &entry) { return entry.first == slot; });
    Lanes *group = m_lanes.data() + size_t(slot) / kLanes * size_t(m_dimension);
    const size_t lane = size_t(slot) % kLanes;
    for (int i = 0; i < m_dimension; ++i)
        group[i].value[lane] = 0.0f;
    m_rootNorms[size_t(slot)] = kNone;
    if (!embedding || embedding->isEmpty())
        return;
    if (embedding->size() != m_dimension) {
        m_irregular.emplace_back(slot, *embedding);
        return;
    }
    for (int i = 0; i < m_dimension; ++i)
        group[i].value[lane] = embedding->at(i);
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
    std::vector<int> &nonZero = m_nonZero;
    nonZero.clear();
    for (int i = 0; i < n; ++i)
        if (q[i] != 0.0f)
            nonZero.push_back(i);
    // Four lanes to a register, written as vectors so that builds without auto-vectorising
    // (-O2) use them too. A product and its sum are rounded apart, as in the plain formula.
    using Quad = float __attribute__((vector_size(16)));
    constexpr size_t kQuads = kLanes / 4;
    for (size_t first = 0; first < slots; first += kLanes) {
        const Lanes *group = m_lanes.data() + first / kLanes * size_t(n);
        Quad sums[kQuads] = {};
        for (const int i : nonZero) {
            const float c = q[i];
            const Quad component = {c, c, c, c};
            const float *values = group[i].value;
#pragma GCC unroll 8
            for (size_t k = 0; k < kQuads; ++k) {
                Quad value;
                std::memcpy(&value, values + 4 * k, sizeof value);
                sums[k] += component * value;
            }
        }
        float dots[kLanes];
        std::memcpy(dots, sums, sizeof dots);
        // Slots without a regular vector have a NaN norm, which leaves their value as set above.
        for (size_t lane = 0; lane < kLanes && first + lane < slots; ++lane) {
            const float denominator = rootQuery * m_rootNorms[first + lane];
            if (denominator > 0)
                out[first + lane] = dots[lane] / denominator;
        }
    }
}
