/*
 * Checks the text helpers that count, cut, trim, compare and format strings. Each table row goes
 * through counting and through cuts at both ends, so one text tests three functions together. The
 * plain tests cover the two trims, comparison of composed and decomposed accents, and number
 * formatting under French settings, which change process-wide state until the test resets it.
 */
#include "TestSupport.h"

#include "core/TextUtil.h"

#include <QLocale>

#include <clocale>

namespace {

struct GraphemeCase {
    const char *name;
    QString text;
    // In user-perceived characters, not UTF-16 units: kFamily takes 11 units and counts as 1.
    qsizetype count;
    qsizetype cutAt;
    QString prefix;
    QString suffix; //!< the last `cutAt` characters
};

// Family emoji: man ZWJ woman ZWJ girl ZWJ boy.
const QString kFamily = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s;
const QString kFrance = u"\U0001F1EB\U0001F1F7"_s;
// Regional indicators pair up from the left, so France, Japan, France is six code points but three
// flags.
const QString kJapan = u"\U0001F1EF\U0001F1F5"_s;
const QString kThumbDark = u"\U0001F44D\U0001F3FF"_s;
const QString kEAcuteDecomposed = u"e\u0301"_s;
const QString kStackedMarks = u"a\u0301\u0323\u0308"_s;

class Graphemes : public ::testing::TestWithParam<GraphemeCase> { };

TEST_P(Graphemes, CountAndCut)
{
    const GraphemeCase &c = GetParam();
    EXPECT_EQ(TextUtil::graphemeCount(c.text), c.count);
    EXPECT_EQ(TextUtil::graphemePrefix(c.text, c.cutAt), c.prefix);
    EXPECT_EQ(TextUtil::graphemeSuffix(c.text, c.cutAt), c.suffix);
}

// Prefix and suffix are cut independently and may overlap: "hello" cut at 3 gives "hel" and "llo".
const GraphemeCase kGraphemeCases[] = {
    {"empty", QString(), 0, 3, QString(), QString()},
    {"ascii", u"hello"_s, 5, 3, u"hel"_s, u"llo"_s},
    {"zwj_family_is_one", kFamily + u"ab"_s, 3, 1, kFamily, u"b"_s},
    {"zwj_family_at_the_end", u"ab"_s + kFamily, 3, 1, u"a"_s, kFamily},
    {"flags_pair_up", kFrance + kJapan + kFrance, 3, 2, kFrance + kJapan, kJapan + kFrance},
    {"skin_tone_modifier", kThumbDark + u"x"_s, 2, 1, kThumbDark, u"x"_s},
    {"combining_acute", kEAcuteDecomposed + u"te"_s, 3, 1, kEAcuteDecomposed, u"e"_s},
    {"combining_acute_at_the_end", u"t"_s + kEAcuteDecomposed, 2, 1, u"t"_s, kEAcuteDecomposed},
    {"stacked_marks", kStackedMarks + kStackedMarks, 2, 1, kStackedMarks, kStackedMarks},
    {"cut_longer_than_text", u"ab"_s, 2, 10, u"ab"_s, u"ab"_s},
    {"cut_zero", u"ab"_s, 2, 0, QString(), QString()},
    {"crlf_is_one", u"a\r\nb"_s, 3, 2, u"a\r\n"_s, u"\r\nb"_s},
};

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(TextUtil, Graphemes, ::testing::ValuesIn(kGraphemeCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TextUtil, TrimsKeepTheirOwnCharacterSets)
{
    struct Case {
        QString in;
        QString spacesAndTabs;
        QString whitespaceAndNewlines;
    };
    // U+00A0, U+2003 and U+3000 fall to both trims; line breaks, U+2028 and U+0085 only to the
    // second.
    const Case cases[] = {
        {u"  a b\t"_s, u"a b"_s, u"a b"_s},
        {u"\n a \n"_s, u"\n a \n"_s, u"a"_s},
        {u"\u00A0\u2003x\u3000"_s, u"x"_s, u"x"_s},
        {u"\u2028x\u0085"_s, u"\u2028x\u0085"_s, u"x"_s},
        {u"\t\r\n"_s, u"\r\n"_s, QString()},
        {u"   "_s, QString(), QString()},
        {u"\U0001F600 "_s, u"\U0001F600"_s, u"\U0001F600"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TextUtil::trimSpacesAndTabs(c.in), c.spacesAndTabs) << c.in.toStdString();
        EXPECT_EQ(TextUtil::trimWhitespaceAndNewlines(c.in), c.whitespaceAndNewlines)
            << c.in.toStdString();
    }
}

TEST(TextUtil, NfcComparison)
{
    EXPECT_TRUE(TextUtil::nfcEqual(u"caf\u00e9"_s, u"cafe\u0301"_s));
    EXPECT_FALSE(TextUtil::nfcEqual(u"cafe"_s, u"caf\u00e9"_s));
    EXPECT_FALSE(TextUtil::nfcEqual(u"Caf\u00e9"_s, u"caf\u00e9"_s));
}

TEST(TextUtil, NumbersNeverUseADecimalComma)
{
    // Captures the current default, so it must be constructed before setDefault.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // Returns null and changes nothing where this locale is not installed; the expectations hold
    // either way.
    const char *cLocale = std::setlocale(LC_ALL, "fr_FR.UTF-8");
    EXPECT_EQ(TextUtil::cformat("$%.4f", 0.01234), u"$0.0123"_s);
    EXPECT_EQ(TextUtil::cformat("%.1f", 1234.56), u"1234.6"_s);
    EXPECT_EQ(TextUtil::fixed(2.5, 2), u"2.50"_s);
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(previous);
    (void)cLocale;
}

} // namespace
