#pragma once

#include "models/RawEnum.h"

//! The web-search services, stored as their raw names (the composer's `webToolSelected`).
enum class WebToolKind { off, serpapi, exa, firecrawl };

template <>
struct RawEnumTable<WebToolKind> {
    static constexpr std::array<RawEnumCase<WebToolKind>, 4> cases{{
        {WebToolKind::off, u"off", u"No web search"},
        {WebToolKind::serpapi, u"serpapi", u"SerpAPI (Google)"},
        {WebToolKind::exa, u"exa", u"Exa (neural)"},
        {WebToolKind::firecrawl, u"firecrawl", u"Firecrawl"},
    }};
};
