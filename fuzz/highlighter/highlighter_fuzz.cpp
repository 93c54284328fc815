// Code colouring: the text comes back unchanged, and its runs are sorted, inside the text,
// never empty or overlapping, with touching runs of one role merged.
//
// Input: language byte, then the code as UTF-8.

#include "FuzzInput.h"

#include "views/widgets/markdown/SyntaxHighlighter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Tags that switch on each comment syntax, and one no pass knows.
    static const char *const kLanguages[] = {"", "python", "cpp", "html", "sh", "javascript", "xml",
        "ruby", "sql", "Swift", "brainfuck"};
    fuzzinput::Input input(data, size);
    const QString language = QString::fromLatin1(kLanguages[input.byte() % std::size(kLanguages)]);
    const QString code = QString::fromUtf8(input.rest());

    const SyntaxHighlighter::HighlightedCode coloured
        = SyntaxHighlighter::highlight(code, language);
    FUZZ_CHECK(coloured.text == code, "the code is unchanged");
    qsizetype end = 0;
    for (qsizetype i = 0; i < coloured.runs.size(); ++i) {
        const SyntaxHighlighter::Run &run = coloured.runs[i];
        FUZZ_CHECK(run.length > 0, "no empty run");
        FUZZ_CHECK(run.start >= end, "runs sorted and apart");
        FUZZ_CHECK(run.start + run.length <= code.size(), "runs inside the code");
        if (i > 0 && run.start == end)
            FUZZ_CHECK(run.role != coloured.runs[i - 1].role, "touching runs of one role merged");
        end = run.start + run.length;
    }
    return 0;
}
