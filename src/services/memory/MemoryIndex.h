#pragma once

#include "models/MemoryModels.h"

#include <cstddef>
#include <optional>
#include <vector>

//! The stored facts' vectors in one block, so that comparing a query with 10,000 facts reads
//! only the components the query has, each one run of memory. The block keeps every slot's value
//! of one component side by side, so the sums of neighbouring slots run side by side in vector
//! registers. Each slot's similarity equals `MemorySimilarity::of` bit for bit (its sum still
//! adds its products one at a time in component order).
class MemoryIndex {
public:
    explicit MemoryIndex(int dimension);

    void clear();
    int slotCount() const { return int(m_rootNorms.size()); }
    //! Room for `slots` slots in all, made at once.
    void reserve(int slots);
    //! A new slot for `embedding` (any length, or none).
    int append(const std::optional<Embedding> &embedding);
    void set(int slot, const std::optional<Embedding> &embedding);

    //! The similarity of `query` with every slot; NaN where the pair has none (so that every
    //! "greater than" test fails for it).
    void similarities(const std::optional<Embedding> &query, std::vector<float> &out) const;

private:
    float *column(int component) { return m_columns.data() + size_t(component) * m_capacity; }
    void grow();

    int m_dimension;
    // Component i of slot s is m_columns[i × m_capacity + s]: a query reads the components it
    // has, each a run of every slot's value, in order. Zeros for slots without a regular vector
    // and for the room past the last slot.
    std::vector<float> m_columns;
    size_t m_capacity = 0;
    std::vector<float> m_rootNorms; // square root of the sum of squares; NaN: no similarity
    // Slots whose vector has another length than the index's, compared one by one.
    std::vector<std::pair<int, Embedding>> m_irregular;
    mutable std::vector<float> m_dots;
};
