#pragma once

// Results compare by how they failed (their kinds), not by their texts. What a user or a model
// reads of a result is its value or its failure's text: a test of those words compares
// `reading(got)` with `reading(expected)`.

#include "core/Result.h"

#include <QString>

#include <utility>

namespace testsupport {

//! Whether the call worked, and its value or its failure's text.
inline std::pair<bool, QString> reading(const Result<QString> &result)
{
    return {result.ok(), result.ok() ? result.value() : result.error->text};
}

} // namespace testsupport
