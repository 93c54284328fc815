/*
 * Gives the main window its key check, its key storage and the storing of an outgoing user
 * message, as functions that hold no state of their own: keys go to the key store, the rest to the
 * chat service passed in.
 */
#include "views/main/ChatEngineCalls.h"

#include "core/L10n.h"
#include "core/TextUtil.h"
#include "services/AIChatService.h"
#include "services/KeyStore.h"

using namespace Qt::StringLiterals;

namespace ChatEngineCalls {

bool hasKey(const AIChatService &, const QString &providerID)
{
    const AIProviderSpec spec = AIChatService::provider(providerID);
    if (!spec.requiresKey)
        return true;
    return KeyStore::key(KeyStore::providerKeyID(spec.id)).has_value();
}

// The key goes in before the signal, so a slot that asks `hasKey` again already gets the new
// answer.
void saveAPIKey(AIChatService &chat, const QString &key, const QString &providerID)
{
    KeyStore::setKey(key, KeyStore::providerKeyID(providerID));
    chat.setLastError(QString());
    Q_EMIT chat.keyConfiguredChanged();
}

void send(AIChatService &chat, const OutgoingMessage &message, const QList<AIOccupation> &)
{
    // The store half of a send; the turn itself comes with the chat engine.
    const QString text = TextUtil::trimWhitespaceAndNewlines(message.text);
    if (text.isEmpty() || chat.isStreaming())
        return;
    std::optional<QUuid> id = chat.selectedConversationID();
    // A selected id whose conversation no longer exists gets a new conversation too, so the update
    // below has a target.
    if (!id || !chat.conversation(*id))
        id = chat.newConversation().id;
    chat.updateConversation(*id, [&](ChatConversation &c) {
        ClaudeChatMessage m;
        m.role = u"user"_s;
        m.content = text;
        m.attachmentNames = message.attachmentNames;
        m.imagePaths = message.imagePaths;
        // Taken before the append, after which the list is no longer empty and the title would
        // stay at its default.
        const bool first = c.messages.isEmpty();
        c.messages.append(m);
        if (first && c.title == L10n::localized(u"New Chat"_s))
            c.title = TextUtil::graphemePrefix(text, 48);
        c.updatedAt = m.timestamp;
    });
    chat.persist();
}

void regenerateLastAnswer(AIChatService &, const QList<AIOccupation> &)
{
}

} // namespace ChatEngineCalls
