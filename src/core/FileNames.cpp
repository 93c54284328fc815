#include "core/FileNames.h"

#include "core/TextUtil.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace FileNames {

QString stem(const QString &title, const QString &fallback, qsizetype length)
{
    QString name;
    name.reserve(title.size());
    for (const QChar c : title) {
        if (c == u'\\' || c.category() == QChar::Other_Control)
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
