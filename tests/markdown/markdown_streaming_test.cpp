// A reply streaming in: each new text extends the previous one, and only the unfinished tail is
// parsed again.

#include "TestSupport.h"

#include "views/widgets/markdown/CodeBlockView.h"
#include "views/widgets/markdown/MarkdownText.h"
#include "views/widgets/markdown/RichTextView.h"

#include <QRandomGenerator>

#include <map>

namespace {

// Sets `text` into `view` a `piece` of characters more at a time, laying it out 640 wide after
// each, as the message list does.
void streamIn(MarkdownText &view, const QString &text, qsizetype piece)
{
    for (qsizetype at = 0; at < text.size();) {
        at = std::min(text.size(), at + piece);
        view.setMarkdown(text.first(at));
        view.resize(640, view.heightForWidth(640));
    }
}

// Sets `text` into `view` in random pieces of fewer than `most` characters, laid out 640 wide
// after each, and calls `step(at, parsed)` after each update with where the text ends and the
// characters that update parsed. Stops at the first fatal failure.
template <typename Step>
void streamRandomly(MarkdownText &view, const QString &text, quint32 seed, int most, Step step)
{
    QRandomGenerator random(seed);
    for (qsizetype at = 0; at < text.size();) {
        at = std::min(text.size(), at + random.bounded(1, most));
        const qint64 before = MarkdownBlocks::parseWork().characters;
        view.setMarkdown(text.first(at));
        const qint64 parsed = MarkdownBlocks::parseWork().characters - before;
        view.resize(640, view.heightForWidth(640));
        step(at, parsed);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

const char16_t kReply[] = uR"(# Plan

Here is a **short** plan with `inline code` and a [link](https://example.com).
It continues on a second line.

## Steps

1. Install the tools
2. Build the project:

   ```sh
   make build-test JOBS=3
   ```

3. Run the tests
   - unit tests
   - screenshots

- [x] parsed
- [ ] shipped

> A quote that
> spans two lines.
>
> > and nests

| Name | Value |
|:-----|------:|
| one  | 1     |
| two  | 2     |

---

```python
def main():
    # entry point
    return 42
```

Text between code blocks.

```js
const x = "// not a comment?";
```

Closing words with ~~struck~~ text and an image ![alt](https://example.com/i.png).
)";

// Lines whose meaning depends on characters that arrive later on the same line.
const char16_t kTricky[] = uR"(Hello
***x

Para
#x
# real heading

Title
---

| a | b |
|---|---|
| 1 | 2 |

- a

  b
- c

> q
lazy

1. one
2) two

<div>
html *block*
</div>

```
code
```
after
    indented
)";

// Brackets before "]:" in code are no link reference definitions.
const char16_t kSubscripts[] = uR"(Loop over the items:

```python
for x in d["items"]:
    total[x]: int = 0
```

Then report the totals.

- one
- two
)";

// The usual shape of a table in a reply: a line that introduces it, right above it.
const char16_t kIntroducedTables[] = uR"(# Comparison

Here is the comparison:
| Name | Value |
|------|------:|
| one  | 1     |
| two  | 2     |

Two lines, then
a second table:
| a | b |
|---|---|
| x | y |

Closing words.
)";

const char16_t kLateDefinition[] = uR"(See [the docs][d] first.

More text.

- item [d]

[d]: https://docs.example.org
)";

// A table with what can go wrong in a row: alignments, inline formats, escaped pipes and pipes
// in code, short and long rows, and a line right after it that ends it.
QString tableRows(int first, int count)
{
    QString out;
    for (int r = first; r < first + count; ++r) {
        switch (r % 5) {
        case 0:
            out += u"| `opt_%1` | **%1** | plain words %1 |\n"_s.arg(r);
            break;
        case 1:
            out += u"| a \\| b | [link](https://example.com/%1) | `x | y` |\n"_s.arg(r);
            break;
        case 2:
            out += u"| only one |\n"_s;
            break;
        case 3:
            out += u"| 1 | 2 | 3 | 4 | 5 |\n"_s;
            break;
        default:
            out += u"%1 | _no edge pipes_ | ~~old~~ ![img](https://example.com/i.png)\n"_s.arg(r);
        }
    }
    return out;
}

const QString kTableHead = u"| Name | Value | Notes |\n|:-----|------:|:-----:|\n"_s;

QString fresh(const QString &text)
{
    MarkdownText view(text, 14, Qt::black);
    return view.describe();
}

struct Chunking {
    const char *name;
    // The length of the next piece.
    std::function<qsizetype(qsizetype at, const QString &text, QRandomGenerator &random)> next;
};

const Chunking kChunkings[] = {
    {"char_by_char", [](qsizetype, const QString &, QRandomGenerator &) { return qsizetype(1); }},
    {"three_chars", [](qsizetype, const QString &, QRandomGenerator &) { return qsizetype(3); }},
    {"line_by_line",
        [](qsizetype at, const QString &text, QRandomGenerator &) {
            const qsizetype end = text.indexOf(u'\n', at);
            return end < 0 ? text.size() - at : end - at + 1;
        }},
    {"random_pieces",
        [](qsizetype, const QString &, QRandomGenerator &random) {
            return qsizetype(random.bounded(1, 24));
        }},
};

struct Text {
    const char *name;
    QString markdown;
    // Finished blocks keep even their documents: nothing before the tail is parsed again. A
    // link reference definition can change links anywhere, so such a text is parsed whole.
    bool tailOnly = true;
};

std::vector<Text> texts()
{
    const QString reply = QString::fromUtf16(kReply);
    return {
        {"reply", reply},
        {"reply_with_crlf", QString(reply).replace(u"\n"_s, u"\r\n"_s)},
        {"tricky_lines", QString::fromUtf16(kTricky)},
        {"code_with_subscripts", QString::fromUtf16(kSubscripts)},
        {"tables_right_below_a_line", QString::fromUtf16(kIntroducedTables)},
        {"late_reference_definition", QString::fromUtf16(kLateDefinition), false},
        {"table_streaming_in", kTableHead + tableRows(0, 12) + u"# After\nDone.\n"_s},
        {"table_below_a_line_crlf",
            QString(u"Here it is:\n"_s + kTableHead + tableRows(0, 8) + u"\nDone."_s)
                .replace(u"\n"_s, u"\r\n"_s)},
    };
}

void PrintTo(const Text &t, std::ostream *os)
{
    *os << t.name;
}
void PrintTo(const Chunking &c, std::ostream *os)
{
    *os << c.name;
}

class Streaming : public ::testing::TestWithParam<std::tuple<Text, Chunking>> { };

TEST_P(Streaming, KeepsFinishedBlocksAndMatchesAFullRender)
{
    const auto &[text, chunking] = GetParam();
    QRandomGenerator random(7);
    MarkdownText view(QString(), 14, Qt::black);
    // Block index -> its widget and document, once two later blocks exist.
    std::map<qsizetype, std::pair<QWidget *, QTextDocument *>> finished;
    qsizetype steps = 0;
    for (qsizetype at = 0; at < text.markdown.size();) {
        at = std::min(text.markdown.size(), at + chunking.next(at, text.markdown, random));
        const QString prefix = text.markdown.first(at);
        view.setMarkdown(prefix);
        ++steps;

        const QList<QWidget *> blocks = view.blockWidgets();
        for (qsizetype i = 0; i + 2 < blocks.size(); ++i) {
            const auto *rich = qobject_cast<RichTextView *>(blocks[i]);
            QTextDocument *document = rich ? rich->document() : nullptr;
            const auto known = finished.find(i);
            if (known == finished.end()) {
                finished.emplace(i, std::pair(blocks[i], document));
                continue;
            }
            ASSERT_EQ(known->second.first, blocks[i])
                << "finished block " << i << " was replaced at " << at << " characters";
            if (text.tailOnly) {
                ASSERT_EQ(known->second.second, document)
                    << "finished block " << i << " was parsed again at " << at << " characters";
            }
        }
        // Every intermediate state is what a full render of that text shows.
        ASSERT_EQ(view.describe(), fresh(prefix)) << "after " << at << " characters";
    }
    MarkdownText whole(text.markdown, 14, Qt::black);
    EXPECT_GT(steps, 3);
    EXPECT_GE(qsizetype(finished.size()) + 2, whole.blockWidgets().size());
    EXPECT_EQ(view.describe(), whole.describe());
    EXPECT_EQ(view.heightForWidth(640), whole.heightForWidth(640));
}

INSTANTIATE_TEST_SUITE_P(MarkdownText, Streaming,
    ::testing::Combine(::testing::ValuesIn(texts()), ::testing::ValuesIn(kChunkings)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// A long table streaming in keeps the rows it has: each update parses and builds only what
// came after them (and the row still arriving), and shows what a full render shows.
TEST(MarkdownTextStreaming, ALongTableGrowsByItsNewRowsOnly)
{
    const struct {
        const char *name;
        QString text;
        int maxPiece;
    } cases[] = {
        {"table_first", kTableHead + tableRows(0, 150) + u"\nDone."_s, 40},
        {"below_a_paragraph_crlf",
            QString(u"Intro.\n\nHere:\n"_s + kTableHead + tableRows(0, 150) + u"> quote\n"_s)
                .replace(u"\n"_s, u"\r\n"_s),
            40},
        {"long_word_in_a_row",
            kTableHead + tableRows(0, 20) + u"| "_s + QString(2500, u'w') + u" | x |\n"_s
                + tableRows(20, 20),
            300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QRandomGenerator random(11);
        MarkdownText view(QString(), 14, Qt::black);
        const QString &text = c.text;
        qint64 characters = 0;
        qint64 rows = 0;
        qsizetype steps = 0;
        qsizetype longestLine = 0;
        for (const QString &line : text.split(u'\n'))
            longestLine = std::max(longestLine, line.size() + 1);
        for (qsizetype at = 0; at < text.size();) {
            at = std::min(text.size(), at + random.bounded(1, c.maxPiece));
            const QString prefix = text.first(at);
            const MarkdownBlocks::ParseWork before = MarkdownBlocks::parseWork();
            view.setMarkdown(prefix);
            const MarkdownBlocks::ParseWork after = MarkdownBlocks::parseWork();
            characters += after.characters - before.characters;
            rows += after.tableRows - before.tableRows;
            ++steps;
            if (steps % 7 == 0 || at == text.size()) {
                MarkdownText whole(prefix, 14, Qt::black);
                ASSERT_EQ(view.describe(), whole.describe()) << "after " << at << " characters";
                ASSERT_EQ(view.heightForWidth(640), whole.heightForWidth(640))
                    << "after " << at << " characters";
            }
        }
        const qsizetype lines = text.count(u'\n') + 1;
        // Each update parses the header and delimiter rows again, and the row still arriving.
        EXPECT_LE(characters, text.size() + steps * (kTableHead.size() + 2 * longestLine))
            << steps << " updates";
        EXPECT_LE(rows, lines + steps) << steps << " updates";
    }
}

// The text before a change is found in stretches: a change just before, at and after a
// stretch's edge, far into a long text, shows as a full render of the changed text does.
TEST(MarkdownTextStreaming, AChangeFarIntoALongTextIsFound)
{
    QString before;
    for (int i = 0; before.size() < 12000; ++i)
        before += u"Paragraph %1 has some words.\n\n"_s.arg(i, 4, 10, QChar(u'0'));
    for (const qsizetype at : {4095, 4096, 4097, 8191, 8192, 11000}) {
        QString after = before;
        after[at] = after[at] == u'x' ? u'y' : u'x';
        MarkdownText view(before, 14, Qt::black);
        view.setMarkdown(after);
        EXPECT_EQ(view.describe(), fresh(after)) << "changed at " << at;
    }
}

// A long paragraph streaming in whose text changes further up (a line break, a definition)
// is read again from the change, as a full render of the changed text reads it.
TEST(MarkdownTextStreaming, AChangeInsideALongParagraphStreamingInIsReadAgain)
{
    const QString text = u"words and **bold** ones "_s.repeated(300);
    const struct {
        const char *name;
        qsizetype at;
        QString inserted;
    } cases[] = {
        {"blank_line_far_up", 3000, u"\n\n"_s},
        {"blank_line_near_the_end", text.size() - 20, u"\n\n"_s},
        {"line_break_near_the_end", text.size() - 3, u"\n"_s},
        {"definition_near_the_end", text.size() - 60, u"\n\n[words]: https://example.com\n\n"_s},
    };
    for (const auto &c : cases) {
        MarkdownText view(QString(), 14, Qt::black);
        view.show();
        streamIn(view, text, 40);
        const QString changed = text.first(c.at) + c.inserted + text.sliced(c.at);
        view.setMarkdown(changed);
        EXPECT_EQ(view.describe(), fresh(changed)) << c.name;
        // And it streams on.
        view.setMarkdown(changed + u"more words"_s);
        EXPECT_EQ(view.describe(), fresh(changed + u"more words"_s)) << c.name;
    }
}

TEST(MarkdownTextStreaming, FindsWhatMayBeALinkReferenceDefinition)
{
    const struct {
        const char *name;
        const char16_t *text;
        bool found;
    } cases[] = {
        {"definition", u"text\n\n[a]: https://x.org", true},
        {"indented_in_a_quote", u"> [a]: /x", true},
        {"in_a_list_item", u"- [a]: /x", true},
        {"label_over_two_lines", u"[a\nb]: /x", true},
        {"label_over_two_crlf_lines", u"[a\r\nb]: /x", true},
        {"subscript_in_code", u"for x in d[\"k\"]:\n    pass", false},
        {"link_then_colon", u"see [this](x): it", false},
        {"no_brackets", u"key: value", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MarkdownBlocks::mayHoldReferenceDefinition(QString::fromUtf16(c.text)), c.found)
            << c.name;
}

TEST(MarkdownTextStreaming, CodeBlockStreamingInKeepsItsView)
{
    MarkdownText view(u"Intro.\n\n```python\n"_s, 14, Qt::black);
    CodeBlockView *code = view.codeBlocks().value(0);
    ASSERT_NE(code, nullptr);
    code->copy();
    QString text = view.content();
    for (const QString &line : {u"import os\n"_s, u"print(os.name)\n"_s, u"x = 1\n"_s}) {
        text += line;
        view.setMarkdown(text);
        ASSERT_EQ(view.codeBlocks().value(0), code);
    }
    EXPECT_EQ(code->code(), u"import os\nprint(os.name)\nx = 1"_s);
    EXPECT_TRUE(code->copied()) << "the confirmation survives new code arriving";
    view.setMarkdown(text + u"```\n\nDone."_s);
    EXPECT_EQ(view.codeBlocks().value(0), code);
}

TEST(MarkdownTextStreaming, AnEditedTextKeepsTheBlocksBeforeTheChange)
{
    const QString before = u"# Title\n\nFirst paragraph.\n\nSecond paragraph.\n\nThird.\n"_s;
    const QString after = u"# Title\n\nFirst paragraph.\n\nSecond, changed.\n\n- new list\n"_s;
    MarkdownText view(before, 14, Qt::black);
    const QList<QWidget *> old = view.blockWidgets();
    view.setMarkdown(after);
    const QList<QWidget *> now = view.blockWidgets();
    ASSERT_EQ(now.size(), 4);
    EXPECT_EQ(now[0], old[0]);
    EXPECT_EQ(now[1], old[1]);
    EXPECT_EQ(view.describe(), fresh(after));

    view.setMarkdown(QString());
    EXPECT_TRUE(view.blockWidgets().isEmpty());
    EXPECT_EQ(view.heightForWidth(500), 0);
}

// A long reply shown at once is built and laid out on several threads; streamed in, each update
// is built on the GUI thread alone. Both show the same, at each width, with no Qt warning (a
// document used from the wrong thread warns).
TEST(MarkdownTextStreaming, ALongTextShownAtOnceIsWhatItShowsStreamedIn)
{
    QString text;
    for (int section = 0; text.size() < 60000; ++section) {
        text += u"## Part %1\n\nThe handler below is **cached** and `fast`.\n\n```cpp\n"_s.arg(
            section);
        for (int line = 0; line < 10; ++line)
            text += u"int value%1 = compute(\"key\", %2); // note\n"_s.arg(line).arg(section);
        text += u"```\n\n"_s + kTableHead + tableRows(section, 6) + u"\n"_s;
        if (section % 5 == 0)
            text += u"- a step with code:\n\n  ```sh\n  make %1\n  ```\n- the next\n\n"_s.arg(
                section);
        if (section % 7 == 0)
            text += u"> quoted\n> ```\n> code in a quote\n> ```\n\n"_s;
        if (section % 4 == 3) { // past a thousand characters: laid out in steps
            text += kTableHead + tableRows(100, 60) + u"\n"_s;
            for (int item = 0; item < (section < 8 ? 600 : 80); ++item)
                text += u"- item %1 of a long list\n"_s.arg(item);
            text += u"\n"_s;
        }
    }
    // Shown while it streams in, as in a chat: each update places only the blocks it changed.
    MarkdownText streamed(QString(), 14, Qt::black);
    streamed.resize(640, 100);
    streamed.show();
    streamIn(streamed, text, 700);
    MarkdownText whole(text, 14, Qt::black);
    ASSERT_GT(whole.codeBlocks().size(), 25);
    EXPECT_EQ(whole.describe(), streamed.describe());
    whole.show();
    for (const int width : {640, 380, 900}) {
        EXPECT_EQ(whole.heightForWidth(width), streamed.heightForWidth(width)) << width;
        whole.resize(width, whole.heightForWidth(width));
        streamed.resize(width, streamed.heightForWidth(width));
        const QList<QWidget *> a = whole.blockWidgets(), b = streamed.blockWidgets();
        ASSERT_EQ(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i]->geometry(), b[i]->geometry()) << "block " << i << " at " << width;
    }
}

// A long paragraph streaming in is built a piece at a time: the part nothing later can pair with
// is built once, and its document is split where a line wraps, so that an update lays out only
// the last lines. What it shows, how tall it is, its pixels and its copied text are a full
// render's, at every step and at every width; and an update parses only the last part.
QString longParagraph(bool strays)
{
    const QStringList tokens = {u"plain"_s, u"words"_s, u"**bold words**"_s, u"*em*"_s, u"_em_"_s,
        u"snake_case_name"_s, u"2 * 3"_s, u"a*b*c"_s, u"`code`"_s,
        u"[link](https://example.com/x)"_s, u"&amp;"_s, u"\\*escaped\\*"_s, u"~~struck~~"_s,
        u"<span title='a b'>"_s, u"日本語のテキスト"_s, u"emoji 😀"_s, u"end."_s, u"x_"_s,
        u"closing**"_s, u"array[i]"_s, u"[note]"_s, u"a < b"_s, u"x <= y"_s};
    // Autolinks leave the parser unsure where the text after them was written, so an escape after
    // one in the same piece keeps the piece unsettled: those go with the strays.
    const QStringList strayTokens = {u"["_s, u"]"_s, u"`"_s, u"<b"_s, u"*open"_s, u"~x"_s,
        u"https://example.com/path"_s, u"www.example.org"_s, u"user@example.com"_s};
    QRandomGenerator random(11);
    QString out;
    for (int i = 0; out.size() < 30000; ++i) {
        if (i % 150 == 40) { // spans reaching past many updates
            const QString words = QString(u"over many words "_s).repeated(40);
            switch (i / 150 % 4) {
            case 0:
                out += u"**bold "_s + words + u"done** "_s;
                break;
            case 1:
                out += u"`code "_s + words + u"done` "_s;
                break;
            case 2:
                out += u"[a link "_s + words + u"done](https://example.com/long) "_s;
                break;
            default:
                out += u"*an opener "_s + words + u"closed* "_s;
            }
        } else if (i == 500) {
            out += QString(2100, u'w') + u' ';
        } else if (strays && i % 37 == 5) {
            out += strayTokens[random.bounded(int(strayTokens.size()))] + u' ';
        } else {
            out += tokens[random.bounded(int(tokens.size()))] + u' ';
        }
    }
    return out;
}

TEST(MarkdownTextStreaming, ALongParagraphIsBuiltAPieceAtATime)
{
    for (const bool strays : {false, true}) {
        SCOPED_TRACE(strays ? "stray openers" : "every span closed");
        const QString text = longParagraph(strays);
        MarkdownText view(QString(), 14, Qt::black);
        view.resize(640, 100);
        view.show();
        qint64 parsed = 0;
        int steps = 0;
        int mostBlocks = 0;
        streamRandomly(view, text, 5, 60, [&](qsizetype at, qint64 parsedNow) {
            if (at > 16384) // past where it is built a piece at a time
                parsed += parsedNow;
            const auto *rich = qobject_cast<RichTextView *>(view.blockWidgets().value(0));
            ASSERT_TRUE(rich);
            mostBlocks = std::max(mostBlocks, rich->blocksLaidOutApart());
            if (steps++ % 16 == 0 || at == text.size()) {
                ASSERT_EQ(view.describe(), fresh(text.first(at))) << "after " << at;
            }
        });
        ASSERT_FALSE(HasFatalFailure());
        // With an opener that never closes, all after it is built anew on each update.
        if (!strays) {
            // describe() joins the parts (what leaves the view is whole): every 16 updates.
            EXPECT_GE(mostBlocks, 2) << "the paragraph was never split";
            EXPECT_LT(parsed, 20 * text.size()) << "each update parsed the whole paragraph";
        }

        MarkdownText whole(text, 14, Qt::black);
        whole.show();
        for (const int width : {640, 380, 900}) {
            SCOPED_TRACE(width);
            ASSERT_EQ(view.heightForWidth(width), whole.heightForWidth(width));
            view.resize(width, view.heightForWidth(width));
            whole.resize(width, whole.heightForWidth(width));
            EXPECT_TRUE(view.grab().toImage() == whole.grab().toImage());
            auto *a = qobject_cast<RichTextView *>(view.blockWidgets().value(0));
            auto *b = qobject_cast<RichTextView *>(whole.blockWidgets().value(0));
            ASSERT_TRUE(a && b);
            a->selectAll();
            b->selectAll();
            EXPECT_EQ(a->selectedText(), b->selectedText());
        }
    }
}

} // namespace

namespace {

struct GrowingCase {
    const char *name;
    const char16_t *tail; // comes after a long run of plain words, in the same paragraph
    int repeats = 1; // of the tail, each after a space
};

// What a paragraph long enough to be built in parts may hold after the parts before it settled.
const GrowingCase kGrowingCases[] = {
    {"double_quoted_title", u"see [the docs](https://example.com/a \"a title of words\") then"},
    {"single_quoted_title", u"see [the docs](https://example.com/a 'a title of words') then"},
    {"parenthesised_title", u"see [the docs](https://example.com/a (a title of words)) then"},
    {"space_before_the_destination", u"see [the docs]( https://example.com/a) then"},
    {"titled_image", u"an ![image of words](https://example.com/i.png \"its title\") then"},
    {"long_word_after_a_split", nullptr},
    {"opener_that_never_closes", u"an *opener never closed and"},
    {"link_text_that_never_closes", u"a [link text never closed and"},
    // After a "[" never closed no address becomes a link, however far on it comes.
    {"addresses_after_brackets_never_closed",
        u"a [bracket never closed, see https://example.com/a_b and www.example.org then", 80},
    // Behind an image's "![" never closed, addresses are links again once a link is made.
    {"addresses_after_a_link_behind_an_open_image",
        u"an ![image never closed, [a link](https://example.com/l) then https://example.com/a and",
        40},
    {"long_words_one_after_another", nullptr, 3},
};

QString growingText(const GrowingCase &c)
{
    const QString words = u"plain words and **bold** ones "_s;
    QString text = words.repeated(340); // past where a paragraph is built in parts
    for (int i = 0; i < c.repeats; ++i)
        text += (i > 0 ? u" "_s : QString())
            + (c.tail ? QString::fromUtf16(c.tail) : QString(2100, u'w'));
    for (int i = 0; text.size() < 16000; ++i)
        text += i % 7 == 3 ? u" *em* words"_s : u" more words"_s;
    return text;
}

class GrowingParagraphCases : public ::testing::TestWithParam<GrowingCase> { };

// Streamed in pieces, the paragraph shows at every step what it shows built whole: the same
// spans, copied text and height; and an opener never closed holds back only what follows it.
TEST_P(GrowingParagraphCases, ShowWhatTheWholeShows)
{
    const QString text = growingText(GetParam());
    MarkdownText view(QString(), 14, Qt::black);
    view.resize(640, 100);
    view.show();
    qint64 parsed = 0;
    int step = 0;
    streamRandomly(view, text, 7, 40, [&](qsizetype at, qint64 parsedNow) {
        if (at > 9000) // past where it is built in parts
            parsed += parsedNow;
        if (step++ % 40 == 0 || at == text.size()) {
            MarkdownText whole(text.first(at), 14, Qt::black);
            whole.show();
            ASSERT_EQ(view.heightForWidth(640), whole.heightForWidth(640)) << "after " << at;
            auto *a = qobject_cast<RichTextView *>(view.blockWidgets().value(0));
            auto *b = qobject_cast<RichTextView *>(whole.blockWidgets().value(0));
            ASSERT_TRUE(a && b);
            a->selectAll();
            b->selectAll();
            ASSERT_EQ(a->selectedText(), b->selectedText()) << "after " << at;
            a->clearSelection();
            ASSERT_EQ(view.describe(), whole.describe()) << "after " << at;
        }
    });
    ASSERT_FALSE(HasFatalFailure());
    // Built whole at each of its updates, it would have been parsed hundreds of times over.
    EXPECT_LT(parsed, 8 * text.size());
}

INSTANTIATE_TEST_SUITE_P(MarkdownTextStreaming, GrowingParagraphCases,
    ::testing::ValuesIn(kGrowingCases),
    [](const ::testing::TestParamInfo<GrowingCase> &info) { return std::string(info.param.name); });

} // namespace

// An update that shows nothing new (spaces at the paragraph's end) leaves the paragraph drawn
// as built whole, its last line too.
TEST(MarkdownTextStreaming, AnUpdateShowingNothingNewKeepsTheParagraphDrawn)
{
    const QString text = u"words and **bold** ones "_s.repeated(200) + u"the end"_s;
    MarkdownText view(QString(), 14, Qt::black);
    view.resize(640, 100);
    view.show();
    streamIn(view, text, 50);
    view.setMarkdown(text + u"  "_s);
    view.resize(640, view.heightForWidth(640));
    MarkdownText whole(text, 14, Qt::black);
    whole.show();
    whole.resize(640, whole.heightForWidth(640));
    ASSERT_EQ(view.size(), whole.size());
    EXPECT_TRUE(view.grab().toImage() == whole.grab().toImage());
}

// A blank line ends a long paragraph streaming in: it keeps its view, as built, and only what
// follows is parsed; a line of text right after it may still change it, and is read with it.
TEST(MarkdownTextStreaming, ALongParagraphEndedByABlankLineKeepsItsView)
{
    const QString paragraph
        = QString(u"words and [a link](https://example.com \"title\") "_s).repeated(300);
    MarkdownText view(QString(), 14, Qt::black);
    view.resize(640, 100);
    view.show();
    for (qsizetype at = 0; at < paragraph.size();) {
        at = std::min(paragraph.size(), at + 200);
        view.setMarkdown(paragraph.first(at));
    }
    QWidget *const built = view.blockWidgets().value(0);
    const QString text = paragraph + u"\n\nNext *words* here.\n\n- a list"_s;
    for (qsizetype at = paragraph.size(); at < text.size();) {
        at = std::min(text.size(), at + 3);
        const qint64 before = MarkdownBlocks::parseWork().characters;
        view.setMarkdown(text.first(at));
        EXPECT_LT(MarkdownBlocks::parseWork().characters - before, 1000) << "after " << at;
        ASSERT_EQ(view.blockWidgets().value(0), built) << "after " << at;
    }
    EXPECT_EQ(view.describe(), fresh(text));
    // A heading's underline right below it changes it: that is read with it.
    view.setMarkdown(paragraph + u"\n==="_s);
    EXPECT_EQ(view.describe(), fresh(paragraph + u"\n==="_s));
}
