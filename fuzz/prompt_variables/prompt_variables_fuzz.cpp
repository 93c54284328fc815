// Prompt-template placeholders: what extract() finds is in the text, and fill() keeps its
// documented order (variables replaced one after another, a value holding a later variable's
// placeholder filled as well), checked against that rule written out plainly.
//
// Input: two seed bytes, then the template as UTF-8.

#include "FuzzInput.h"

#include "models/PromptVariables.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::Input input(data, size);
    fuzzinput::Random random(input.byte() | input.byte() << 8);
    const QString content = QString::fromUtf8(input.rest());

    const QList<PromptVariable> variables = PromptVariables::extract(content);
    QSet<QString> raws;
    for (const PromptVariable &variable : variables) {
        FUZZ_CHECK(variable.raw.startsWith(u'{') && variable.raw.endsWith(u'}'), "a braced raw");
        FUZZ_CHECK(content.contains(variable.raw), "a raw found in the text");
        FUZZ_CHECK(!raws.contains(variable.raw), "each raw once");
        raws.insert(variable.raw);
        PromptVariables::titleCase(variable.name);
    }

    // Some typed, some left empty, some holding another variable's placeholder.
    PromptVariableValues values;
    for (const PromptVariable &variable : variables) {
        switch (random.below(4)) {
        case 0:
            break;
        case 1:
            values.insert(variable.raw, QString());
            break;
        case 2:
            values.insert(variable.raw, QStringLiteral("v%1").arg(random.below(100)));
            break;
        default:
            values.insert(
                variable.raw, variables[qsizetype(random.below(size_t(variables.size())))].raw);
            break;
        }
    }

    QString expected = content;
    bool complete = true;
    for (const PromptVariable &variable : variables) {
        const QString typed = values.value(variable.raw);
        const QString value = typed.isEmpty() ? variable.defaultValue.value_or(QString()) : typed;
        FUZZ_CHECK(PromptVariables::effectiveValue(variable, values) == value, "effective value");
        expected.replace(variable.raw, value);
        complete = complete
            && (!typed.isEmpty() || !variable.defaultValue.value_or(QString()).isEmpty());
    }
    FUZZ_CHECK(PromptVariables::fill(content, values) == expected, "fill in order of first use");
    FUZZ_CHECK(PromptVariables::canInsert(content, values) == complete, "can insert");
    return 0;
}
