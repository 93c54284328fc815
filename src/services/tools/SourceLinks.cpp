#include "services/tools/SourceLinks.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace SourceLinks {

namespace {

// Characters that never appear unescaped in a link written in text.
constexpr QStringView kLinkBody = u"[^\\s<>\"`{}|\\\\^\\[\\]]+";

const QRegularExpression &linkPattern()
{
    static const QRegularExpression pattern(
        u"(?<![\\w.@/-])(?:https?://|www\\.)"_s + kLinkBody.toString());
    return pattern;
}

// Drops what ends the sentence or the bracket around a link rather than the link itself: a
// closing bracket only when the link did not open it.
QString trimmed(QString link)
{
    while (!link.isEmpty()) {
        const QChar last = link.back();
        if (u".,;:!?'*_~"_s.contains(last)) {
            link.chop(1);
            continue;
        }
        if (last == u')' && link.count(u'(') < link.count(u')')) {
            link.chop(1);
            continue;
        }
        break;
    }
    return link;
}

bool hasHost(const QString &link)
{
    const qsizetype scheme = link.indexOf(u"://");
    const qsizetype start = scheme + 3;
    return scheme > 0 && start < link.size() && link.at(start).isLetterOrNumber();
}

} // namespace

QStringList extractURLs(const QString &text)
{
    QStringList links;
    auto matches = linkPattern().globalMatch(text);
    while (matches.hasNext()) {
        QString link = trimmed(matches.next().captured());
        if (link.startsWith(u"www."))
            link.prepend(u"http://"_s);
        if (hasHost(link))
            links.append(link);
    }
    return links;
}

void add(QStringList &sources, const QStringList &links)
{
    for (const QString &link : links) {
        if (sources.size() >= kMaxSources)
            return;
        if (!sources.contains(link))
            sources.append(link);
    }
}

} // namespace SourceLinks
