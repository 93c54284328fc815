/*
 * Keeps the fallback order in one list, built on first use.
 */
#include "services/tools/WebTools.h"

const QList<WebToolKind> &WebTools::keyedKinds()
{
    static const QList<WebToolKind> kinds {
        WebToolKind::serpapi, WebToolKind::exa, WebToolKind::firecrawl};
    return kinds;
}
