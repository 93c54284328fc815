#pragma once

#include "models/RawEnum.h"

//! The web-search services, stored as their raw names (the composer's `webToolSelected`).
enum class WebToolKind { off, serpapi, exa, firecrawl };

template <> struct RawEnumTable<WebToolKind> {
    static constexpr std::array<RawEnumCase<WebToolKind>, 4> cases {{
        {WebToolKind::off, u"off", u"No web search"},
        {WebToolKind::serpapi, u"serpapi", u"SerpAPI (Google)"},
        {WebToolKind::exa, u"exa", u"Exa (neural)"},
        {WebToolKind::firecrawl, u"firecrawl", u"Firecrawl"},
    }};
};

//! The English name of a web-search service; the composer shows it through `L10n::localized`.
inline QString englishName(WebToolKind kind)
{
    for (const auto &c : RawEnumTable<WebToolKind>::cases)
        if (c.value == kind)
            return c.displayName.toString();
    return {};
}

//! The symbol that stands for a web-search service.
inline QString systemImage(WebToolKind kind)
{
    switch (kind) {
    case WebToolKind::off:
        return QStringLiteral("globe.slash");
    case WebToolKind::serpapi:
        return QStringLiteral("magnifyingglass");
    case WebToolKind::exa:
        return QStringLiteral("sparkle.magnifyingglass");
    case WebToolKind::firecrawl:
        return QStringLiteral("flame.fill");
    }
    return {};
}
