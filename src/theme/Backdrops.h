#pragma once

#include <QColor>
#include <QDateTime>
#include <QRectF>
#include <QString>

class QPainter;

//! Drawing of the chat pane's backdrops, shared by the backdrop widgets and their tests.
namespace Backdrops {

//! The aurora's phase at `time`: seconds since 2001-01-01 00:00:00 UTC, divided by 14.
double auroraPhase(const QDateTime &time);

//! Three blurred circles drifting with phase `t` over `area` (clipped to it).
void paintAurora(QPainter &painter, const QRectF &area, const QColor &primary,
    const QColor &secondary, double t);

//! The 7 % diagonal gradient of the "tinted" backdrop, from the top-left to the bottom-right.
void paintTinted(
    QPainter &painter, const QRectF &area, const QColor &primary, const QColor &secondary);

} // namespace Backdrops
