#include "views/sidebar/ConversationIndex.h"

#include "views/sidebar/ConversationOrdering.h"
#include "views/sidebar/TitleCollator.h"

#include <QSet>

#include <cstring>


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
    const auto contains = [&query](const QByteArray &text) {
        return memmem(text.constData(), size_t(text.size()), query.constData(), size_t(query.size()))
            != nullptr;
    };
    Entry &e = entry(conversation);
    if (!e.foldedTitle)
        e.foldedTitle = ConversationOrdering::folded(conversation.title).toUtf8();
    if (contains(*e.foldedTitle))
        return true;
    for (qsizetype i = 0; i < conversation.messages.size(); ++i) {
        if (size_t(i) == e.foldedMessages.size())
            e.foldedMessages.push_back(ConversationOrdering::folded(conversation.messages.at(i).content).toUtf8());
        if (contains(e.foldedMessages[size_t(i)]))
            return true;
    }
    return false;
}

double ConversationIndex::cost(const ChatConversation &conversation)
{
    Entry &e = entry(conversation);
    if (!e.cost)
        e.cost = ConversationOrdering::totalCost(conversation);
    return *e.cost;
}

QCollatorSortKey ConversationIndex::titleKey(const ChatConversation &conversation)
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
