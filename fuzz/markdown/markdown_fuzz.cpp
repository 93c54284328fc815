// The Markdown view given a text whole, and streamed in pieces chosen from the input (each
// setMarkdown extends the previous text, as a reply does): both end with the same blocks.
//
// Input: two seed bytes, piece-size byte, then the text as UTF-8.

#include "FuzzApplication.h"
#include "FuzzInput.h"

#include "views/widgets/markdown/MarkdownText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::ensureApplication();
    fuzzinput::Input input(data, size);
    fuzzinput::Random random(input.byte() | input.byte() << 8);
    const size_t maxPiece = 1 + input.byte() % 64;
    const QString text = QString::fromUtf8(input.rest());

    MarkdownText whole(text, 14, QColor());

    MarkdownText streamed(QString(), 14, QColor());
    fuzzinput::forEachPiece(size_t(text.size()), random, maxPiece, [&](size_t, size_t to) {
        // A reply grows by whole characters: never stop between the halves of a pair.
        if (to < size_t(text.size()) && text.at(qsizetype(to)).isLowSurrogate())
            return;
        streamed.setMarkdown(text.first(qsizetype(to)));
    });
    streamed.setMarkdown(text);

    FUZZ_CHECK(streamed.describe() == whole.describe(), "streamed and whole show the same blocks");
    FUZZ_CHECK(streamed.blockWidgets().size() == whole.blockWidgets().size(),
        "streamed and whole have the same block widgets");
    return 0;
}
