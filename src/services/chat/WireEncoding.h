#pragma once

#include "models/AIProviderCatalog.h"
#include "services/chat/StreamRoundResult.h"
#include "services/chat/WireMessage.h"
#include "services/tools/ToolCall.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

#include <qcoro6/qcoro/qcorotask.h>

#include <memory>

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

//! A history encoded for one dialect, message by message, as compact JSON. A long chat's history
//! is encoded once: the next turn takes the pieces of the messages it sent before from the
//! previous history and encodes only the others. A message with images is encoded anew each
//! time, as its files are read then.
struct EncodedHistory {
    struct Form {
        AIWireProtocol dialect = AIWireProtocol::anthropic;
        bool forResponses = false;
        bool isLocal = false;
        bool operator==(const Form &) const = default;
    };
    Form form;
    QList<WireMessage> messages;
    QList<QByteArray> pieces; //!< each message's compact JSON, in order
    qsizetype reused = 0; //!< pieces taken from the previous history

    //! `messages` encoded in `form`, with the pieces of `previous` (when of the same form) for
    //! the messages it holds too. Reads image files: meant for a worker.
    static std::shared_ptr<const EncodedHistory> encode(QList<WireMessage> messages, Form form,
        const std::shared_ptr<const EncodedHistory> &previous);

    //! `messages` encoded in `form` when they are `previous`'s messages (none with images)
    //! followed by a few short ones without images: cheap enough to do where the turn starts,
    //! so that its request need not wait for a worker. Null otherwise.
    static std::shared_ptr<const EncodedHistory> extended(const QList<WireMessage> &messages,
        Form form, const std::shared_ptr<const EncodedHistory> &previous);

    //! The object a round's messages hold where the history goes; one per process.
    static const QJsonObject &marker();
    //! `body` (compact JSON holding `marker()` once, as an element of a message array) with
    //! the history's pieces in the marker's place.
    QByteArray spliced(const QByteArray &body) const;
};

//! EncodedHistory::encode on the thread pool.
QCoro::Task<std::shared_ptr<const EncodedHistory>> encodeHistoryAsync(QList<WireMessage> messages,
    EncodedHistory::Form form, std::shared_ptr<const EncodedHistory> previous);

//! The assistant turn of a round that asked for tools, so the next request shows the model its
//! own calls. Anthropic sends each call's parsed arguments (an empty object when they do not
//! parse); chat completions sends the argument text as it was streamed.
QJsonObject assistantEcho(const StreamRoundResult &round, AIWireProtocol dialect);

//! The results of a round's handled tool calls, in the given order: for Anthropic one user
//! message of "tool_result" blocks, for chat completions one "tool" message per result. No
//! results, no message; a call without a result is left out.
QList<QJsonObject> toolResultMessages(const QList<ToolCall> &calls, AIWireProtocol dialect);

} // namespace WireEncoding
