#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

//! A fill-in placeholder of a prompt template, "{name}" or "{name|default}". Its identity is
//! `raw`: two placeholders that differ only in inner spacing are two variables.
struct PromptVariable {
    //! The whole placeholder as written, braces, bar and inner spaces included.
    QString raw;
    //! The text before the first bar, trimmed of spaces and tabs (not line breaks).
    QString name;
    //! The text after the first bar, untrimmed; absent without a bar, empty for "{name|}".
    std::optional<QString> defaultValue;

    bool operator==(const PromptVariable &) const = default;
};

//! Typed values of a fill form, keyed by each variable's `raw` text.
using PromptVariableValues = QHash<QString, QString>;

namespace PromptVariables {

//! The placeholders of `text`, each distinct `raw` once, in order of first occurrence.
QList<PromptVariable> extract(const QString &text);

//! What replaces `variable`: the typed value when not empty (blanks count as typed), else the
//! default when present (even empty), else the empty text.
QString effectiveValue(const PromptVariable &variable, const PromptVariableValues &values);

//! `content` with every placeholder replaced by its effective value. Variables are replaced one
//! after another in order of first occurrence, literally, so a value holding a later
//! variable's placeholder gets that filled as well, and so does a later placeholder that a
//! value forms with the text around it ("{{x}y}" with x empty gives "{y}", then y's value).
QString fill(const QString &content, const PromptVariableValues &values);

//! False while some variable has neither a typed value nor a non-empty default ("{x|}" must be
//! typed, although it would fill in as nothing).
bool canInsert(const QString &content, const PromptVariableValues &values);

//! A variable's label: the first letter of each word upper-case, the others lower-case; words
//! are separated by white space.
QString titleCase(const QString &name);

} // namespace PromptVariables
