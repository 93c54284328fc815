#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QString>

class QPainter;

//! Our own drawings of the symbol images the views name by their system names ("sparkles",
//! "wrench.and.screwdriver.fill" …). Each is a path in a unit square, drawn in one colour; a name
//! without a drawing shows a dashed square, so a missing symbol is visible rather than blank.
namespace Symbols {

enum class Weight { regular, semibold, bold };

//! Whether `name` has a drawing of its own.
bool has(QStringView name);

//! The symbol's shape in the unit square (0,0)–(1,1), to be filled.
QPainterPath path(QStringView name, Weight weight = Weight::regular);

//! Fills the symbol into `box` (centred, kept square) in `color`.
void paint(QPainter &painter, QStringView name, const QRectF &box, const QColor &color,
           Weight weight = Weight::regular);

//! The box a symbol takes beside text of `pointSize` logical pixels: a square of about the
//! text's cap height plus its ascenders.
qreal sideFor(qreal pointSize);

} // namespace Symbols
