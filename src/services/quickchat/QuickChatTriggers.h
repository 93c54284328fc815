#pragma once

#include "models/ChatModels.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

//! What the quick-chat panel makes of a typed line: the three trigger words read from the
//! settings at each question, and the question that goes to the model.
namespace QuickChatTriggers {

struct Triggers {
    QString setting = QStringLiteral("/set");
    QString gpt = QStringLiteral("/gpt");
    QString prompt = QStringLiteral("/p");

    //! The stored words; a missing one is its default, a stored empty text stays empty.
    static Triggers fromSettings();
};

struct Outcome {
    enum class Kind {
        nothing, //!< a blank line: nothing happens
        openSettings, //!< the settings trigger: no question is sent
        ask, //!< `question` goes to the model
    };
    Kind kind = Kind::nothing;
    QString question;

    bool operator==(const Outcome &) const = default;
};

//! The saved prompt templates, read when the prompt trigger is used; nothing when they cannot
//! be read.
using TemplateSource = std::function<std::optional<QList<PromptTemplate>>()>;

//! `text` without spaces and tabs at either end (line breaks stay).
QString trimmed(const QString &text);

//! Reads `input` as the panel does. Triggers match case-sensitively and only when a blank
//! follows them; the prompt trigger expands the first template, in list order, whose name
//! begins the rest in any letter case.
Outcome interpret(const QString &input, const Triggers &triggers, const TemplateSource &templates);

//! The templates of "prompts.json" as stored, read straight from the file; nothing when it is
//! missing or does not decode.
std::optional<QList<PromptTemplate>> readPromptFile();

} // namespace QuickChatTriggers
