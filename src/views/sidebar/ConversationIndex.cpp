#include "views/sidebar/ConversationIndex.h"

#include "views/sidebar/ConversationOrdering.h"
#include "views/sidebar/TitleCollator.h"

#include <QSet>

#include <cstring>

namespace {

// Never part of valid UTF-8, so no query can match across two texts joined by it.
constexpr char kSeparator = '\xFF';

} // namespace

QByteArray ConversationIndex::queryBytes(const QString &searchText)
{
    return ConversationOrdering::searchQuery(searchText).toUtf8();
}

ConversationIndex::Entry &ConversationIndex::entry(const ChatConversation &conversation)
{
    Entry &e = m_entries[conversation.id];
    // Same title and same message list (usually the same shared buffer: a pointer test).
    if (e.title != conversation.title || e.messages != conversation.messages) {
        e = Entry{};
        e.title = conversation.title;
        e.messages = conversation.messages;
    }
    return e;
}

bool ConversationIndex::matches(const ChatConversation &conversation, const QByteArray &query)
{
    if (query.isEmpty())
        return true;
    Entry &e = entry(conversation);
    if (!e.text) {
        QByteArray text = ConversationOrdering::folded(conversation.title).toUtf8();
        for (const ClaudeChatMessage &m : conversation.messages) {
            text += kSeparator;
            text += ConversationOrdering::folded(m.content).toUtf8();
        }
        e.text = std::move(text);
    }
    return memmem(e.text->constData(), size_t(e.text->size()), query.constData(),
                  size_t(query.size()))
        != nullptr;
}

double ConversationIndex::cost(const ChatConversation &conversation)
{
    Entry &e = entry(conversation);
    if (!e.cost)
        e.cost = ConversationOrdering::totalCost(conversation);
    return *e.cost;
}

const QCollatorSortKey &ConversationIndex::titleKey(const ChatConversation &conversation)
{
    Entry &e = entry(conversation);
    const int generation = TitleCollator::generation();
    if (!e.titleKey || e.collatorGeneration != generation) {
        e.titleKey = TitleCollator::sortKey(conversation.title);
        e.collatorGeneration = generation;
    }
    return *e.titleKey;
}

void ConversationIndex::retainOnly(const QList<ChatConversation> &conversations)
{
    if (m_entries.isEmpty())
        return;
    QSet<QUuid> keep;
    keep.reserve(conversations.size());
    for (const ChatConversation &c : conversations)
        keep.insert(c.id);
    m_entries.removeIf([&keep](const QHash<QUuid, Entry>::iterator &it) {
        return !keep.contains(it.key());
    });
}
