#pragma once

#include "core/ServiceError.h"

#include <optional>
#include <utility>

//! What a call to an outside service or the disk gives back: its value, or why there is none.
//! The failure is made where it happened (see ServiceError); `value` is then left empty. A call
//! whose failure each caller words for itself gives a failure of its own type `E`.
template <typename T, typename E = ServiceError> struct Result {
    T value {};
    std::optional<E> error;

    static Result success(T value) { return {std::move(value), std::nullopt}; }
    static Result failure(E error) { return {T {}, std::move(error)}; }

    bool ok() const { return !error.has_value(); }

    //! Equal when a reader sees the same: the value, or whether it failed and the failure's
    //! text. How a failure came about (its kind, its status) is not part of what it says.
    bool operator==(const Result &other) const
    {
        return value == other.value && error.has_value() == other.error.has_value()
            && (!error || error->text == other.error->text);
    }
};
