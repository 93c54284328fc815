#pragma once

#include <QCollatorSortKey>
#include <QString>

//! How conversation titles sort: the user's locale, case ignored. One collator, made again when
//! the default locale changes. GUI thread only.
namespace TitleCollator {

//! Negative, zero or positive as `a` sorts before, with or after `b`.
int compare(const QString &a, const QString &b);
//! A key comparing as `compare` does, for sorting many titles.
QCollatorSortKey sortKey(const QString &title);
//! Changes whenever the collator is made again, so kept sort keys can be dropped.
int generation();

} // namespace TitleCollator
