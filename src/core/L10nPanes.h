#pragma once

#include <QHash>
#include <QString>

namespace L10n {

//! Our own French for the settings window, the canvas, the quick-chat panel and the token
//! counts, from English text to French text. A text with "%1" keeps it where the value goes.
const QHash<QString, QString> &panesFrench();

} // namespace L10n
