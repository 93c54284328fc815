#pragma once

#include <QColor>
#include <QString>

class QAction;
class QMenu;
class QWidget;

//! Menus whose rows show, left to right, a symbol or an emoji, a text, a detail in the
//! secondary colour and a trailing mark (a check, a key status). QMenu keeps the mouse and
//! keyboard handling; a style of this helper draws the rows.
namespace SymbolMenu {

struct Row {
    QString leadingSymbol;
    //! Invalid: the text colour.
    QColor leadingTint;
    //! Drawn in the colour emoji font in place of a leading symbol.
    QString emoji;
    QString detail;
    QString trailingSymbol;
    //! Invalid: the text colour.
    QColor trailingTint;
    bool operator==(const Row &) const = default;
};

//! An empty menu drawn by this helper's style.
QMenu *create(QWidget *parent = nullptr);
//! Adds a row showing `text` exactly (an "&" is no mnemonic).
QAction *addRow(QMenu *menu, const QString &text, const Row &row = {});
//! What a row of this helper shows besides its text.
Row row(const QAction *action);
//! The text a row shows.
QString text(const QAction *action);
//! Opens `menu` under `anchor`, its left edges aligned.
void popUp(QMenu *menu, QWidget *anchor);

} // namespace SymbolMenu
