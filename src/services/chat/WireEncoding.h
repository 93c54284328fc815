#pragma once

#include "models/AIProviderCatalog.h"
#include "services/chat/StreamRoundResult.h"
#include "services/chat/ToolCall.h"
#include "services/chat/WireMessage.h"

#include <QJsonObject>
#include <QList>

#include <qcoro6/qcoro/qcorotask.h>

//! The JSON shapes in which a chat turn sends messages, its own tool-calling turns and tool
//! results to a provider. `dialect` is the provider's; `forResponses` selects OpenAI's
//! Responses shapes within the chat-completions family.
namespace WireEncoding {

//! Appended to a user message with images for the local provider, whose models read no images.
inline constexpr QStringView textOnlyNote
    = u"\n\n[An image was attached, but this local model is text-only.]";

//! Whether a stored message is an assistant turn with nothing to send (an image-only reply, or
//! one of blanks only): providers refuse empty turns, so the history leaves it out.
bool isEmptyAssistantTurn(const QString &role, const QString &content);

//! One message as the dialect expects it. A user message's images go first, then its text as
//! one part; images that cannot be read are left out, and with none left the message is plain
//! text. Reads and may re-encode image files: see encodeWireMessagesAsync.
QJsonObject encodeWireMessage(
    const WireMessage &message, AIWireProtocol dialect, bool forResponses, bool isLocal);

//! encodeWireMessage over a whole history, in order, on the thread pool: images are re-encoded
//! there instead of on the GUI thread.
QCoro::Task<QList<QJsonObject>> encodeWireMessagesAsync(
    QList<WireMessage> messages, AIWireProtocol dialect, bool forResponses, bool isLocal);

//! The assistant turn of a round that asked for tools, so the next request shows the model its
//! own calls. Anthropic sends each call's parsed arguments (an empty object when they do not
//! parse); chat completions sends the argument text as it was streamed.
QJsonObject assistantEcho(const StreamRoundResult &round, AIWireProtocol dialect);

//! The results of a round's handled tool calls, in the given order: for Anthropic one user
//! message of "tool_result" blocks, for chat completions one "tool" message per result. No
//! results, no message; a call without a result is left out.
QList<QJsonObject> toolResultMessages(const QList<ToolCall> &calls, AIWireProtocol dialect);

} // namespace WireEncoding
