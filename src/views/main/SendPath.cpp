/*
 * Takes the composer's text through its checks, clears the composer and hands the message to an
 * agent or to the chat service. With a web search chosen, the message waits in m_pending while a
 * coroutine searches, and the conditions for sending are checked again when the results arrive.
 * From the moment the composer is cleared, a refused or stopped message comes back through
 * restore. Cancelling the token is what tells the coroutine that its message has already been
 * dealt with.
 */
#include "views/main/SendPath.h"

#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "services/AIChatService.h"
#include "services/chat/LiveTurn.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/speech/SpeechService.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/state/ChatViewState.h"
#include "views/state/CurrentProvider.h"

using namespace Qt::StringLiterals;

const QStringList &SendPath::rememberPrefixes()
{
    static const QStringList prefixes {
        u"remember that "_s,
        u"remember: "_s,
        u"souviens-toi que "_s,
        u"souviens-toi : "_s,
        u"retiens que "_s,
        u"m\u00e9morise que "_s,
        u"note que "_s,
    };
    return prefixes;
}

std::optional<QString> SendPath::rememberedFact(const QString &text)
{
    const QString lower = text.toLower();
    for (const QString &prefix : rememberPrefixes()) {
        // Every phrase is made of single code units, so its length counts its characters.
        if (lower.startsWith(prefix))
            return text.mid(prefix.size());
    }
    return std::nullopt;
}

QString SendPath::searchFailedText(WebToolKind kind, const QString &description)
{
    return u"Web search failed ("_s + displayName(kind) + u"): "_s + description;
}

SendPath::SendPath(ChatViewState *state, Links links, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_links(std::move(links))
{
    if (!m_links.send) {
        // The default captures its own guarded pointer to the chat service, so replacing
        // links().chat later does not redirect it.
        m_links.send = [chat = m_links.chat](
                           const OutgoingMessage &m, const QList<AIOccupation> &occupations) {
            if (chat)
                chat->sendTo(m.conversationID, m.text, m.hiddenContext, m.attachmentNames,
                    m.imagePaths, occupations);
        };
    }
    if (!m_links.hasKey) {
        // A key the keyring is still reading counts: the turn waits for it.
        m_links.hasKey = [chat = m_links.chat](const QString &providerID) {
            return chat && chat->canSend(providerID);
        };
    }
}

SendPath::~SendPath()
{
    // Lets a running search see the cancellation; the coroutine itself finds its guarded pointer
    // null and returns.
    if (m_pending)
        m_pending->token.cancel();
}

bool SendPath::hasKey(const QString &providerID) const
{
    return m_links.hasKey(providerID);
}

bool SendPath::isBusy() const
{
    // A missing chat service, store or selection counts as busy, so the text stays in the
    // composer. Files still being imported count too, as the message would leave without them.
    return !m_links.chat || !m_links.store || !m_links.selection || turnRuns()
        || m_pending.has_value() || (m_state && !m_state->importing().isEmpty());
}

bool SendPath::turnRuns() const
{
    return m_links.live && m_links.live->isBusy();
}

void SendPath::sendMessage()
{
    if (!m_state || !m_links.chat || !m_links.selection)
        return;
    const QString text = TextUtil::trimWhitespaceAndNewlines(m_state->input());
    if (text.isEmpty() || isBusy())
        return;

    const std::optional<ChatConversation> selected = m_links.selection->conversation();
    const std::optional<QUuid> written = selected ? std::optional(selected->id) : std::nullopt;
    std::optional<QUuid> agentID;
    // An agent id that the agent service no longer knows is ignored, and the message takes the
    // ordinary path to the chat service.
    if (selected && selected->agentID && m_links.agent.exists
        && m_links.agent.exists(*selected->agentID))
        agentID = selected->agentID;
    // A provider without a key would only turn the message into an error line.
    if (!agentID && !hasKey(currentProvider(selected).id))
        return;

    // Every check that leaves the message in the composer must stand above this line; below it, a
    // refusal has to call restore.
    m_state->setInput(QString());
    m_state->setHistoryCursor(std::nullopt);
    m_state->focusInput();
    if (m_links.speech && m_links.speech->isRecording())
        m_links.speech->stopRecording();

    // Storing the fact does not end the send: the whole message, phrase included, still goes out.
    if (const std::optional<QString> fact = rememberedFact(text); fact && m_links.remember)
        m_links.remember(*fact, selected ? selected->title : u"chat"_s);

    // Copied before the two lists are emptied, since restore needs them if the message comes back.
    const Pending message {text, m_state->attachments(), m_state->pendingImages()};
    m_state->setAttachments({});
    m_state->setPendingImages({});

    if (agentID) {
        // Documents and pictures do not go to an agent.
        if (!m_links.agent.run || !m_links.agent.run(*agentID, text))
            restore(message);
        return;
    }

    // An unset or unknown setting means no search.
    const WebToolKind kind = fromRawValue<WebToolKind>(
        UserDefaults::standard().stringValue(SettingsKeys::webToolSelected))
                                 .value_or(WebToolKind::off);
    const QList<AIOccupation> occupations
        = m_links.occupations ? m_links.occupations->occupations() : QList<AIOccupation> {};
    QStringList parts;
    if (!message.attachments.isEmpty())
        parts.append(AttachmentService::contextBlock(message.attachments));

    if (kind != WebToolKind::off && m_links.search) {
        const CancelToken token;
        // Set before the search starts, because a search that finishes at once runs endSearch
        // inside the call below. The token is copied here and into the coroutine, and stop()
        // relies on the copies sharing one cancelled state.
        m_pending = Search {message, token};
        Q_EMIT isSearchingChanged();
        searchThenSend(message, kind, parts, written, occupations, token);
        return;
    }

    QStringList names;
    for (const AttachmentService::Attachment &a : message.attachments)
        names.append(a.name);
    deliver({written, text, parts.isEmpty() ? std::nullopt : std::optional(parts.join(u"\n\n"_s)),
                names, message.images},
        occupations);
}

// Everything is passed by value, as the coroutine goes on after sendMessage has returned.
QCoro::Task<> SendPath::searchThenSend(Pending message, WebToolKind kind, QStringList parts,
    std::optional<QUuid> conversationID, QList<AIOccupation> occupations, CancelToken token)
{
    QPointer<SendPath> self = this;
    QCoro::Task<Result<QString>> search = m_links.search(kind, message.text, token);
    const Result<QString> result = co_await search;
    // A stop put the message back into the composer already.
    if (!self || token.isCancelled())
        co_return;
    // The wait is over whatever follows, so isSearching turns false before the message is sent or
    // restored.
    endSearch();
    if (!m_links.chat || !m_links.store || !m_state)
        co_return;

    // To the conversation the message was written in, wherever the user is now; when that one
    // was deleted meanwhile the message comes back rather than starting a conversation unseen.
    const std::optional<ChatConversation> written
        = conversationID ? m_links.store->conversation(*conversationID) : std::nullopt;
    // Repeated because a turn may have started or a key gone during the search. The provider is
    // that of the conversation written in, not of the one now selected.
    if ((conversationID && !written) || turnRuns() || !hasKey(currentProvider(written).id)) {
        restore(message);
        co_return;
    }

    QStringList names;
    for (const AttachmentService::Attachment &a : message.attachments)
        names.append(a.name);
    // A failed search does not hold the message back: it goes out with the attachments' text
    // alone, and the error is set on the live turn after the send.
    if (!result.error) {
        parts.append(result.value());
        deliver({conversationID, message.text, parts.join(u"\n\n"_s), names, message.images},
            occupations);
        co_return;
    }
    deliver({conversationID, message.text,
                parts.isEmpty() ? std::nullopt : std::optional(parts.join(u"\n\n"_s)), names,
                message.images},
        occupations);
    if (m_links.live)
        m_links.live->setError(searchFailedText(kind, result.error->text));
}

void SendPath::deliver(const OutgoingMessage &message, const QList<AIOccupation> &occupations)
{
    m_links.send(message, occupations);
}

void SendPath::endSearch()
{
    if (!m_pending)
        return;
    // Reset before the signal, so listeners reading isSearching get false.
    m_pending.reset();
    Q_EMIT isSearchingChanged();
}

void SendPath::stop()
{
    if (m_pending) {
        // A copy, because endSearch destroys the original before restore uses its message.
        const Search search = *m_pending;
        // Cancelled first, so the coroutine returns when it resumes instead of sending a message
        // that is back in the composer.
        search.token.cancel();
        endSearch();
        restore(search.message);
    }
    if (m_links.chat)
        m_links.chat->stopStreaming();
}

void SendPath::restore(const Pending &message)
{
    if (!m_state)
        return;
    const QString typed = m_state->input();
    // A message "a" with "b" typed since becomes "a", a line break, then "b"; attachments and
    // images likewise go before newer ones.
    m_state->setInput(typed.isEmpty() ? message.text : message.text + u"\n"_s + typed);
    m_state->setAttachments(message.attachments + m_state->attachments());
    m_state->setPendingImages(message.images + m_state->pendingImages());
}
