#pragma once

#include <QString>

//! Text rules shared by every subsystem. Limits "in characters" count user-perceived characters
//! (grapheme clusters): a flag, a family emoji joined with ZWJ and a letter with combining
//! marks each count as one.
namespace TextUtil {

qsizetype graphemeCount(QStringView text);
//! The first `count` user-perceived characters (the whole text when it is shorter).
QString graphemePrefix(QStringView text, qsizetype count);
//! The last `count` user-perceived characters (the whole text when it is shorter).
QString graphemeSuffix(QStringView text, qsizetype count);

//! Trims spaces and tabs (Unicode space separators and U+0009) at both ends.
QString trimSpacesAndTabs(QStringView text);
//! Trims white space and line breaks (the above plus U+000A–U+000D, U+0085, U+2028, U+2029).
QString trimWhitespaceAndNewlines(QStringView text);
bool isSpaceOrTab(char32_t c);
bool isWhitespaceOrNewline(char32_t c);

//! Equality after Unicode normalisation form C, as file names and user texts compare.
bool nfcEqual(QStringView a, QStringView b);

//! printf-style formatting in the C locale: "%.4f" never prints a decimal comma.
QString cformat(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(1, 2);
//! A number with `decimals` digits after a full stop.
QString fixed(double value, int decimals);

} // namespace TextUtil
