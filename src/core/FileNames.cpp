#include "core/FileNames.h"

#include "core/TextUtil.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace FileNames {

namespace {

// Control and format characters (NUL, line breaks, right-to-left overrides …) would hide or
// disguise the name in a file manager; the joiners stay, as scripts and emoji need them.
bool dropped(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Surrogate: // a lone half
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Other_Format:
        return c != u'\u200C' && c != u'\u200D';
    default:
        return false;
    }
}

} // namespace

QString stem(const QString &title, const QString &fallback, qsizetype length)
{
    QString name;
    name.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title.at(i);
        if (c.isHighSurrogate() && i + 1 < title.size() && title.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, title.at(i + 1));
            if (QChar::category(code) != QChar::Other_Format)
                name.append(QStringView(title).sliced(i, 2));
            ++i;
            continue;
        }
        if (c == u'\\' || dropped(c))
            continue;
        name += c == u'/' ? u'-' : c;
    }
    qsizetype dots = 0;
    while (dots < name.size() && name.at(dots) == u'.')
        ++dots;
    name = TextUtil::graphemePrefix(QStringView(name).mid(dots), length);
    return name.trimmed().isEmpty() ? fallback : name;
}

QString extension(const QString &candidate)
{
    static const QRegularExpression plain(u"^[a-z0-9+#_-]{1,10}$"_s);
    return plain.match(candidate).hasMatch() ? candidate : u"txt"_s;
}

} // namespace FileNames
