#pragma once

#include "core/ServiceError.h"

#include <QtGlobal>

#include <optional>
#include <type_traits>
#include <utility>

namespace ResultDetail {

//! Two failures are alike when they are of one kind (and, for a failing HTTP status, of one
//! status). Their texts may differ: a text names the file, the server or the key's store.
template <typename E> bool sameFailure(const E &a, const E &b)
{
    if constexpr (std::is_same_v<E, ServiceError>)
        return a.kind == b.kind && (a.kind != ServiceError::Kind::http || a.status == b.status);
    else
        return a.kind == b.kind;
}

} // namespace ResultDetail

//! What a call to an outside service or the disk gives back: its value, or why there is none.
//! The failure is made where it happened (see ServiceError). `value()` may be read only after
//! `ok()`; a caller that goes on with a stand-in when the call failed says which with
//! `valueOr`. A call whose failure each caller words for itself gives a failure of its own
//! type `E`, which has a `kind` too. `Result<void>` is a call that gives nothing but whether
//! it worked.
template <typename T, typename E = ServiceError> class [[nodiscard]] Result {
public:
    std::optional<E> error;

    static Result success(T value)
    {
        Result result;
        result.m_value = std::move(value);
        return result;
    }
    static Result failure(E error)
    {
        Result result;
        result.error = std::move(error);
        return result;
    }

    bool ok() const { return !error.has_value(); }

    const T &value() const &
    {
        Q_ASSERT_X(ok(), "Result::value", "the value of a failure was read");
        return m_value;
    }
    T &value() &
    {
        Q_ASSERT_X(ok(), "Result::value", "the value of a failure was read");
        return m_value;
    }
    T &&value() &&
    {
        Q_ASSERT_X(ok(), "Result::value", "the value of a failure was read");
        return std::move(m_value);
    }
    T valueOr(T fallback) const & { return ok() ? m_value : std::move(fallback); }
    T valueOr(T fallback) && { return ok() ? std::move(m_value) : std::move(fallback); }

    //! Equal when both succeeded with equal values, or both failed in the same way (see
    //! `ResultDetail::sameFailure`). A test that cares about a failure's text checks the text.
    bool operator==(const Result &other) const
    {
        if (ok() != other.ok())
            return false;
        return ok() ? m_value == other.m_value : ResultDetail::sameFailure(*error, *other.error);
    }

private:
    T m_value {};
};

template <typename E> class [[nodiscard]] Result<void, E> {
public:
    std::optional<E> error;

    static Result success() { return {}; }
    static Result failure(E error)
    {
        Result result;
        result.error = std::move(error);
        return result;
    }

    bool ok() const { return !error.has_value(); }
    explicit operator bool() const { return ok(); }

    bool operator==(const Result &other) const
    {
        if (ok() != other.ok())
            return false;
        return ok() || ResultDetail::sameFailure(*error, *other.error);
    }
};
