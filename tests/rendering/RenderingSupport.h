#pragma once

// Messages, palettes and pixel helpers shared by the rendering tests.

#include "models/AgentModels.h"
#include "models/ChatModels.h"
#include "platform/DesktopColorScheme.h"

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QString>

class QWidget;

namespace rendering {

ClaudeChatMessage message(const QString &role, const QString &content);
ClaudeChatMessage toolMessage(const ToolCallRecord &record);

//! The application palette of `scheme` with the default accent.
QPalette palette(ColorScheme scheme);

//! `widget` laid out at `width` × its height for that width and rendered onto a transparent
//! image.
QImage render(QWidget *widget, int width);

//! Pixels of `image` inside `area` within `tolerance` (per channel, 0–255) of `color`, ignoring
//! pixels less than half opaque.
int countNear(const QImage &image, const QRect &area, const QColor &color, int tolerance = 40);

//! A text of `count` user-perceived characters.
QString letters(qsizetype count, QChar letter = u'a');

} // namespace rendering
