/*
 * Turns a typed line into nothing, a request for the settings, or a question for the model. The
 * line is trimmed once and then tested against the settings, plain and prompt triggers in that
 * order, so the first one wins if two words are equal. The template source is called only after
 * the prompt trigger has matched.
 */
#include "services/quickchat/QuickChatTriggers.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/SettingsKeys.h"
#include "models/JsonRecords.h"

using namespace Qt::StringLiterals;

namespace QuickChatTriggers {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

//! The rest of `text` after `trigger` and one space, or nothing when it does not begin so.
std::optional<QString> afterTrigger(const QString &text, const QString &trigger)
{
    const qsizetype length = trigger.size() + 1;
    // The size test comes first to keep at() in range. An empty trigger would need a leading
    // space, which trimmed input does not have.
    if (text.size() < length || !text.startsWith(trigger) || text.at(trigger.size()) != u' ')
        return std::nullopt;
    return text.mid(length);
}

QString expandPrompt(const QString &rest, const TemplateSource &templates)
{
    const std::optional<QList<PromptTemplate>> list = templates ? templates() : std::nullopt;
    if (!list)
        return rest;
    for (const PromptTemplate &t : *list) {
        // With a template "Fix" holding "Correct: ", the rest "fix teh" becomes "Correct: teh"; no
        // separator is added.
        if (rest.startsWith(t.name, Qt::CaseInsensitive))
            return t.content + trimmed(rest.mid(t.name.size()));
    }
    return rest;
}

} // namespace

Triggers Triggers::fromSettings()
{
    const UserDefaults &defaults = UserDefaults::standard();
    // Filled by position, and all three are QString, so swapped lines would still compile.
    return {defaults.stringValue(SettingsKeys::inlineSettingTrigger),
        defaults.stringValue(SettingsKeys::inlineGPTTrigger),
        defaults.stringValue(SettingsKeys::inlinePromptTrigger)};
}

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

Outcome interpret(const QString &input, const Triggers &triggers, const TemplateSource &templates)
{
    const QString q = trimmed(input);
    if (q.isEmpty())
        return {};
    // The bare word is enough here, while "/gpt" alone is asked as it stands.
    if (q == triggers.setting || afterTrigger(q, triggers.setting))
        return {Outcome::Kind::openSettings, {}};
    if (std::optional<QString> rest = afterTrigger(q, triggers.gpt))
        return {Outcome::Kind::ask, *rest};
    if (std::optional<QString> rest = afterTrigger(q, triggers.prompt))
        return {Outcome::Kind::ask, expandPrompt(*rest, templates)};
    return {Outcome::Kind::ask, q};
}

std::optional<QList<PromptTemplate>> readPromptFile()
{
    const std::optional<QByteArray> bytes = AtomicFile::read(AppPaths::dataFile(u"prompts.json"_s));
    if (!bytes)
        return std::nullopt;
    return JsonRecords::decode<PromptTemplate>(*bytes);
}

} // namespace QuickChatTriggers
