#pragma once

#include <QString>
#include <QStringList>

//! The web links a reply collects as its sources.
namespace SourceLinks {

//! Most links one reply keeps.
inline constexpr qsizetype kMaxSources = 12;

//! The http and https links in `text`, in order of appearance, duplicates kept. A bare
//! "www." host counts as an http link; punctuation that closes a sentence or a bracket around a
//! link is not part of it.
QStringList extractURLs(const QString &text);

//! Appends each of `links` that `sources` does not hold yet (exact text), while it holds fewer
//! than kMaxSources.
void add(QStringList &sources, const QStringList &links);

} // namespace SourceLinks
