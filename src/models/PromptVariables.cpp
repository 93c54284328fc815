#include "models/PromptVariables.h"

#include "core/TextUtil.h"

#include <QRegularExpression>
#include <QSet>

#include <functional>

using namespace Qt::StringLiterals;

namespace PromptVariables {

namespace {

const QRegularExpression &placeholderPattern()
{
    // A name is anything but braces and the bar (line breaks included); a default anything but
    // braces, so further bars belong to it.
    static const QRegularExpression pattern(uR"(\{([^{}|]+)(\|([^{}]*))?\})"_s);
    return pattern;
}

} // namespace

QList<PromptVariable> extract(const QString &text)
{
    QList<PromptVariable> variables;
    if (!placeholderPattern().isValid())
        return variables;
    QSet<QString> seen;
    auto matches = placeholderPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString raw = match.captured(0);
        if (seen.contains(raw))
            continue;
        seen.insert(raw);
        PromptVariable variable {raw, TextUtil::trimSpacesAndTabs(match.captured(1)), std::nullopt};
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
    // One pass over the text, with the same result as replacing the variables one after
    // another: a value is itself filled, once, with the variables that come after its own.
    const QList<PromptVariable> variables = extract(content);
    QHash<QString, qsizetype> order;
    order.reserve(variables.size());
    for (qsizetype i = 0; i < variables.size(); ++i)
        order.insert(variables.at(i).raw, i);
    QList<std::optional<QString>> filled(variables.size());

    std::function<QString(const QString &, qsizetype)> substitute;
    const auto filledValue = [&](qsizetype i) -> const QString & {
        if (!filled.at(i))
            filled[i] = substitute(effectiveValue(variables.at(i), values), i);
        return *filled.at(i);
    };
    substitute = [&](const QString &text, qsizetype after) {
        if (!text.contains(u'{'))
            return text;
        QString out;
        out.reserve(text.size());
        qsizetype done = 0;
        auto matches = placeholderPattern().globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const qsizetype i = order.value(match.captured(0), -1);
            if (i <= after)
                continue;
            out += QStringView(text).mid(done, match.capturedStart(0) - done);
            out += filledValue(i);
            done = match.capturedEnd(0);
        }
        out += QStringView(text).mid(done);
        return out;
    };
    return substitute(content, -1);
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
