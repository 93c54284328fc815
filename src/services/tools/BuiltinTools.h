#pragma once

#include "core/CancelToken.h"
#include "models/AgentModels.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

#include <optional>

class WebTools;

//! The tools the application implements itself: nine web tools, six file tools inside the
//! granted folders (FileTools.h) and three system tools (SystemTools.h).
namespace BuiltinTools {

//! Longest result handed to the model, in user-perceived characters.
inline constexpr qsizetype kResultLimit = 24000;

//! The eighteen tools in catalogue order (web, files, system), as the model is told about them.
//! Built once; never changes.
const QList<ToolSpec> &all();

//! The catalogue entry with exactly this id, or nothing.
std::optional<ToolSpec> find(const QString &id);

//! The ids of the nine web tools, the first nine of the catalogue.
const QSet<QString> &webToolIDs();

//! The result of a web tool, or of any built-in call in regular chat, while no web-search
//! service is linked.
inline constexpr QStringView kNoRuntimeText = u"Tool runtime not available.";

//! Runs one built-in tool. Never fails: every failure is a record with `isError` set (except the
//! system tools, whose texts carry it unset unless a stop ended them). The record's `arguments` is
//! the compact JSON of `arguments`, its `result` at most kResultLimit characters. `webTools` serves
//! the web tools; without it they answer kNoRuntimeText. It must outlive the call. The file tools'
//! disk work runs on a worker thread while the call waits. Cancelling `cancel` (the user's stop)
//! aborts a web tool's request or pause and ends a system tool's process group; the call then
//! ends with an error record (the file tools' short work is not interrupted).
QCoro::Task<ToolCallRecord> execute(
    QString toolID, QJsonObject arguments, WebTools *webTools, CancelToken cancel = {});

} // namespace BuiltinTools
