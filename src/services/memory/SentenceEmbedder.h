#pragma once

#include "models/MemoryModels.h"

#include <QString>

#include <optional>

//! Turns a sentence into a vector whose cosine similarity says how alike two sentences are.
//! The memory service asks it for every fact and every query; a real sentence model can take
//! its place behind this interface.
class SentenceEmbedder {
public:
    virtual ~SentenceEmbedder() = default;
    //! The vector of `text` (already lower-cased by the caller); nothing when it has none.
    virtual std::optional<Embedding> vector(const QString &text) const = 0;
};

//! A deterministic, language-neutral embedder that needs no model file: word unigrams and the
//! character 3- to 5-grams of each word, counted with sublinear weights, hashed with signs into
//! a fixed number of dimensions and scaled to unit length. Accents are folded and short words
//! weigh less, so function words ("the", "de") barely move a sentence. It sees shared words and
//! word stems, not synonyms: rewordings that keep the words match, paraphrases do not.
class HashedEmbedder final : public SentenceEmbedder {
public:
    static constexpr int kDimension = 128;
    std::optional<Embedding> vector(const QString &text) const override;
};

namespace MemorySimilarity {

//! Cosine similarity with every sum kept in 32-bit floats; nothing when either vector is
//! missing, the lengths differ, the length is zero or a norm is zero.
std::optional<float> of(const std::optional<Embedding> &a, const std::optional<Embedding> &b);

//! The thresholds, compared strictly (greater than) as 32-bit floats.
inline constexpr float kDuplicate = 0.92f; //!< adding a fact
inline constexpr float kSuggestionDuplicate = 0.90f; //!< a learned fact against stored ones
inline constexpr float kRetrieval = 0.42f; //!< a candidate's score

} // namespace MemorySimilarity
