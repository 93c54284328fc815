#pragma once

#include "core/Clock.h"
#include "core/JsonUtil.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>

#include <optional>

//! A data file as one JSON array of records, coded with Qt JSON through each record's
//! `fromJson` and `toJson`. One record that fails to read fails the whole array.
namespace JsonRecords {

//! False when some number inside `value` is not finite (the writer would turn it into null).
bool allNumbersFinite(const QJsonValue &value);

template <typename T>
std::optional<QList<T>> decode(QByteArrayView json, const Clock &clock = Clock::system())
{
    const std::optional<QJsonArray> array = JsonUtil::parseArray(json);
    if (!array)
        return std::nullopt;
    QList<T> out;
    out.reserve(array->size());
    for (const QJsonValue &item : *array) {
        if (!item.isObject())
            return std::nullopt;
        std::optional<T> record;
        if constexpr (requires { T::fromJson(item.toObject(), clock); })
            record = T::fromJson(item.toObject(), clock);
        else
            record = T::fromJson(item.toObject());
        if (!record)
            return std::nullopt;
        out.append(std::move(*record));
    }
    return out;
}

//! The records as one array; nothing when a number is not finite.
template <typename T>
std::optional<QByteArray> encode(
    const QList<T> &records, QJsonDocument::JsonFormat format = QJsonDocument::Compact)
{
    QJsonArray array;
    for (const T &record : records)
        array.append(record.toJson());
    if (!allNumbersFinite(array))
        return std::nullopt;
    // Qt's reader drops a raw byte order mark that begins a text, and outside texts the
    // document has none: write each as the escape, which every reader keeps.
    return QJsonDocument(array).toJson(format).replace("\xEF\xBB\xBF", "\\ufeff");
}

} // namespace JsonRecords
