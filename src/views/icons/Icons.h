#pragma once

#include "views/icons/SymbolDrawings.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

//! The one registry from the symbol names the interface uses ("plus.circle.fill",
//! "magnifyingglass" …) to icons: our own drawings (SymbolDrawings) for the names that have
//! one, the Breeze theme's icons where one fits, and a visible placeholder (never an empty
//! icon) for a name the registry lacks.
namespace Icons {

using Weight = SymbolDrawings::Weight;

//! The icon of `symbol`, drawn in `tint` (the palette's text colour when invalid).
QIcon symbol(const QString &symbol, const QColor &tint = QColor());

//! The icon as a pixmap of `size` logical pixels at the screen's device pixel ratio.
QPixmap pixmap(const QString &symbol, int size, const QColor &tint = QColor());

//! True when the registry has a real icon for `symbol`.
bool isKnown(const QString &symbol);

//! Draws `symbol` into `box` (centred, kept square) in `tint`: a drawing as a shape, sharp at
//! any size and in the given weight; a theme icon or the placeholder as a pixmap (prepared once
//! per symbol, size and tint).
void paint(QPainter &painter, const QString &symbol, const QRectF &box, const QColor &tint,
           Weight weight = Weight::regular);

//! The side of the square a symbol takes beside text of `pointSize` logical pixels.
qreal sideFor(qreal pointSize);

} // namespace Icons
