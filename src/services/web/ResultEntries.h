#pragma once

#include "services/web/ExaClient.h"
#include "services/web/SerpApiClient.h"

#include <QString>

//! The entries both result texts share, after a head line each text words its own way
//! ("1. **Title**" for the composer, "1. Title" for the model).
namespace ResultEntries {

//! " (<date>)" when there is one, then the link and the snippet on indented lines.
QString serpOrganic(const QString &head, const SerpResult &result);
//! " — <source> (<date>)", then the link and the snippet on indented lines.
QString serpNews(const QString &head, const SerpResult &result);
//! " (<day>)" when dated, the address, and up to `excerpt` characters of a non-empty text.
QString exa(const QString &head, const ExaPage &page, qsizetype excerpt);

} // namespace ResultEntries
