#pragma once

#include <QString>

namespace SymbolFont {

//! Registers the font of marks the default fonts lack (the fork mark of forked titles), once;
//! every text then falls back to it for those characters. Returns its family ("" if it failed).
QString install();

} // namespace SymbolFont
