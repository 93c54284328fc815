#pragma once

#include "models/MemoryModels.h"

#include <cstddef>
#include <optional>
#include <vector>

//! The stored facts' vectors in one block, so that comparing a query with 10,000 facts is one
//! pass over contiguous memory. Slots go in groups of `kLanes`; a group keeps its slots' values
//! component after component, so the sums of a group's slots run side by side in vector
//! registers. Each slot's similarity equals `MemorySimilarity::of` bit for bit (its sum still
//! adds its products one at a time in component order).
class MemoryIndex {
public:
    explicit MemoryIndex(int dimension);

    void clear();
    int slotCount() const { return int(m_rootNorms.size()); }
    //! A new slot for `embedding` (any length, or none).
    int append(const std::optional<Embedding> &embedding);
    void set(int slot, const std::optional<Embedding> &embedding);

    //! The similarity of `query` with every slot; NaN where the pair has none (so that every
    //! "greater than" test fails for it).
    void similarities(const std::optional<Embedding> &query, std::vector<float> &out) const;

private:
    static constexpr size_t kLanes = 32;
    struct alignas(64) Lanes {
        float value[kLanes] = {};
    };

    int m_dimension;
    // Group g's component i is m_lanes[g × dimension + i]; zeros for slots without a regular
    // vector and for the unused lanes of the last group.
    std::vector<Lanes> m_lanes;
    std::vector<float> m_rootNorms; // square root of the sum of squares; NaN: no similarity
    // Slots whose vector has another length than the index's, compared one by one.
    std::vector<std::pair<int, Embedding>> m_irregular;
    mutable std::vector<int> m_nonZero;
};
