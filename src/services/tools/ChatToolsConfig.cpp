#include "services/tools/ChatToolsConfig.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"

namespace ChatToolsConfig {

QMap<QString, ToolPermission> permissions()
{
    const QJsonValue stored = UserDefaults::standard().value(SettingsKeys::chatToolPermissions.name);
    if (!stored.isObject())
        return {};
    const QJsonObject table = stored.toObject();
    QMap<QString, ToolPermission> out;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (!it.value().isString())
            return {};
        if (const auto permission = fromRawValue<ToolPermission>(it.value().toString()))
            out.insert(it.key(), *permission);
    }
    return out;
}

} // namespace ChatToolsConfig
