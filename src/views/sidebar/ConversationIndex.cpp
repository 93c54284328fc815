#include "views/sidebar/ConversationIndex.h"

#include "views/sidebar/ConversationOrdering.h"
#include "views/sidebar/TitleCollator.h"

#include <QSet>

#include <cstring>

namespace {

constexpr char kTextSeparator = '\xff';

} // namespace

QByteArray ConversationIndex::queryBytes(const QString &searchText)
{
    return ConversationOrdering::searchQuery(searchText).toUtf8();
}

QByteArray ConversationIndex::foldedText(const ChatConversation &conversation)
{
    // Sized once: grown piece by piece, a store's index would hold up to twice its text.
    std::vector<QByteArray> parts;
    parts.reserve(size_t(conversation.messages.size()) + 1);
    parts.push_back(ConversationOrdering::folded(conversation.title).toUtf8());
    qsizetype size = parts.back().size();
    for (const ClaudeChatMessage &m : conversation.messages) {
        parts.push_back(ConversationOrdering::folded(m.content).toUtf8());
        size += 1 + parts.back().size();
    }
    QByteArray out;
    out.reserve(size);
    out += parts.front();
    for (size_t i = 1; i < parts.size(); ++i) {
        out += kTextSeparator;
        out += parts[i];
    }
    return out;
}

std::vector<ConversationIndex::Folded> ConversationIndex::fold(
    const QList<ChatConversation> &conversations, const std::atomic_bool &stop)
{
    std::vector<Folded> out;
    out.reserve(size_t(conversations.size()));
    for (const ChatConversation &c : conversations) {
        if (stop.load(std::memory_order_relaxed))
            break;
        out.push_back({c.id, c.title, c.messages, foldedText(c)});
    }
    return out;
}

ConversationIndex::Entry &ConversationIndex::entry(const ChatConversation &conversation)
{
    Entry &e = m_entries[conversation.id];
    if (!e.isOf(conversation.title, conversation.messages)) {
        e = Entry {};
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
    if (!e.foldedText)
        e.foldedText = foldedText(conversation);
    const QByteArray &text = *e.foldedText;
    return memmem(text.constData(), size_t(text.size()), query.constData(), size_t(query.size()))
        != nullptr;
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

QList<ChatConversation> ConversationIndex::unfolded(
    const QList<ChatConversation> &conversations) const
{
    QList<ChatConversation> out;
    for (const ChatConversation &c : conversations) {
        const auto it = m_entries.constFind(c.id);
        if (it == m_entries.cend() || !it->foldedText || !it->isOf(c.title, c.messages))
            out.append(c);
    }
    return out;
}

void ConversationIndex::adopt(
    const std::vector<Folded> &folded, const QList<ChatConversation> &conversations)
{
    QHash<QUuid, const Folded *> byID;
    byID.reserve(qsizetype(folded.size()));
    for (const Folded &f : folded)
        byID.insert(f.id, &f);
    for (const ChatConversation &c : conversations) {
        const Folded *f = byID.value(c.id);
        if (!f || f->title != c.title || f->messages != c.messages)
            continue;
        Entry &e = entry(c);
        if (!e.foldedText)
            e.foldedText = f->text;
    }
}

void ConversationIndex::retainOnly(const QList<ChatConversation> &conversations)
{
    if (m_entries.isEmpty())
        return;
    QSet<QUuid> keep;
    keep.reserve(conversations.size());
    for (const ChatConversation &c : conversations)
        keep.insert(c.id);
    m_entries.removeIf(
        [&keep](const QHash<QUuid, Entry>::iterator &it) { return !keep.contains(it.key()); });
}
