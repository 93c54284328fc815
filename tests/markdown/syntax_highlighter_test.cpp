/*
 * Feeds short code samples to highlight() and compares the coloured runs it returns with a
 * marked-up copy of the sample, so that an expectation reads as text. A row of the case table
 * supplies code and language tag, annotate() turns the result back into one string, and the
 * parameterized test compares the two. Separate tests pin what the rows can't show: the colour
 * values, the shared keyword set and the length from which code is left uncoloured.
 */
#include "TestSupport.h"

#include "views/widgets/markdown/SyntaxHighlighter.h"

namespace {

using SyntaxHighlighter::HighlightedCode;
using SyntaxHighlighter::Role;

// The code with each coloured run written as [role:text]: k keyword, s string, n number,
// c comment.
QString annotate(const HighlightedCode &result)
{
    // `at` is the end of the last run written. For "x = 3.14" with a run at 4 of length 4, the gap
    // "x = " is copied first, then "[n:3.14]", and `at` becomes 8. Runs must come in ascending
    // order without overlap, or the length run.start - at would be negative.
    QString out;
    qsizetype at = 0;
    for (const SyntaxHighlighter::Run &run : result.runs) {
        out += result.text.sliced(at, run.start - at);
        const char16_t tag = run.role == Role::Keyword ? u'k'
            : run.role == Role::String                 ? u's'
            : run.role == Role::Number                 ? u'n'
                                                       : u'c';
        out += u'[' + QString(QChar(tag)) + u':' + result.text.sliced(run.start, run.length) + u']';
        at = run.start + run.length;
    }
    // The tail after the last run; with no runs at all this is the whole text.
    return out + result.text.sliced(at);
}

// Plain pointers to literals, so the table needs no construction at start-up. An empty language
// stands for code without a tag.
struct Case {
    const char *name;
    const char16_t *code;
    const char16_t *language;
    const char16_t *expected;
};

// Rows pin precedence as well as recognition: where two rules could claim the same characters, the
// expected text shows which one wins. In "1.2.3" the first number takes one point, which leaves
// ".3" to give a plain point and a second number.
const Case kCases[] = {
    {"decimal_with_one_point_is_one_number", u"x = 3.14", u"swift", u"x = [n:3.14]"},
    {"digits_after_letters_are_no_number", u"abc123 7", u"swift", u"abc123 [n:7]"},
    {"three_dotted_groups_give_two_numbers", u"v 1.2.3", u"swift", u"v [n:1.2].[n:3]"},
    {"keyword_inside_string_takes_string_colour", u"let s = \"if x\"", u"swift",
        u"[k:let] s = [s:\"if x\"]"},
    {"number_inside_comment_takes_comment_colour", u"x // 42 items", u"swift",
        u"x [c:// 42 items]"},
    {"slashes_in_quoted_address_comment_out_the_rest_of_the_line",
        u"u = \"https://example.com\"; n = 1\nnext", u"javascript",
        u"u = [s:\"https:][c://example.com\"; n = 1]\nnext"},
    {"hash_in_python_string_starts_a_comment", u"s = \"a#b\" + 1", u"python",
        u"s = [s:\"a][c:#b\" + 1]"},
    {"hash_without_language_is_a_comment", u"echo hi # note", u"", u"[k:echo] hi [c:# note]"},
    {"hash_in_other_languages_is_no_comment", u"#define N 5", u"c", u"#define N [n:5]"},
    {"tag_compared_in_lower_case", u"x = 1 # one", u"Python", u"x = [n:1] [c:# one]"},
    {"keywords_match_exact_letter_case", u"select Select SELECT", u"sql",
        u"[k:select] Select [k:SELECT]"},
    {"keyword_inside_a_word_is_no_keyword", u"format iffy", u"go", u"format iffy"},
    {"block_comment_over_several_lines", u"a /* one\ntwo 2 */ b", u"rust",
        u"a [c:/* one\ntwo 2 */] b"},
    {"block_comment_in_python_too", u"/* x */", u"python", u"[c:/* x */]"},
    {"unclosed_block_comment_colours_nothing", u"/* open 5", u"c", u"/* open [n:5]"},
    {"block_comment_ends_at_first_close", u"/* a */ b */", u"c", u"[c:/* a */] b */"},
    {"markup_comment_in_html", u"<!-- note 1\nmore -->", u"html", u"[c:<!-- note 1\nmore -->]"},
    {"markup_comment_with_capital_tag", u"<!-- x -->", u"SVG", u"[c:<!-- x -->]"},
    {"markup_comment_ignored_for_other_tags", u"<!-- note 1 -->", u"javascript",
        u"<!-- note [n:1] -->"},
    {"strings_do_not_cross_line_breaks", u"a = 'x' + 'y\nz'", u"ruby", u"a = [s:'x'] + 'y\nz'"},
    {"shell_words", u"if [ -f x ]; then echo ok; fi", u"sh",
        u"[k:if] [ -f x ]; [k:then] [k:echo] ok; [k:fi]"},
    {"emoji_inside_a_string", u"s = \"\U0001F600 ok\"", u"swift", u"s = [s:\"\U0001F600 ok\"]"},
    {"digit_with_combining_mark_stays_uncoloured", u"x 1\u0301", u"swift", u"x 1\u0301"},
};

class HighlightCases : public ::testing::TestWithParam<Case> { };

TEST_P(HighlightCases, ColoursTheExpectedRuns)
{
    const Case &c = GetParam();
    const HighlightedCode result
        = SyntaxHighlighter::highlight(QString::fromUtf16(c.code), QString::fromUtf16(c.language));
    EXPECT_EQ(result.text, QString::fromUtf16(c.code)) << "the text itself never changes";
    EXPECT_EQ(annotate(result), QString::fromUtf16(c.expected));
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(SyntaxHighlighter, HighlightCases, ::testing::ValuesIn(kCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SyntaxHighlighter, RoleColoursAreFixedSrgbValues)
{
    const struct {
        QColor actual;
        float r, g, b;
    } roles[] = {
        {SyntaxHighlighter::keywordColor(), 0.72f, 0.38f, 0.85f},
        {SyntaxHighlighter::stringColor(), 0.82f, 0.44f, 0.28f},
        {SyntaxHighlighter::numberColor(), 0.32f, 0.55f, 0.86f},
        {SyntaxHighlighter::commentColor(), 0.50f, 0.56f, 0.52f},
    };
    // A tolerance of 0.002 is just over half a step of an 8-bit channel (1/510, about 0.00196), so
    // a colour rounded to 8 bits still passes: 0.72 becomes 184/255, about 0.7216.
    for (const auto &role : roles) {
        EXPECT_NEAR(role.actual.redF(), role.r, 0.002);
        EXPECT_NEAR(role.actual.greenF(), role.g, 0.002);
        EXPECT_NEAR(role.actual.blueF(), role.b, 0.002);
        EXPECT_EQ(role.actual.alphaF(), 1.0f);
    }
}

TEST(SyntaxHighlighter, KeywordSetHoldsTheSharedWords)
{
    const QSet<QString> &words = SyntaxHighlighter::keywords();
    // The exact size makes any added or dropped word fail here. Letter case counts: "select" and
    // "SELECT" are separate entries, and "Select" is not one.
    EXPECT_EQ(words.size(), 121);
    for (const char16_t *word : {u"select", u"SELECT", u"None", u"esac", u"fn", u"LIMIT"})
        EXPECT_TRUE(words.contains(QString::fromUtf16(word)))
            << QString::fromUtf16(word).toStdString();
    EXPECT_FALSE(words.contains(u"Select"_s));
}

TEST(SyntaxHighlighter, LongCodeIsLeftUncolouredCountingCharacters)
{
    const struct {
        const char *name;
        QString code;
        bool coloured;
    } cases[] = {
        {"19,999 characters", u"let"_s + QString(19996, u' '), true},
        {"20,000 characters", u"let"_s + QString(19997, u' '), false},
        // 19,999 characters of which most take two UTF-16 units each.
        {"19,999 accented characters", u"let "_s + u"e\u0301"_s.repeated(19995), true},
        {"20,000 accented characters", u"let "_s + u"e\u0301"_s.repeated(19996), false},
    };
    // "let" is the only word that can take a colour, so a non-empty run list means the code was
    // highlighted. The accented rows show what is counted: 4 + 19,995 characters stay under 20,000
    // although they fill 4 + 39,990 = 39,994 UTF-16 units.
    for (const auto &c : cases) {
        const HighlightedCode result = SyntaxHighlighter::highlight(c.code, u"swift"_s);
        EXPECT_EQ(!result.runs.isEmpty(), c.coloured) << c.name;
        EXPECT_EQ(result.text, c.code) << c.name;
    }
}

} // namespace
