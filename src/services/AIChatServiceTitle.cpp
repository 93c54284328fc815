// Generated titles.

#include "services/AIChatService.h"

#include "core/TextUtil.h"
#include "services/chat/OneShot.h"
#include "services/store/ConversationStore.h"

using namespace Qt::StringLiterals;

namespace {

bool isTitleQuote(QChar c)
{
    return c == u'"' || c == u'\'' || c == u'\u00AB' || c == u'\u00BB';
}

// The reply without surrounding white space, then without surrounding quotation marks.
QString cleanTitle(const QString &reply)
{
    const QString trimmed = TextUtil::trimWhitespaceAndNewlines(reply);
    qsizetype begin = 0;
    qsizetype end = trimmed.size();
    while (begin < end && isTitleQuote(trimmed.at(begin)))
        ++begin;
    while (end > begin && isTitleQuote(trimmed.at(end - 1)))
        --end;
    return trimmed.mid(begin, end - begin);
}

QCoro::Task<> titleTask(QPointer<AIChatService> service, QPointer<ConversationStore> store,
    QUuid conversationID, QString providerID, QString model, QString prompt, CancelToken owner)
{
    if (!service || !store)
        co_return;
    // A failed title leaves the first message's in place; a stop does not reach it, but the
    // service going or the conversation being deleted ends it.
    OneShot::Question question(owner);
    QObject::connect(store, &ConversationStore::conversationsReset, question.context(),
        [store, conversationID, token = question.token()] {
            if (store && !store->contains(conversationID))
                token.cancel();
        });
    auto asking = OneShot::ask(providerID, model, prompt, 30, question.token());
    const Result<QString> reply = co_await asking;
    if (!service || !store || !reply.ok())
        co_return;
    const QString title = TextUtil::graphemePrefix(cleanTitle(reply.value()), 60);
    if (title.isEmpty())
        co_return;
    // The conversation may have been deleted meanwhile: it is not brought back.
    store->setGeneratedTitle(conversationID, title);
}

} // namespace

void AIChatService::generateTitle(const QUuid &conversationID)
{
    const std::optional<ChatConversation> c = m_store->conversation(conversationID);
    if (!c)
        return;
    const auto firstWithRole = [&c](QStringView role) {
        return std::find_if(c->messages.cbegin(), c->messages.cend(),
            [role](const ClaudeChatMessage &m) { return m.role == role; });
    };
    const auto user = firstWithRole(u"user");
    if (user == c->messages.cend())
        return;
    const auto assistant = firstWithRole(u"assistant");
    const QString prompt
        = u"Generate a very short title (3 to 6 words, same language as the conversation, no "
          u"quotes, no trailing punctuation) summarizing this conversation:\n\nUser: "_s
        + TextUtil::graphemePrefix(user->content, 600) + u"\nAssistant: "_s
        + (assistant == c->messages.cend() ? QString()
                                           : TextUtil::graphemePrefix(assistant->content, 400));
    QCoro::Task<> task = titleTask(
        this, m_store, conversationID, c->provider, c->model, prompt, m_oneShots.token());
    Q_UNUSED(task); // runs on by itself; a stop does not reach it
}
