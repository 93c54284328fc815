#include "core/TextUtil.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <cstdarg>

namespace TextUtil {

qsizetype graphemeCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString graphemePrefix(QStringView text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype seen = 0;
    qsizetype end = text.size();
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1) {
            end = text.size();
            break;
        }
        end = next;
        ++seen;
    }
    return text.first(end).toString();
}

QString graphemeSuffix(QStringView text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    finder.toEnd();
    qsizetype start = text.size();
    for (qsizetype seen = 0; seen < count; ++seen) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous == -1)
            break;
        start = previous;
    }
    return text.sliced(start).toString();
}

bool isSpaceOrTab(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

bool isWhitespaceOrNewline(char32_t c)
{
    return isSpaceOrTab(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

template <typename Pred> static QString trimWith(QStringView text, Pred pred)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        const char32_t c = QChar::isHighSurrogate(text[begin].unicode()) && begin + 1 < end
            ? QChar::surrogateToUcs4(text[begin], text[begin + 1])
            : text[begin].unicode();
        if (!pred(c))
            break;
        begin += c > 0xFFFF ? 2 : 1;
    }
    while (end > begin) {
        const char32_t c = QChar::isLowSurrogate(text[end - 1].unicode()) && end - 2 >= begin
            ? QChar::surrogateToUcs4(text[end - 2], text[end - 1])
            : text[end - 1].unicode();
        if (!pred(c))
            break;
        end -= c > 0xFFFF ? 2 : 1;
    }
    return text.sliced(begin, end - begin).toString();
}

QString trimSpacesAndTabs(QStringView text)
{
    return trimWith(text, isSpaceOrTab);
}

QString trimWhitespaceAndNewlines(QStringView text)
{
    return trimWith(text, isWhitespaceOrNewline);
}

bool nfcEqual(QStringView a, QStringView b)
{
    if (a == b)
        return true;
    return a.toString().normalized(QString::NormalizationForm_C)
        == b.toString().normalized(QString::NormalizationForm_C);
}

QString cformat(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // QString::vasprintf formats numbers itself, independent of the C and Qt locales.
    QString out = QString::vasprintf(format, args);
    va_end(args);
    return out;
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace TextUtil
