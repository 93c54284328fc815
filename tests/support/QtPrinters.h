/*
 * GoogleTest finds a PrintTo overload by argument-dependent lookup, so these stand in the global
 * namespace beside Qt's own types. Each converts its value to a std::string and writes it to the
 * stream.
 */
#pragma once

// Lets GoogleTest print Qt values in failure messages.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << "b\"" << b.toStdString() << '"';
}
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '[';
    // The separator goes before every item but the first: two items a and b print as ["a", "b"],
    // an empty list as [].
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
    *os << ']';
}
inline void PrintTo(const QUrl &u, std::ostream *os)
{
    *os << u.toString().toStdString();
}
inline void PrintTo(const QUuid &u, std::ostream *os)
{
    *os << u.toString().toStdString();
}
inline void PrintTo(const QJsonObject &o, std::ostream *os)
{
    *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QJsonArray &a, std::ostream *os)
{
    *os << QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QJsonValue &v, std::ostream *os)
{
    // QJsonDocument takes only an object or an array at the top, so any other value is wrapped in
    // an array: the number 5 prints as [5].
    if (v.isObject())
        return PrintTo(v.toObject(), os);
    if (v.isArray())
        return PrintTo(v.toArray(), os);
    *os << QJsonDocument(QJsonArray {v}).toJson(QJsonDocument::Compact).toStdString();
}
