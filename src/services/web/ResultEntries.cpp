/*
 * Words a single search result as a head text from the caller followed by indented lines, with no
 * line break at the end. The three-space indent lines up with the title after a head such as "1.
 * ".
 */
#include "services/web/ResultEntries.h"

#include "core/TextUtil.h"

using namespace Qt::StringLiterals;

namespace ResultEntries {

QString serpOrganic(const QString &head, const SerpResult &result)
{
    QString entry = head;
    if (result.date)
        entry += u" ("_s + *result.date + u')';
    return entry + u"\n   "_s + result.link + u"\n   "_s + result.snippet;
}

QString serpNews(const QString &head, const SerpResult &result)
{
    return head + u" \u2014 "_s + result.source + u" ("_s + result.date.value_or(QString())
        + u")\n   "_s + result.link + u"\n   "_s + result.snippet;
}

QString exa(const QString &head, const ExaPage &page, qsizetype excerpt)
{
    QString entry = head;
    // Keeps the day of a time stamp: "2026-01-01T00:00:00.000Z" becomes "2026-01-01".
    if (page.publishedDate)
        entry += u" ("_s + TextUtil::graphemePrefix(*page.publishedDate, 10) + u')';
    entry += u"\n   "_s + page.url;
    if (page.text && !page.text->isEmpty())
        entry += u"\n   "_s + TextUtil::graphemePrefix(*page.text, excerpt);
    return entry;
}

} // namespace ResultEntries
