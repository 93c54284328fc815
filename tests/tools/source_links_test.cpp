/*
 * Checks how web links are taken from a text and gathered as sources. extractURLs() returns each
 * link it finds, repeated ones too; add() then leaves out what the list already holds and stops at
 * twelve.
 */
#include "TestSupport.h"

#include "services/tools/SourceLinks.h"

namespace {

struct LinkCase {
    const char *name;
    QString text;
    QStringList links;
};

void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExtractURLs : public ::testing::TestWithParam<LinkCase> { };

TEST_P(ExtractURLs, FindsWebLinksInOrder)
{
    EXPECT_EQ(SourceLinks::extractURLs(GetParam().text), GetParam().links);
}

// Closing marks at the end of a link are dropped, but a bracket that has its partner inside the
// link stays: of the two brackets that end "Qt_(software))", the first belongs to the link and the
// second to the sentence.
const LinkCase kLinkCases[] = {
    {"plain_links_in_order_duplicates_kept",
        u"See https://b.example/x and http://a.example, then https://b.example/x."_s,
        {u"https://b.example/x"_s, u"http://a.example"_s, u"https://b.example/x"_s}},
    {"query_and_fragment_kept", u"https://a.example/s?q=1&r=2#top"_s,
        {u"https://a.example/s?q=1&r=2#top"_s}},
    {"markdown_link_brackets_dropped",
        u"[Docs](https://doc.example/page) and <https://b.example>"_s,
        {u"https://doc.example/page"_s, u"https://b.example"_s}},
    {"parentheses_inside_a_link_kept", u"(see https://en.example/wiki/Qt_(software))"_s,
        {u"https://en.example/wiki/Qt_(software)"_s}},
    {"sentence_punctuation_dropped", u"Visit https://a.example/page!? Or 'https://b.example'."_s,
        {u"https://a.example/page"_s, u"https://b.example"_s}},
    {"www_host_becomes_http", u"go to www.example.org/path."_s, {u"http://www.example.org/path"_s}},
    {"other_schemes_ignored", u"ftp://files.example mailto:me@example.com file:///etc/hosts"_s, {}},
    {"scheme_without_host_ignored", u"https:// and https://"_s, {}},
    {"not_inside_a_word", u"xhttps://a.example"_s, {}},
};

INSTANTIATE_TEST_SUITE_P(SourceLinks, ExtractURLs, ::testing::ValuesIn(kLinkCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SourceLinks, AddSkipsDuplicatesAndStopsAtTwelve)
{
    QStringList sources {u"https://kept.example"_s};
    QStringList links {u"https://kept.example"_s};
    for (int i = 0; i < 20; ++i)
        links.append(u"https://n%1.example"_s.arg(i));
    // A second n0, placed after n1, so that a duplicate within the new links is tried as well as
    // one of a source already held.
    links.insert(3, u"https://n0.example"_s);
    SourceLinks::add(sources, links);
    ASSERT_EQ(sources.size(), 12);
    EXPECT_EQ(sources.mid(0, 3),
        (QStringList {
            u"https://kept.example"_s, u"https://n0.example"_s, u"https://n1.example"_s}));
    // Twelve sources are the kept one and n0 to n10. Counting the skipped duplicates would have
    // ended the list earlier.
    EXPECT_EQ(sources.last(), u"https://n10.example"_s);
}

} // namespace
