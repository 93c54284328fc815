#pragma once

#include "core/Clock.h"
#include "core/Timestamp.h"
#include "models/RawEnum.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

enum class MemoryKind { profile, memory, project };

template <> struct RawEnumTable<MemoryKind> {
    static constexpr std::array<RawEnumCase<MemoryKind>, 3> cases {{
        {MemoryKind::profile, u"profile", u"Profile"},
        {MemoryKind::memory, u"memory", u"Memory"},
        {MemoryKind::project, u"project", u"Project"},
    }};
};

using Embedding = QList<float>;

//! One remembered fact about the user.
struct MemoryItem {
    QUuid id = QUuid::createUuid();
    QString text;
    MemoryKind kind = MemoryKind::memory;
    std::optional<QUuid> scopeFolderID;
    QString source = QStringLiteral("manual");
    Timestamp createdAt;
    std::optional<Timestamp> lastUsedAt;
    int useCount = 0;
    double confidence = 1.0;
    bool pinned = false;
    std::optional<Embedding> embedding;

    bool operator==(const MemoryItem &) const = default;

    //! Tolerant: only `id` and `text` are required; a missing or null key takes its default
    //! (`createdAt` the moment of reading), a value of the wrong type fails the record.
    static std::optional<MemoryItem> fromJson(const QJsonObject &object, const Clock &clock);
    //! Without the embedding, which `encodeMemories` writes itself.
    QJsonObject toJson() const;
};

//! A learned fact waiting for the user's decision; never stored.
struct MemorySuggestion {
    QUuid id = QUuid::createUuid();
    QString text;
    QString source;

    bool operator==(const MemorySuggestion &) const = default;
};

namespace MemoryCoding {

//! The plaintext of the memory file: one compact JSON array. Embedding components are written
//! with the fewest digits that read back as the same 32-bit float. Nothing when a number is
//! not finite.
std::optional<QByteArray> encode(const QList<MemoryItem> &items);
std::optional<QList<MemoryItem>> decode(QByteArrayView json, const Clock &clock = Clock::system());

//! The plain export: pretty-printed, keys sorted, dates in ISO 8601 UTC to the second.
QByteArray exportDocument(const QList<MemoryItem> &items);

} // namespace MemoryCoding
