#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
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
//! Where a menu of `size` opens for an anchor at `anchor` (global): under it, left edges
//! aligned, while it fits both the anchor's window (`window`) and the free area of the screen
//! (`available`); else above it when that fits the screen; else on the side with more room.
//! Kept inside `available` either way.
QPoint placement(
    const QSize &size, const QRect &anchor, const QRect &window, const QRect &available);
//! Opens `menu` at `placement` for `anchor`.
void popUp(QMenu *menu, QWidget *anchor);

} // namespace SymbolMenu
