/*
 * Pins down how {name|default} placeholders are found in a prompt and filled, without any widget.
 * A variable is identified by its raw text, braces and blanks included, and that raw text is also
 * the key under which fill and canInsert look up a typed value. Two tables cover extraction and
 * filling, one case per rule. Separate tests check a very large prompt and the labels made from
 * names.
 */
#include "TestSupport.h"

#include "models/PromptVariables.h"

#include <utility>

// GoogleTest finds this through argument-dependent lookup, so it stands outside the anonymous
// namespace, next to the global PromptVariable. It prints a missing default as none and an empty
// one as "", two states that behave differently.
void PrintTo(const PromptVariable &v, std::ostream *os)
{
    *os << "{raw " << v.raw.toStdString() << ", name " << v.name.toStdString() << ", default "
        << (v.defaultValue ? '"' + v.defaultValue->toStdString() + '"' : std::string("none"))
        << '}';
}

namespace {

const QString kBlogPost = u"Write a {tone|engaging} blog post of about {length|800} words on the "
                          "topic: {topic}. Structure it with headings."_s;

// Leaving out the default means that the placeholder has no bar at all, which is not the same as
// passing an empty string.
PromptVariable var(
    const QString &raw, const QString &name, std::optional<QString> defaultValue = std::nullopt)
{
    return {raw, name, std::move(defaultValue)};
}

struct ExtractCase {
    const char *name;
    QString text;
    QList<PromptVariable> expected;
};

void PrintTo(const ExtractCase &c, std::ostream *os)
{
    *os << c.name;
}

class Extract : public ::testing::TestWithParam<ExtractCase> { };

TEST_P(Extract, FindsThePlaceholders)
{
    EXPECT_EQ(PromptVariables::extract(GetParam().text), GetParam().expected);
}

// The first bar ends the name and the rest is the default, so {x|a|b} gives x and "a|b". The name
// loses outer spaces and tabs, but the default is kept as written. At least one character has to
// stand before the bar or closing brace: {   } is a variable with a blank name, while {} and {|x}
// are plain text.
const ExtractCase kExtractCases[] = {
    {"blog_post_in_order_of_occurrence", kBlogPost,
        {var(u"{tone|engaging}"_s, u"tone"_s, u"engaging"_s),
            var(u"{length|800}"_s, u"length"_s, u"800"_s), var(u"{topic}"_s, u"topic"_s)}},
    {"repeated_placeholder_once", u"{x} and again {x}"_s, {var(u"{x}"_s, u"x"_s)}},
    {"inner_spacing_makes_two_variables", u"{ topic } or {topic}"_s,
        {var(u"{ topic }"_s, u"topic"_s), var(u"{topic}"_s, u"topic"_s)}},
    {"same_name_other_default_is_another_variable", u"{x|a} {x|b}"_s,
        {var(u"{x|a}"_s, u"x"_s, u"a"_s), var(u"{x|b}"_s, u"x"_s, u"b"_s)}},
    {"default_keeps_its_blanks", u"{tone|  warm }"_s,
        {var(u"{tone|  warm }"_s, u"tone"_s, u"  warm "_s)}},
    {"bar_then_brace_is_an_empty_default", u"{x|}"_s, {var(u"{x|}"_s, u"x"_s, u""_s)}},
    {"second_bar_belongs_to_the_default", u"{x|a|b}"_s, {var(u"{x|a|b}"_s, u"x"_s, u"a|b"_s)}},
    {"name_trims_spaces_and_tabs_not_line_breaks", u"{\t name \n}"_s,
        {var(u"{\t name \n}"_s, u"name \n"_s)}},
    {"name_may_be_blank", u"{   }"_s, {var(u"{   }"_s, QString())}},
    {"default_may_span_lines", u"{x|one\ntwo}"_s, {var(u"{x|one\ntwo}"_s, u"x"_s, u"one\ntwo"_s)}},
    {"only_inner_of_double_braces", u"{{name}}"_s, {var(u"{name}"_s, u"name"_s)}},
    {"non_ascii_name", u"{\U0001F600 mood|happy}"_s,
        {var(u"{\U0001F600 mood|happy}"_s, u"\U0001F600 mood"_s, u"happy"_s)}},
    {"empty_braces_and_leading_bar_are_not_placeholders", u"{} {|x} {open and close} here"_s,
        {var(u"{open and close}"_s, u"open and close"_s)}},
    {"unmatched_braces_are_not_placeholders", u"a } b { c"_s, {}},
    {"no_placeholders", u"Summarise this text."_s, {}},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(PromptVariables, Extract, ::testing::ValuesIn(kExtractCases),
    [](const auto &info) { return std::string(info.param.name); });

struct FillCase {
    const char *name;
    QString content;
    // Raw placeholder and typed text. A variable that is not listed counts as untouched.
    std::vector<std::pair<QString, QString>> typed;
    QString expected;
    bool canInsert;
};

void PrintTo(const FillCase &c, std::ostream *os)
{
    *os << c.name;
}

class Fill : public ::testing::TestWithParam<FillCase> { };

TEST_P(Fill, SubstitutesAndGatesInsert)
{
    const FillCase &c = GetParam();
    PromptVariableValues values;
    for (const auto &[raw, value] : c.typed)
        values.insert(raw, value);
    EXPECT_EQ(PromptVariables::fill(c.content, values), c.expected);
    // Filling does not depend on this answer: the text is also checked for cases that may not be
    // inserted, where missing values leave a gap.
    EXPECT_EQ(PromptVariables::canInsert(c.content, values), c.canInsert);
}

// An empty typed value falls back to the default, while blanks count as typed. The result is as if
// variables were replaced one after another in order of first occurrence. With a = "<{b}>", "{a}
// {b}" gives "<B> B"; with b = "{a}" the new {a} stays, because its turn is over. In "{{x}y} {y}"
// the empty x leaves "{y} {y}", hence "Y Y", yet x still blocks Insert.
const FillCase kFillCases[] = {
    {"required_missing_blocks_insert", kBlogPost, {},
        u"Write a engaging blog post of about 800 words on the topic: . Structure it with "
        "headings."_s,
        false},
    {"only_required_typed_fills_defaults", kBlogPost, {{u"{topic}"_s, u"tides"_s}},
        u"Write a engaging blog post of about 800 words on the topic: tides. Structure it with "
        "headings."_s,
        true},
    {"typed_value_beats_default", u"{tone|engaging}"_s, {{u"{tone|engaging}"_s, u"dry"_s}},
        u"dry"_s, true},
    {"empty_typed_value_falls_back_to_default", u"{tone|engaging}"_s,
        {{u"{tone|engaging}"_s, QString()}}, u"engaging"_s, true},
    {"every_occurrence_replaced", u"{x}, then {x}"_s, {{u"{x}"_s, u"1"_s}}, u"1, then 1"_s, true},
    {"each_spacing_replaces_only_its_own_form", u"{ a } {a}"_s,
        {{u"{ a }"_s, u"1"_s}, {u"{a}"_s, u"2"_s}}, u"1 2"_s, true},
    {"spacing_forms_are_required_separately", u"{ a } {a}"_s, {{u"{a}"_s, u"2"_s}}, u" 2"_s, false},
    {"untouched_default_keeps_its_blanks", u"[{t|  hi }]"_s, {}, u"[  hi ]"_s, true},
    {"empty_default_must_be_typed", u"[{x|}]"_s, {}, u"[]"_s, false},
    {"empty_default_typed", u"[{x|}]"_s, {{u"{x|}"_s, u"v"_s}}, u"[v]"_s, true},
    {"blank_typed_value_counts", u"[{x}]"_s, {{u"{x}"_s, u"  "_s}}, u"[  ]"_s, true},
    {"value_holding_a_later_placeholder_is_filled_too", u"{a} {b}"_s,
        {{u"{a}"_s, u"<{b}>"_s}, {u"{b}"_s, u"B"_s}}, u"<B> B"_s, true},
    {"value_holding_an_earlier_placeholder_stays", u"{a} {b}"_s,
        {{u"{a}"_s, u"A"_s}, {u"{b}"_s, u"{a}"_s}}, u"A {a}"_s, true},
    {"outer_braces_stay", u"{{n}}"_s, {{u"{n}"_s, u"v"_s}}, u"{v}"_s, true},
    {"replacement_is_literal_and_case_sensitive", u"{X} {x}"_s,
        {{u"{X}"_s, u"$1\\0"_s}, {u"{x}"_s, u"low"_s}}, u"$1\\0 low"_s, true},
    {"no_placeholders_unchanged", u"{} {|x} {open"_s, {}, u"{} {|x} {open"_s, true},
    // A filled value meets the text around it and forms a later placeholder, which is filled
    // in its turn as any other occurrence.
    {"an_empty_value_joins_the_braces_around_it", u"{{x}y} {y}"_s, {{u"{y}"_s, u"Y"_s}}, u"Y Y"_s,
        false},
    {"a_value_with_a_brace_completes_a_placeholder", u"{x}b} {ab}"_s,
        {{u"{x}"_s, u"{a"_s}, {u"{ab}"_s, u"Z"_s}}, u"Z Z"_s, true},
    {"a_placeholder_formed_by_a_later_value_stays", u"{a} {{b}"_s,
        {{u"{a}"_s, u"A"_s}, {u"{b}"_s, u"a}"_s}}, u"A {a}"_s, true},
};

INSTANTIATE_TEST_SUITE_P(PromptVariables, Fill, ::testing::ValuesIn(kFillCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PromptVariables, ManyDistinctVariablesFillInOnePass)
{
    // Replacing variable after variable over the whole text took hours at this size; the
    // values hold later placeholders so the one-pass fill must still fill them.
    constexpr int count = 100000;
    QString content;
    QString expected;
    PromptVariableValues values;
    for (int i = 0; i < count; ++i) {
        const QString raw = u"{v%1}"_s.arg(i);
        content += raw + u' ';
        // Even variables hold the next placeholder, odd ones their own number: v0 becomes "<{v1}>"
        // and ends as "<1>", so the text starts "<1> 1 <3> 3". The bound keeps the last variable
        // from naming one that does not exist.
        if (i % 2 == 0 && i + 1 < count) {
            values.insert(raw, u"<{v%1}>"_s.arg(i + 1));
            expected += u"<%1> "_s.arg(i + 1);
        } else {
            values.insert(raw, QString::number(i));
            expected += QString::number(i) + u' ';
        }
    }
    EXPECT_EQ(PromptVariables::extract(content).size(), count);
    // Compares inside EXPECT_TRUE so that a mismatch does not print two huge strings.
    EXPECT_TRUE(PromptVariables::fill(content, values) == expected);
}

TEST(PromptVariables, TitleCaseLabels)
{
    // Words start after a space or tab, not after a hyphen, so "x-ray" becomes "X-ray". The other
    // letters turn to lower case, and the blanks stay exactly as they were.
    const std::pair<QString, QString> cases[] = {
        {u"topic"_s, u"Topic"_s},
        {u"target LANGUAGE"_s, u"Target Language"_s},
        {u" two\twords "_s, u" Two\tWords "_s},
        {u"\u00e9lan vital"_s, u"\u00c9lan Vital"_s},
        {u"x-ray"_s, u"X-ray"_s},
        {QString(), QString()},
    };
    for (const auto &[name, label] : cases)
        EXPECT_EQ(PromptVariables::titleCase(name), label) << name.toStdString();
}

} // namespace
