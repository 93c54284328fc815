/*
 * Turns chat messages into the JSON a provider expects, leaving the dialect's own shapes to
 * ChatDialect. Single messages go through encodeWireMessage; whole histories become an
 * EncodedHistory, whose pieces run parallel to its messages so that a later turn can take them
 * over. A request body is first built with marker() where the history belongs, then serialised
 * compactly, and spliced() puts the pieces there as raw bytes. The async functions do the same
 * encoding on the thread pool, because pictures are read from files.
 */
#include "services/chat/WireEncoding.h"

#include "core/TextUtil.h"
#include "services/attachments/AttachmentService.h"
#include "services/chat/dialects/ChatDialect.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace WireEncoding {

namespace {

QJsonObject plainMessage(const QString &role, const QString &content)
{
    return {{u"role"_s, role}, {u"content"_s, content}};
}

// The reference stays valid for the whole process, since each dialect is one static instance.
const ChatDialect &dialectFor(AIWireProtocol wire, bool forResponses = false)
{
    return ChatDialect::of(ChatDialect::kindOf(wire, forResponses));
}

} // namespace

bool isEmptyAssistantTurn(const QString &role, const QString &content)
{
    // The role counts as well: a blank user message is not reported as empty.
    return role == u"assistant" && TextUtil::trimWhitespaceAndNewlines(content).isEmpty();
}

QJsonObject encodeWireMessage(
    const WireMessage &message, AIWireProtocol dialect, bool forResponses, bool isLocal)
{
    // Pictures are considered for the user role alone; paths on a message of another role are
    // ignored and its text goes out as a plain string.
    if (message.role != u"user" || message.imagePaths.isEmpty())
        return plainMessage(message.role, message.content);
    // Returns before any picture file is opened. The note is added once, whatever the number of
    // pictures.
    if (isLocal)
        return plainMessage(message.role, QString(message.content).append(textOnlyNote));

    const ChatDialect &unit = dialectFor(dialect, forResponses);
    QJsonArray parts;
    for (const QString &path : message.imagePaths) {
        if (const auto image = AttachmentService::encodeImageForModel(path))
            parts.append(unit.imagePart(*image));
    }
    // Tested before the text part is added, as afterwards the array could no longer show that no
    // picture was readable.
    if (parts.isEmpty())
        return plainMessage(message.role, message.content);
    parts.append(unit.textPart(message.content));
    return {{u"role"_s, message.role}, {u"content"_s, parts}};
}

QCoro::Task<QList<QJsonObject>> encodeWireMessagesAsync(
    QList<WireMessage> messages, AIWireProtocol dialect, bool forResponses, bool isLocal)
{
    // Captures by value, so the worker has its own handles to the messages and does not depend on
    // the coroutine's parameters.
    QFuture<QList<QJsonObject>> work = QtConcurrent::run([=] {
        QList<QJsonObject> encoded;
        encoded.reserve(messages.size());
        for (const WireMessage &message : messages)
            encoded.append(encodeWireMessage(message, dialect, forResponses, isLocal));
        return encoded;
    });
    co_return co_await work;
}

std::shared_ptr<const EncodedHistory> EncodedHistory::encode(
    QList<WireMessage> messages, Form form, const std::shared_ptr<const EncodedHistory> &previous)
{
    // The earlier pieces by message; equal texts give equal pieces, wherever they stood.
    QHash<std::pair<QString, QString>, QByteArray> known;
    // Pieces can be reused just for the same form, because another dialect or the local flag can
    // give the same message different JSON.
    if (previous && previous->form == form) {
        known.reserve(previous->messages.size());
        for (qsizetype i = 0; i < previous->messages.size(); ++i) {
            const WireMessage &m = previous->messages.at(i);
            // Messages with pictures stay out of the table: their JSON depends on file contents,
            // which the role and text used as key do not cover.
            if (m.imagePaths.isEmpty())
                known.insert({m.role, m.content}, previous->pieces.at(i));
        }
    }
    auto history = std::make_shared<EncodedHistory>();
    history->form = form;
    history->pieces.reserve(messages.size());
    // Each pass appends exactly one piece, either reused or new, which keeps pieces.at(i) matched
    // to messages.at(i). With a previous history of A, B and new messages B, C, the piece of B is
    // copied, C is encoded and reused ends at 1.
    for (const WireMessage &message : std::as_const(messages)) {
        if (message.imagePaths.isEmpty()) {
            const auto it = known.constFind({message.role, message.content});
            if (it != known.cend()) {
                history->pieces.append(*it);
                ++history->reused;
                continue;
            }
        }
        history->pieces.append(
            QJsonDocument(encodeWireMessage(message, form.dialect, form.forResponses, form.isLocal))
                .toJson(QJsonDocument::Compact));
    }
    // Moved only after the loop, which still reads the list.
    history->messages = std::move(messages);
    return history;
}

std::shared_ptr<const EncodedHistory> EncodedHistory::extended(const QList<WireMessage> &messages,
    Form form, const std::shared_ptr<const EncodedHistory> &previous)
{
    // About what a long paste holds; more is encoded on a worker.
    constexpr qsizetype kAddedLimit = 64 * 1024;
    // A shorter list cannot begin with all the previous messages, and this check also keeps at(i)
    // in range in the loop below.
    if (!previous || previous->form != form || messages.size() < previous->messages.size())
        return nullptr;
    const qsizetype kept = previous->messages.size();
    // A message with pictures is encoded anew each time, from its files.
    for (qsizetype i = 0; i < kept; ++i) {
        // Requires an exact prefix, unlike encode, which finds pieces by content: one edited or
        // removed earlier message makes the result null.
        const WireMessage &m = messages.at(i);
        if (!m.imagePaths.isEmpty() || m != previous->messages.at(i))
            return nullptr;
    }
    qsizetype added = 0;
    for (qsizetype i = kept; i < messages.size(); ++i) {
        if (!messages.at(i).imagePaths.isEmpty())
            return nullptr;
        // Counts UTF-16 units of text, not encoded bytes; the sum over all added messages is what
        // is limited. Exactly 65536 still passes.
        added += messages.at(i).content.size();
    }
    if (added > kAddedLimit)
        return nullptr;
    auto history = std::make_shared<EncodedHistory>();
    history->form = form;
    // Taking the list over shares the piece data, so the kept messages cost no new encoding.
    history->pieces = previous->pieces;
    history->pieces.reserve(messages.size());
    for (qsizetype i = kept; i < messages.size(); ++i) {
        history->pieces.append(QJsonDocument(
            encodeWireMessage(messages.at(i), form.dialect, form.forResponses, form.isLocal))
                                   .toJson(QJsonDocument::Compact));
    }
    history->reused = kept;
    history->messages = messages;
    return history;
}

const QJsonObject &EncodedHistory::marker()
{
    // Inside a text its quotes would be escaped: the marker's bytes can only be the marker.
    static const QJsonObject object {
        {u"history-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces), true}};
    return object;
}

QByteArray EncodedHistory::spliced(const QByteArray &body) const
{
    // Must be compact like the body, since the search compares bytes; an indented body would not
    // match.
    static const QByteArray bytes = QJsonDocument(marker()).toJson(QJsonDocument::Compact);
    const qsizetype at = body.indexOf(bytes);
    if (at < 0)
        return body;
    // Reserves the final size up front: the body without the marker, one comma between
    // neighbouring pieces, then the pieces. A body of 100 bytes with the 53-byte marker and pieces
    // of 10 and 20 bytes gives 100 - 53 + 1 + 30 = 78. The max keeps an empty list from counting
    // -1 commas.
    qsizetype size = body.size() - bytes.size() + std::max<qsizetype>(pieces.size() - 1, 0);
    for (const QByteArray &piece : pieces)
        size += piece.size();
    QByteArray out;
    out.reserve(size);
    out.append(QByteArrayView(body).first(at));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(pieces.at(i));
    }
    // With no pieces, [S,marker,U] becomes [S,U] by dropping the comma after the marker, and
    // [S,marker] becomes [S] by dropping the one before it. Removing both would join two elements
    // without a separator.
    QByteArrayView rest = QByteArrayView(body).sliced(at + bytes.size());
    // No pieces: the marker's comma goes with it.
    if (pieces.isEmpty() && rest.startsWith(','))
        rest = rest.sliced(1);
    else if (pieces.isEmpty() && out.endsWith(','))
        out.chop(1);
    out.append(rest);
    return out;
}

QCoro::Task<std::shared_ptr<const EncodedHistory>> encodeHistoryAsync(QList<WireMessage> messages,
    EncodedHistory::Form form, std::shared_ptr<const EncodedHistory> previous)
{
    // The shared pointer copied into the lambda keeps the previous history alive while the worker
    // reads it. The lambda is mutable so that it can move its messages on into encode.
    QFuture<std::shared_ptr<const EncodedHistory>> work
        = QtConcurrent::run([messages = std::move(messages), form, previous]() mutable {
              return EncodedHistory::encode(std::move(messages), form, previous);
          });
    co_return co_await work;
}

QJsonObject assistantEcho(const StreamRoundResult &round, AIWireProtocol dialect)
{
    // Without forResponses, kindOf picks chat completions for any wire other than Anthropic's.
    return dialectFor(dialect).assistantEcho(round);
}

QList<QJsonObject> toolResultMessages(const QList<ToolCall> &calls, AIWireProtocol dialect)
{
    return dialectFor(dialect).toolResults(calls);
}

} // namespace WireEncoding
