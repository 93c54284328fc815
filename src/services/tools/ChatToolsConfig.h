#pragma once

#include "models/AIProviderCatalog.h"
#include "models/AgentModels.h"

#include <QList>
#include <QMap>
#include <QString>

class MCPManager;

//! Regular chat's tool settings, read from the user defaults every time (no cached copy). The
//! settings pane writes them; the chat turn and the tool-call runner read them.
namespace ChatToolsConfig {

//! Rounds a turn with tools may run when the stored limit is missing, not a number or below 1.
inline constexpr int kDefaultMaxRounds = 6;

//! The master switch (`chatToolsEnabled`); only a stored Boolean true turns chat tools on.
bool enabled();

//! How many model rounds one chat turn with tools may run (`chatToolsMaxRounds`): the stored
//! whole number, kDefaultMaxRounds when it is missing, not a number or below 1. No upper bound.
int maxRounds();

//! The tools a chat request to `provider` offers: none while chat tools are off, for the local
//! provider and for "perplexity"; otherwise the built-in catalogue followed by the current
//! tools of `mcp` (when linked), each kept only when its permission is auto or ask.
QList<ToolSpec> tools(const AIProviderSpec &provider, const MCPManager *mcp);

//! The chat permission of each tool (`chatToolPermissions`). A stored value that is not an
//! object of texts reads as empty; an entry other than exactly "auto", "ask" or "deny" is left
//! out. A tool without an entry is off.
QMap<QString, ToolPermission> permissions();

//! Stores `permission` for `toolID`. Other stored entries stay as they are (invalid texts
//! included), unless the stored value is not an object of texts: then it starts afresh.
void setPermission(ToolPermission permission, const QString &toolID);

//! When no valid permission is stored, writes the recommended table in place of whatever is
//! stored: the eight searching and reading web tools on auto, the three reading file tools on
//! ask; every other tool stays off.
void seedRecommendedDefaultsIfEmpty();

} // namespace ChatToolsConfig
