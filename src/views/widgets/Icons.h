#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

//! The one registry from the symbol names the interface uses ("plus.circle.fill",
//! "magnifyingglass" …) to icons: the Breeze theme's icons where one fits, our own drawings
//! otherwise, and a visible placeholder (never an empty icon) for a name the registry lacks.
namespace Icons {

//! The icon of `symbol`, drawn in `tint` (the palette's text colour when invalid).
QIcon symbol(const QString &symbol, const QColor &tint = QColor());

//! The icon as a pixmap of `size` logical pixels at the screen's device pixel ratio.
QPixmap pixmap(const QString &symbol, int size, const QColor &tint = QColor());

//! True when the registry has a real icon for `symbol`.
bool isKnown(const QString &symbol);

//! Every symbol name the registry maps, sorted.
QStringList knownSymbols();

//! Draws `symbol` centred in `box` as a square of the box's smaller side, in `tint`.
void paint(QPainter &painter, const QString &symbol, const QRectF &box, const QColor &tint);

//! The side of the square a symbol takes beside text of `pointSize` logical pixels.
qreal sideFor(qreal pointSize);

} // namespace Icons
