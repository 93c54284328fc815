#pragma once

#include <QString>

//! The outcome of writing or moving an API key: success, or a sentence for the user.
struct KeyResult {
    bool ok = true;
    QString error; //!< Why it failed; empty on success.

    static KeyResult success() { return {}; }
    static KeyResult failure(const QString &error) { return {false, error}; }
    explicit operator bool() const { return ok; }
    bool operator==(const KeyResult &) const = default;
};
