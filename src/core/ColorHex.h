#pragma once

#include <QColor>
#include <QString>

//! The colour of a "#RRGGBB" text. Never fails: surrounding white space and one leading "#" are
//! ignored, digits are read up to the first non-hexadecimal character (an unreadable text reads
//! as 0, black), and a text that is not six characters long after that gives the fixed fallback
//! colour (0.66, 0.33, 0.97).
QColor colorFromHex(const QString &text);

//! "#RRGGBB" (upper case) of a colour in sRGB, each component rounded half away from zero.
//! An invalid colour is written as the system purple.
QString hexString(const QColor &color);
