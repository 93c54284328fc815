#pragma once

#include "models/ArtifactModels.h"

#include <QList>
#include <QString>

#include <optional>

//! The text rules of artifacts, pure: what a finished reply yields for capture, the title of a
//! new artifact, and the prompt and answer of an AI edit.
namespace ArtifactText {

//! One piece of a reply worth keeping.
struct Piece {
    QString content;
    QString language;
    ArtifactKind kind = ArtifactKind::code;

    bool operator==(const Piece &) const = default;
};

//! The long fenced blocks of `reply` in order; when none qualifies, the whole reply as one
//! Markdown piece if it is a long structured document; else nothing.
QList<Piece> capturedPieces(const QString &reply);

//! A Markdown piece's first "# " heading, else the first 30 characters of `fallback`, " — " and
//! the language (the kind's name without one).
QString title(
    const QString &content, const QString &language, ArtifactKind kind, const QString &fallback);

//! The request of an AI edit of `passage` within `document`; `selectionEdit` names the passage
//! as a selection and adds the start of the document as context.
QString editPrompt(const Artifact &artifact, const QString &document, const QString &passage,
    bool selectionEdit, const QString &instruction);

//! The model's answer without surrounding space and without a fence around it (and its tag
//! line); nothing when no text remains.
std::optional<QString> cleanedAnswer(const QString &answer);

//! The version note of an AI edit.
QString editNote(const QString &instruction);

} // namespace ArtifactText
