#pragma once

#include "models/AgentModels.h"

#include <QMap>
#include <QString>

//! Regular chat's tool settings, read from the user defaults every time (no cached copy).
namespace ChatToolsConfig {

//! The chat permission of each tool (`chatToolPermissions`). A stored value that is not an
//! object of texts reads as empty; an entry other than exactly "auto", "ask" or "deny" is left
//! out. A tool without an entry is off.
QMap<QString, ToolPermission> permissions();

} // namespace ChatToolsConfig
