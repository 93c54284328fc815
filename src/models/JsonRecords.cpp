/*
 * Walks a JSON value depth first and stops at the first infinite or NaN number, which is how
 * encode() learns to return nothing.
 */
#include "models/JsonRecords.h"

#include <QJsonObject>

#include <cmath>

namespace JsonRecords {

bool allNumbersFinite(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array:
        for (const QJsonValue &item : value.toArray())
            if (!allNumbersFinite(item))
                return false;
        return true;
    case QJsonValue::Object:
        for (const QJsonValue &item : value.toObject())
            if (!allNumbersFinite(item))
                return false;
        return true;
    // Texts, booleans and null hold no number, so they pass.
    default:
        return true;
    }
}

} // namespace JsonRecords
