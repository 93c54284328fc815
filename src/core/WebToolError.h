#pragma once

#include "core/ServiceError.h"

#include <QString>

//! A failed call to an outside service, as one plain English sentence. Shown to the user or
//! handed to the model exactly as it stands, with nothing added.
struct WebToolError {
    QString message;

    bool operator==(const WebToolError &) const = default;
};
