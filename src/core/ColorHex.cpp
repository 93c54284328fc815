#include "core/ColorHex.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Reads a hexadecimal number from the start of `text` as a scanner's hexadecimal reader does:
// leading white space skipped, an optional 0x / 0X, then digits up to the first other character.
quint64 scanHex(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i + 1 < text.size() && text.at(i) == u'0'
        && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X') && i + 2 < text.size()
        && hexDigit(text.at(i + 2)) >= 0)
        i += 2;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const int d = hexDigit(text.at(i));
        if (d < 0)
            break;
        value = (value << 4) | quint64(d);
    }
    return value;
}

int component(double unit)
{
    return std::clamp(int(std::round(unit * 255.0)), 0, 255);
}

} // namespace

QColor colorFromHex(const QString &text)
{
    QString hex = text.trimmed();
    if (hex.startsWith(u'#'))
        hex.remove(0, 1);
    const quint64 value = scanHex(hex);
    if (hex.size() != 6)
        return QColor::fromRgbF(0.66f, 0.33f, 0.97f);
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

QString hexString(const QColor &color)
{
    // The system purple of the reference platform's light appearance.
    const QColor rgb = color.isValid() ? color.toRgb() : QColor(0xAF, 0x52, 0xDE);
    return u"#%1%2%3"_s.arg(component(rgb.redF()), 2, 16, QLatin1Char('0'))
        .arg(component(rgb.greenF()), 2, 16, QLatin1Char('0'))
        .arg(component(rgb.blueF()), 2, 16, QLatin1Char('0'))
        .toUpper();
}
