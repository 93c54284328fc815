/*
 * Translates memory records to and from JSON. Reading goes through a JsonReader that remembers
 * failures, so fromJson fills a whole record first and judges it once at the end. Writing is
 * split: toJson builds everything but the embedding, and encode splices that into the serialised
 * text. exportDocument stands apart: its records carry no id, which fromJson requires, so decode
 * cannot read them back.
 */
#include "models/MemoryModels.h"

#include "core/JsonUtil.h"
#include "models/JsonRecords.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

std::optional<MemoryItem> MemoryItem::fromJson(const QJsonObject &object, const Clock &clock)
{
    JsonReader r(object);
    MemoryItem m;
    m.id = r.uuid(u"id");
    m.text = r.string(u"text");
    const QString kind = r.string(u"kind", rawValue(MemoryKind::memory));
    m.scopeFolderID = r.optUuid(u"scopeFolderID");
    m.source = r.string(u"source", m.source);
    const std::optional<Timestamp> createdAt = r.optDate(u"createdAt");
    m.createdAt = createdAt ? *createdAt : clock.timestamp();
    m.lastUsedAt = r.optDate(u"lastUsedAt");
    m.useCount = int(r.integer(u"useCount", 0));
    m.confidence = r.number(u"confidence", 1.0);
    m.pinned = r.boolean(u"pinned", false);
    // Null counts as no embedding, while an empty array gives a present but empty one; the two
    // compare unequal.
    if (r.has(u"embedding") && !object.value(u"embedding").isNull()) {
        const QJsonArray values = r.array(u"embedding");
        Embedding embedding;
        embedding.reserve(values.size());
        for (const QJsonValue &v : values) {
            if (!v.isDouble()) {
                r.fail(u"key 'embedding': expected numbers"_s);
                break;
            }
            embedding.append(float(v.toDouble()));
        }
        m.embedding = std::move(embedding);
    }
    const std::optional<MemoryKind> parsedKind = fromRawValue<MemoryKind>(kind);
    if (!parsedKind)
        r.fail(u"key 'kind': unknown kind"_s);
    // Must come before the dereference of parsedKind, which an unknown kind leaves empty. A
    // half-read embedding is dropped here too.
    if (!r.ok())
        return std::nullopt;
    m.kind = *parsedKind;
    return m;
}

QJsonObject MemoryItem::toJson() const
{
    QJsonObject o {
        {u"id"_s, JsonUtil::uuidText(id)},
        {u"text"_s, text},
        {u"kind"_s, rawValue(kind)},
        {u"source"_s, source},
        {u"createdAt"_s, JsonUtil::dateValue(createdAt)},
        {u"useCount"_s, useCount},
        {u"confidence"_s, confidence},
        {u"pinned"_s, pinned},
    };
    // Absent optionals leave their key out instead of writing null.
    if (scopeFolderID)
        o.insert(u"scopeFolderID"_s, JsonUtil::uuidText(*scopeFolderID));
    if (lastUsedAt)
        o.insert(u"lastUsedAt"_s, JsonUtil::dateValue(*lastUsedAt));
    return o;
}

namespace MemoryCoding {

std::optional<QByteArray> encode(const QList<MemoryItem> &items)
{
    QByteArray out;
    // One allocation up front: growing a buffer of megabytes step by step remaps it again and
    // again, which stalls the other threads of the process (the GUI thread among them).
    qsizetype estimate = 2;
    // Three bytes cover any UTF-16 unit in UTF-8. A 100-character text from "manual" with 384
    // components reserves 256 + 300 + 18 + 6144 = 6718 bytes. Heavy escaping can exceed this; the
    // buffer then simply grows.
    for (const MemoryItem &item : items)
        estimate += 256 + item.text.size() * 3 + item.source.size() * 3
            + (item.embedding ? item.embedding->size() * 16 : 0);
    out.reserve(estimate);
    out.append('[');
    char digits[32];
    for (qsizetype i = 0; i < items.size(); ++i) {
        const MemoryItem &item = items.at(i);
        const QJsonObject object = item.toJson();
        // JSON has no NaN or infinity. One such number gives up the whole list, not just its
        // record.
        if (!JsonRecords::allNumbersFinite(object))
            return std::nullopt;
        QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
        if (i > 0)
            out.append(',');
        if (!item.embedding) {
            out.append(json);
            continue;
        }
        // Qt would write each float widened to a double, with twice the digits.
        json.chop(1);
        out.append(json);
        out.append(",\"embedding\":[");
        for (qsizetype k = 0; k < item.embedding->size(); ++k) {
            const float v = item.embedding->at(k);
            if (!std::isfinite(v))
                return std::nullopt;
            if (k > 0)
                out.append(',');
            // Gives the shortest text that reads back as the same float: 0.1f becomes "0.1", not
            // "0.10000000149011612". No terminating zero is written, so the length comes from the
            // returned pointer.
            const auto written = std::to_chars(digits, digits + sizeof digits, v);
            out.append(digits, written.ptr - digits);
        }
        out.append("]}");
    }
    out.append(']');
    return out;
}

std::optional<QList<MemoryItem>> decode(QByteArrayView json, const Clock &clock)
{
    return JsonRecords::decode<MemoryItem>(json, clock);
}

QByteArray exportDocument(const QList<MemoryItem> &items)
{
    QJsonArray array;
    // The pattern's 'Z' is literal text, so the conversion to UTC has to come first: 14:30 at
    // +02:00 is written as 12:30:00Z.
    for (const MemoryItem &item : items) {
        // QJsonObject keeps its keys sorted, as the document wants them.
        array.append(QJsonObject {
            {u"text"_s, item.text},
            {u"kind"_s, rawValue(item.kind)},
            {u"source"_s, item.source},
            {u"createdAt"_s,
                item.createdAt.toDateTime().toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s)},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

} // namespace MemoryCoding
