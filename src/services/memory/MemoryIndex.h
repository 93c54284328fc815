#pragma once

#include "models/MemoryModels.h"

#include <optional>
#include <vector>

//! The stored facts' vectors by component (one array per component, a value per slot), so that
//! comparing a query with 10,000 facts is a few passes over contiguous arrays that the compiler
//! vectorises. Each fact has a slot; its similarity equals `MemorySimilarity::of` bit for bit
//! (each slot's sum still adds its products in component order).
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
    int m_dimension;
    // dimension × slot; zeros for slots without a regular vector
    std::vector<std::vector<float>> m_columns;
    std::vector<float> m_rootNorms; // square root of the sum of squares; NaN: no similarity
    // Slots whose vector has another length than the index's, compared one by one.
    std::vector<std::pair<int, Embedding>> m_irregular;
    mutable std::vector<int> m_nonZero;
    mutable std::vector<float> m_dots;
};
