/*
 * Filters and sorts conversation lists directly from their full data, keeping nothing between
 * calls. A search text goes through searchQuery() once, and the result is tested against titles
 * and messages folded the same way; sorting works on a copy with one comparison per order.
 * Filtering keeps the given order and sorting is stable, so the two steps give the same list
 * whichever comes first.
 */
#include "views/sidebar/ConversationOrdering.h"

#include "core/Saturating.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "models/SearchText.h"
#include "views/sidebar/TitleCollator.h"

#include <algorithm>

namespace ConversationOrdering {

ConversationSort storedSort()
{
    const QString raw = UserDefaults::standard().stringValue(SettingsKeys::conversationSort);
    return fromRawValue<ConversationSort>(raw).value_or(ConversationSort::recent);
}

QString folded(const QString &text)
{
    return SearchText::folded(text);
}

QString searchQuery(const QString &searchText)
{
    // Trimmed before folding, so a text of spaces alone gives an empty query, which matches
    // everything.
    return folded(TextUtil::trimSpacesAndTabs(searchText));
}

bool matches(const ChatConversation &conversation, const QString &query)
{
    if (query.isEmpty())
        return true;
    if (folded(conversation.title).contains(query))
        return true;
    // Each message is folded and searched by itself, so a match cannot span two messages.
    for (const ClaudeChatMessage &m : conversation.messages)
        if (folded(m.content).contains(query))
            return true;
    return false;
}

QList<ChatConversation> filteredConversations(
    const QList<ChatConversation> &conversations, const QString &searchText)
{
    const QString query = searchQuery(searchText);
    if (query.isEmpty())
        return conversations;
    QList<ChatConversation> out;
    for (const ChatConversation &c : conversations)
        if (matches(c, query))
            out.append(c);
    return out;
}

double totalCost(const ChatConversation &conversation)
{
    double sum = 0;
    for (const ClaudeChatMessage &m : conversation.messages)
        sum = Saturating::add(sum, m.cost);
    return sum;
}

int compareTitles(const QString &a, const QString &b)
{
    return TitleCollator::compare(a, b);
}

QList<ChatConversation> sorted(const QList<ChatConversation> &conversations, ConversationSort order)
{
    QList<ChatConversation> out = conversations;
    // The predicates below are strict, as the sort requires: equal elements must answer false both
    // ways round. Costs 1, 2, 1 come out as 2, 1, 1, with the two equal ones in the order they
    // had.
    auto sortBy = [&out](auto before) { std::stable_sort(out.begin(), out.end(), before); };
    switch (order) {
    case ConversationSort::recent:
        sortBy([](const ChatConversation &a, const ChatConversation &b) {
            return a.updatedAt > b.updatedAt;
        });
        break;
    case ConversationSort::created:
        sortBy([](const ChatConversation &a, const ChatConversation &b) {
            return a.createdAt > b.createdAt;
        });
        break;
    case ConversationSort::title:
        sortBy([](const ChatConversation &a, const ChatConversation &b) {
            return compareTitles(a.title, b.title) < 0;
        });
        break;
    case ConversationSort::cost:
        // Adds up both conversations' messages again at every comparison.
        sortBy([](const ChatConversation &a, const ChatConversation &b) {
            return totalCost(a) > totalCost(b);
        });
        break;
    }
    return out;
}

QList<ChatConversation> sorted(const QList<ChatConversation> &conversations)
{
    return sorted(conversations, storedSort());
}

} // namespace ConversationOrdering
