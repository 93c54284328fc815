// A long paragraph streamed in, built a part at a time (GrowingParagraph), against the same text
// built whole: the same characters in the same formats, the same copied text, the same height,
// at every step checked.
//
// Input: a seed byte, a piece-size byte, a length byte, then one byte per token of the paragraph
// (the tokens repeat until the paragraph is long enough to be split where its lines wrap).

#include "FuzzApplication.h"
#include "FuzzInput.h"

#include "views/widgets/markdown/GrowingParagraph.h"
#include "views/widgets/markdown/MarkdownBlocks.h"
#include "views/widgets/markdown/RichTextView.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Every inline construct, closed and left open, and what sits next to them.
const char16_t *const kTokens[] = {
    u"plain",
    u"words",
    u"over many words",
    u"**bold words**",
    u"*em words*",
    u"_em words_",
    u"***both***",
    u"**open bold",
    u"*open em",
    u"_open",
    u"closing**",
    u"closing*",
    u"closing_",
    u"a*b*c",
    u"snake_case_name",
    u"2 * 3",
    u"`code span`",
    u"``code with ` tick``",
    u"`open code",
    u"[link](https://example.com/a)",
    u"[titled](https://example.com/t \"a title\")",
    u"[titled](https://example.com/t 'single title')",
    u"[titled](https://example.com/t (paren title))",
    u"[spaced]( https://example.com/s)",
    u"[pointy](<https://example.com/p q>)",
    u"[open link text",
    u"[note]",
    u"[text] (not a link)",
    u"[text](https://example.com/open",
    u"[text](https://example.com/u \"open title",
    u"[text](https://example.com/u 'open",
    u"[text](https://example.com/u (open",
    u"[**bold** link](https://example.com/b)",
    u"![alt text](https://example.com/i.png)",
    u"![alt](i.png \"image title\")",
    u"![open image",
    u"<https://example.com/auto>",
    u"<me@example.com>",
    u"<https://example.com/open",
    u"https://example.com/path",
    u"https://example.com/a_b*c",
    u"www.example.org",
    u"user@example.com",
    u"<span title='a b'>",
    u"<b>",
    u"</b>",
    u"<i class=\"open attr",
    u"a < b",
    u"x <= y",
    u"\\*not em\\*",
    u"\\[not link",
    u"\\`not code",
    u"&amp;",
    u"&copy;",
    u"&#123;",
    u"&am",
    u"~~struck~~",
    u"~one~",
    u"~~open strike",
    u"日本語のテキスト",
    u"emoji 😀",
    u"\"quoted\"",
    u"(paren)",
    u"end.",
    u"!",
    u"*",
    u"_",
    u"]",
    u"[",
    u"`",
    u"<",
    u")",
    u"\\",
};
// Input bytes pick tokens modulo this count, so adding or removing a token changes which one a
// byte picks, and saved inputs then give other paragraphs.
constexpr size_t kTokenCount = sizeof(kTokens) / sizeof(kTokens[0]);

// Reads the application font, so ensureApplication() has to run first. Both views get the same
// theme, which leaves the way the document was built as the one source of differing formats.
MarkdownTheme theme()
{
    MarkdownTheme theme;
    theme.textColor = Qt::black;
    theme.mutedColor = Qt::gray;
    theme.linkColor = Qt::blue;
    theme.ruleColor = Qt::lightGray;
    theme.codeBackground = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.18f);
    theme.bodyFont = MarkdownTheme::fontOfSize(QGuiApplication::font(), 14);
    theme.monoFont = QFont(u"monospace"_s);
    // Taken from QFontInfo, which gives the size of the font really matched and not the one asked
    // for; bodyFont must be set before this.
    theme.emPixels = QFontInfo(theme.bodyFont).pixelSize();
    return theme;
}

// Builds one line of Markdown of at least `length` UTF-16 units; the last token may run past that.
// Spacing is drawn afresh for each token, so a repeated cycle of choices still gives different
// neighbours.
QString paragraphOf(fuzzinput::Input &input, fuzzinput::Random &random, size_t length)
{
    std::vector<uint8_t> choices;
    // A zero byte counts as a choice only while more input follows. Bytes 5, 0, 7 give three
    // choices; bytes 5, 0 give just the 5. The loop relies on byte() giving 0 once the input is
    // spent.
    for (uint8_t b = input.byte(); b || !input.rest().isEmpty(); b = input.byte())
        choices.push_back(b);
    // With no choices the modulo below would divide by zero; choice 0 stands for the first token.
    if (choices.empty())
        choices.push_back(0);
    // A plain word comes first so that a token such as a lone * cannot open the text as a list
    // item; buildWhole() accepts a single block only.
    QString text = u"Start"_s;
    for (size_t i = 0; size_t(text.size()) < length; ++i) {
        const uint8_t choice = choices[i % choices.size()];
        // Mostly a space between tokens; sometimes none, so that they touch.
        text += random.below(8) == 0 ? QString() : u" "_s;
        // The second draw happens only for choice 255. One that misses falls through to the token
        // table like any other byte. The run is 2001 to 2060 letters long.
        if (choice == 255 && random.below(4) == 0)
            text += QString(2001 + int(random.below(60)), u'w'); // wraps anywhere once it comes
        else
            text += QString::fromUtf16(kTokens[choice % kTokenCount]);
    }
    return text;
}

// Parses the whole text at once, giving the reference the streamed view is held against. Returns
// null unless the text reads as exactly one block with one segment; otherwise the caller owns the
// document.
std::unique_ptr<QTextDocument> buildWhole(const QString &text, const MarkdownTheme &theme)
{
    std::vector<MarkdownBlock> blocks = MarkdownBlocks::parse(text, theme);
    if (blocks.size() != 1 || blocks.front().segments.size() != 1)
        return nullptr;
    return std::move(blocks.front().segments.front().document);
}

// The text in runs of one format each, as drawn.
std::vector<std::pair<QString, QTextCharFormat>> runsOf(const QTextDocument &document)
{
    // Neighbouring fragments of equal format are joined, so the result depends on the characters
    // and formats and not on where a document happens to divide its fragments.
    std::vector<std::pair<QString, QTextCharFormat>> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // The separator keeps text divided over two blocks from comparing equal to the same text
        // in one.
        if (block != document.begin())
            runs.emplace_back(u"\u2029"_s, QTextCharFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!runs.empty() && runs.back().second == fragment.charFormat())
                runs.back().first += fragment.text();
            else
                runs.emplace_back(fragment.text(), fragment.charFormat());
        }
    }
    return runs;
}

// Clears the selection again because the streamed view stays in use and should not carry it into
// the next step.
QString copied(RichTextView &view)
{
    view.selectAll();
    const QString text = view.selectedText();
    view.clearSelection();
    return text;
}

// Holds the streamed view against a fresh one built from the same text, in the order position,
// copied text, height and, if `formats` is set, the document itself. Details of most mismatches go
// to stderr before the check that fails on them.
void compare(RichTextView &streamed, const QString &text, const MarkdownTheme &theme, int width,
    bool formats)
{
    RichTextView whole;
    whole.setDocument(buildWhole(text, theme), theme);
    whole.resize(width, 100);
    // The last character drawn where the whole draws it: a line that wraps elsewhere, or is
    // taller, moves it. Checked first: the copied text and the document join the parts.
    whole.heightForWidth(width);
    // characterCount() includes the final block separator: "abc" counts 4, so its last character
    // is at 2. An empty document gives -1 and skips the position check.
    const int lastWhole = whole.document()->characterCount() - 2;
    if (lastWhole >= 0) {
        // Each block break takes up a character position, so the same character lies further on in
        // a view with more blocks. With lastWhole 2999 and counts of 3 and 1, the streamed
        // position is 3001.
        const int lastStreamed
            = lastWhole + streamed.blocksLaidOutApart() - whole.blocksLaidOutApart();
        const QRectF drawn = streamed.characterRect(lastStreamed);
        const QRectF drawnWhole = whole.characterRect(lastWhole);
        if (drawn != drawnWhole)
            std::fprintf(stderr, "last character at %g,%g / %g,%g\n", drawn.x(), drawn.y(),
                drawnWhole.x(), drawnWhole.y());
        FUZZ_CHECK(drawn == drawnWhole, "the last character where the whole draws it");
    }
    const QString copiedStreamed = copied(streamed), copiedWhole = copied(whole);
    if (copiedStreamed != copiedWhole) {
        // PARAGRAPH_DUMP names a file that receives the full Markdown text, overwriting what was
        // there; stderr shows excerpts only.
        if (const QByteArray path = qgetenv("PARAGRAPH_DUMP"); !path.isEmpty()) {
            if (FILE *f = std::fopen(path.constData(), "wb")) {
                std::fputs(text.toUtf8().constData(), f);
                std::fclose(f);
            }
        }
        // Ends at the first differing character, or at the shorter length when one text begins
        // with the other.
        qsizetype i = 0;
        while (i < copiedStreamed.size() && i < copiedWhole.size()
            && copiedStreamed[i] == copiedWhole[i])
            ++i;
        // The index counts copied characters, while `text` still has its Markdown marks, so the
        // source excerpt is wider and only roughly placed. For i = 500 it covers 300 to 599, and
        // the copied excerpts 440 to 559.
        std::fprintf(stderr, "text: %s\nstreamed: %s\nwhole:    %s\n",
            text.mid(std::max<qsizetype>(0, i - 200), 300).toStdString().c_str(),
            copiedStreamed.mid(std::max<qsizetype>(0, i - 60), 120).toStdString().c_str(),
            copiedWhole.mid(std::max<qsizetype>(0, i - 60), 120).toStdString().c_str());
    }
    FUZZ_CHECK(copiedStreamed == copiedWhole, "the same text is copied");
    if (streamed.heightForWidth(width) != whole.heightForWidth(width)) {
        if (const QByteArray path = qgetenv("PARAGRAPH_DUMP"); !path.isEmpty()) {
            if (FILE *f = std::fopen(path.constData(), "wb")) {
                std::fputs(text.toUtf8().constData(), f);
                std::fclose(f);
            }
        }
    }
    if (streamed.heightForWidth(width) != whole.heightForWidth(width))
        std::fprintf(stderr, "height %d / %d at %lld characters\n", streamed.heightForWidth(width),
            whole.heightForWidth(width), static_cast<long long>(text.size()));
    FUZZ_CHECK(streamed.heightForWidth(width) == whole.heightForWidth(width), "the same height");
    // Without `formats` the function ends before streamed.document() is called, as that call
    // changes the view being tested.
    if (!formats)
        return;
    // The way out joins the parts: from here on the paragraph is one block again.
    const QTextDocument &a = *streamed.document();
    const QTextDocument &b = *whole.document();
    FUZZ_CHECK(a.blockCount() == 1, "the document leaves whole");
    if (a.begin().blockFormat() != b.begin().blockFormat()) {
        // The maps are held in locals because properties() returns by value, and begin() and end()
        // must come from the same map.
        const auto pa = a.begin().blockFormat().properties(),
                   pb = b.begin().blockFormat().properties();
        // This loop prints properties that differ or that only the streamed side has, the latter
        // with an empty right side; the next loop finds those only the whole side has.
        for (auto it = pa.begin(); it != pa.end(); ++it)
            if (pb.value(it.key()) != it.value())
                std::fprintf(stderr, "block property %d: %s / %s\n", it.key(),
                    it.value().toString().toStdString().c_str(),
                    pb.value(it.key()).toString().toStdString().c_str());
        for (auto it = pb.begin(); it != pb.end(); ++it)
            if (!pa.contains(it.key()))
                std::fprintf(stderr, "block property %d only whole\n", it.key());
    }
    FUZZ_CHECK(a.begin().blockFormat() == b.begin().blockFormat(), "the same paragraph format");
    FUZZ_CHECK(
        a.defaultTextOption().wrapMode() == b.defaultTextOption().wrapMode(), "the same wrapping");
    const auto ra = runsOf(a), rb = runsOf(b);
    if (ra != rb) {
        // Where they part, for whoever mends it.
        size_t i = 0;
        while (i < ra.size() && i < rb.size() && ra[i] == rb[i])
            ++i;
        // Prints the run before the first difference, the differing one and the next: runs 4 to 6
        // for i = 5, or 0 and 1 for i = 0. The number after the bar counts format properties, so
        // runs with equal counts may still differ in values.
        const auto show = [](const auto &runs, size_t i) {
            QString out;
            for (size_t j = i > 0 ? i - 1 : 0; j < runs.size() && j <= i + 1; ++j)
                out += u"[%1|%2] "_s.arg(runs[j].first.left(120))
                           .arg(runs[j].second.properties().size());
            return out.toStdString();
        };
        std::fprintf(
            stderr, "streamed: %s\nwhole:    %s\n", show(ra, i).c_str(), show(rb, i).c_str());
    }
    FUZZ_CHECK(ra == rb, "the same characters in the same formats");
    // Measured again because taking the document joined the parts, and the joined block must come
    // out as tall as they did.
    FUZZ_CHECK(streamed.heightForWidth(width) == whole.heightForWidth(width),
        "the same height when whole");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::ensureApplication();
    fuzzinput::Input input(data, size);
    // The reads are separate statements because their order is the input format. The same
    // generator then serves paragraphOf() and the piece sizes, so an added draw changes every
    // later one.
    fuzzinput::Random random(input.byte());
    const size_t maxPiece = 1 + input.byte() % 96;
    // Gives 2500 to 6580 characters: 2500 + 255 * 16 at most.
    const size_t length = 2500 + size_t(input.byte()) * 16;
    const QString text = paragraphOf(input, random, length);
    // The :: is needed, since the new variable already hides the function inside its own
    // initializer.
    const MarkdownTheme theme = ::theme();
    constexpr int kWidth = 420;

    RichTextView view;
    view.resize(kWidth, 100);
    std::unique_ptr<GrowingParagraph> growing;
    qsizetype shown = 0;
    int step = 0;
    fuzzinput::forEachPiece(size_t(text.size()), random, maxPiece, [&](size_t, size_t to) {
        // A skipped piece loses nothing, as each update takes the text from its start. The size
        // test also keeps at() in range on the last piece.
        if (to < size_t(text.size()) && text.at(qsizetype(to)).isLowSurrogate())
            return;
        const QString now = text.first(qsizetype(to));
        // The first step, and any step grow() declines, shows the text built whole and starts a
        // new GrowingParagraph, since the old one followed a document that has been replaced.
        if (!growing || !growing->grow(now, shown, theme, view)) {
            std::unique_ptr<QTextDocument> whole = buildWhole(now, theme);
            FUZZ_CHECK(whole != nullptr, "the text reads as one paragraph");
            view.setDocument(std::move(whole), theme);
            growing = std::make_unique<GrowingParagraph>(0);
        }
        // Set after grow(), which needs the length shown before this update.
        shown = now.size();
        view.heightForWidth(kWidth); // laid out, as shown: the next update may split it
        static const bool everyStep = qEnvironmentVariableIsSet("PARAGRAPH_EVERY_STEP");
        static const bool heights = qEnvironmentVariableIsSet("PARAGRAPH_HEIGHTS");
        // By default every eighth step is compared, and every 64th also by format: steps 8 to 56
        // without, step 64 with. PARAGRAPH_EVERY_STEP compares everything at each step;
        // PARAGRAPH_HEIGHTS alone compares each step but leaves formats out. ++step stands first
        // so that it always counts.
        if (++step % 8 == 0 || everyStep || heights)
            compare(view, now, theme, kWidth, (step % 64 == 0 && !heights) || everyStep);
    });
    // The finished text gets the full comparison whatever step the loop ended on.
    compare(view, text, theme, kWidth, true);
    return 0;
}
