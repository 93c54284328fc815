#pragma once

#include "core/Timestamp.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

//! A stretch of a text in UTF-16 code units, as the canvas editor and the AI edit exchange it.
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;

    qsizetype end() const { return location + length; }
    bool operator==(const TextRange &) const = default;
};

enum class ArtifactKind { code, html, markdown };

namespace ArtifactKinds {
//! The stored name, also the word of titles and prompts: "code", "html" or "markdown".
QString name(ArtifactKind kind);
std::optional<ArtifactKind> fromName(const QString &name);
} // namespace ArtifactKinds

//! One revision of an artifact; `note` says why it exists ("generated", "manual edit",
//! "AI edit: …").
struct ArtifactVersion {
    QUuid id;
    QString content;
    Timestamp date;
    QString note;

    bool operator==(const ArtifactVersion &) const = default;

    static std::optional<ArtifactVersion> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

//! A long block taken from a reply, kept beside its conversation with every revision.
struct Artifact {
    QUuid id;
    QUuid conversationID;
    QString title;
    //! The lower-cased fence tag, or empty.
    QString language;
    ArtifactKind kind = ArtifactKind::code;
    //! Oldest first.
    QList<ArtifactVersion> versions;
    qint64 currentIndex = 0;

    bool operator==(const Artifact &) const = default;

    //! The version at `currentIndex`; an index out of range gives the last version.
    std::optional<ArtifactVersion> current() const;
    //! The extension an export proposes: by kind, else by language ("txt" without one).
    QString fileExtension() const;

    //! Every key is required.
    static std::optional<Artifact> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};
