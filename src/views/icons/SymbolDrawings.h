#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QString>

class QPainter;

//! Our own drawings of symbols (the icon registry's part for names where no theme icon fits):
//! each a shape in a unit square, filled in one colour, so it is sharp at every size.
namespace SymbolDrawings {

enum class Weight { regular, semibold, bold };

//! Whether `name` has a drawing.
bool has(QStringView name);

//! The symbol's shape in the unit square (0,0)–(1,1), to be filled; an empty path for a name
//! without a drawing.
QPainterPath path(QStringView name, Weight weight = Weight::regular);

//! Fills the symbol into `box` (centred, kept square) in `color`.
void paint(QPainter &painter, QStringView name, const QRectF &box, const QColor &color,
           Weight weight = Weight::regular);

} // namespace SymbolDrawings
