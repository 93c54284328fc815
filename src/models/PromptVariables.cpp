#include "models/PromptVariables.h"

#include "core/TextUtil.h"

#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace PromptVariables {

QList<PromptVariable> extract(const QString &text)
{
    // A name is anything but braces and the bar (line breaks included); a default anything but
    // braces, so further bars belong to it.
    static const QRegularExpression pattern(uR"(\{([^{}|]+)(\|([^{}]*))?\})"_s);
    QList<PromptVariable> variables;
    if (!pattern.isValid())
        return variables;
    QSet<QString> seen;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString raw = match.captured(0);
        if (seen.contains(raw))
            continue;
        seen.insert(raw);
        PromptVariable variable{raw, TextUtil::trimSpacesAndTabs(match.captured(1)), std::nullopt};
        if (match.hasCaptured(3))
            variable.defaultValue = match.captured(3);
        variables.append(variable);
    }
    return variables;
}

QString effectiveValue(const PromptVariable &variable, const PromptVariableValues &values)
{
    const QString typed = values.value(variable.raw);
    if (!typed.isEmpty())
        return typed;
    return variable.defaultValue.value_or(QString());
}

QString fill(const QString &content, const PromptVariableValues &values)
{
    QString text = content;
    for (const PromptVariable &variable : extract(content))
        text.replace(variable.raw, effectiveValue(variable, values));
    return text;
}

bool canInsert(const QString &content, const PromptVariableValues &values)
{
    const QList<PromptVariable> variables = extract(content);
    return std::all_of(variables.begin(), variables.end(), [&](const PromptVariable &variable) {
        return !values.value(variable.raw).isEmpty()
            || !variable.defaultValue.value_or(QString()).isEmpty();
    });
}

QString titleCase(const QString &name)
{
    QString result;
    result.reserve(name.size());
    const qsizetype size = name.size();
    qsizetype i = 0;
    while (i < size) {
        if (name.at(i).isSpace()) {
            result += name.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < size && !name.at(end).isSpace())
            ++end;
        // Whole-string case mapping: surrogate pairs and letters such as "ß" map correctly.
        const qsizetype first = name.at(i).isHighSurrogate() && i + 1 < end ? 2 : 1;
        result += name.mid(i, first).toUpper() + name.mid(i + first, end - i - first).toLower();
        i = end;
    }
    return result;
}

} // namespace PromptVariables
