#pragma once

#include <QStringList>

class QWidget;

// What a view says to its reader, to check that a language reaches all of it.

namespace testsupport {

//! Every text `root` and the widgets inside it can show, hidden ones included: labels, button
//! texts, placeholders, combo box entries, tab and window titles and tool tips.
QStringList shownTexts(const QWidget *root);

//! The texts of `translated` that are also among `english` and read as English: they hold a
//! word of three letters or more in lower case, and are not among `sameInBoth` (names, and words
//! the two languages share).
QStringList englishLeftovers(
    const QStringList &english, const QStringList &translated, const QStringList &sameInBoth);

} // namespace testsupport
