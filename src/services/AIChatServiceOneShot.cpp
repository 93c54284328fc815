// One-shot requests (one question, one reply, nothing shown) and generated titles.

#include "services/AIChatService.h"

#include "core/Http.h"
#include "core/TextUtil.h"
#include "services/ConversationStore.h"
#include "services/LocalEngine.h"
#include "services/chat/OneShotRequest.h"

#include <QJsonDocument>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Sends a single prompt without streaming and uses the same path to name conversations.
// generateTitle builds a prompt from the first user and assistant messages and starts titleTask,
// which awaits oneShot, cleans the reply and stores it. Failures along the way end silently, as an
// empty optional or an early return, so no error line is set here.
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
    // A reply of "Rome" in double quotes has 6 characters: begin stops at 1, end at 5, and mid(1,
    // 4) gives Rome. Nested quotes peel off too, and a reply of nothing but quotes comes out
    // empty.
    while (begin < end && isTitleQuote(trimmed.at(begin)))
        ++begin;
    while (end > begin && isTitleQuote(trimmed.at(end - 1)))
        --end;
    return trimmed.mid(begin, end - begin);
}

QCoro::Task<> titleTask(QPointer<AIChatService> service, QPointer<ConversationStore> store,
    QUuid conversationID, QString providerID, QString model, QString prompt)
{
    if (!service)
        co_return;
    auto asking = service->oneShot(providerID, model, prompt, 30);
    const std::optional<QString> reply = co_await asking;
    // Either object may have gone during the wait, so both pointers are tested again before use.
    if (!service || !store || !reply)
        co_return;
    // Cleaning comes before the cut: otherwise the opening quote would use up one of the 60
    // graphemes, and a closing quote beyond them would be lost while its partner was still
    // counted.
    const QString title = TextUtil::graphemePrefix(cleanTitle(*reply), 60);
    if (title.isEmpty())
        co_return;
    // The conversation may have been deleted meanwhile: it is not brought back.
    store->setGeneratedTitle(conversationID, title);
}

} // namespace

// Touches nothing of the service: a caller may hold it only weakly while this runs.
QCoro::Task<std::optional<QString>> AIChatService::oneShot(
    QString providerID, QString model, QString prompt, int maxTokens)
{
    // This member call runs before the first co_await; what follows works on locals and
    // parameters, which live in the coroutine frame.
    const RequestKey access = requestKey(providerID);
    if (!access.key)
        co_return std::nullopt;
    const AIProviderSpec spec = access.spec;
    const QString key = *access.key;
    if (spec.isLocal) {
        // Tested before ensureRunning, so a request without a model does not start the local
        // engine.
        if (model.isEmpty())
            co_return std::nullopt;
        auto starting = LocalEngine::shared()->ensureRunning();
        if (!co_await starting)
            co_return std::nullopt;
    }
    const std::optional<StreamRequest::Endpoint> endpoint = StreamRequest::endpoint(spec, model);
    if (!endpoint)
        co_return std::nullopt;
    const StreamRequest::Dialect dialect = StreamRequest::dialectOf(spec, endpoint->useResponses);

    const QNetworkRequest request = StreamRequest::request(
        endpoint->url, spec, endpoint->useResponses, key, OneShotRequest::kTimeout);
    const QByteArray body
        = QJsonDocument(OneShotRequest::body(dialect, spec, model, prompt, maxTokens))
              .toJson(QJsonDocument::Compact);
    auto fetching = Http::fetch(request, "POST", body);
    const Http::Response response = co_await fetching;
    if (response.status != 200 || response.error)
        co_return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    // Text that is not JSON parses to a null document, which fails this test just as a top-level
    // array does.
    if (!document.isObject())
        co_return std::nullopt;
    co_return OneShotRequest::replyText(dialect, document.object());
}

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
    // The assistant message is optional: without one the prompt ends after its label, while a
    // conversation without a user message gets no title at all.
    const auto assistant = firstWithRole(u"assistant");
    const QString prompt
        = u"Generate a very short title (3 to 6 words, same language as the conversation, no "
          u"quotes, no trailing punctuation) summarizing this conversation:\n\nUser: "_s
        + TextUtil::graphemePrefix(user->content, 600) + u"\nAssistant: "_s
        + (assistant == c->messages.cend() ? QString()
                                           : TextUtil::graphemePrefix(assistant->content, 400));
    // The arguments are copied into the coroutine, so it does not depend on c, which goes when
    // this method returns.
    QCoro::Task<> task = titleTask(this, m_store, conversationID, c->provider, c->model, prompt);
    Q_UNUSED(task); // runs on by itself; a stop does not reach it
}
