/*
 * Posts an image request as a user message, waits for the chosen back end, then posts the picture
 * or sets an error. Everything up to the request message happens before the first wait, so the
 * conversation id is fixed by then. After the wait only that id, the store and the live turn are
 * used, and both objects are tested again because they may have been destroyed meanwhile.
 */
#include "services/images/ImageGenCoordinator.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/chat/LiveTurn.h"
#include "services/images/ImageGenService.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace ImageGenCoordinator {

QCoro::Task<> generate(QString prompt, ConversationStore *conversationStore,
    ConversationSelection *conversationSelection, LiveTurn *liveTurn,
    ImageGenService *imageGenService)
{
    QPointer<ConversationStore> store(conversationStore);
    QPointer<ConversationSelection> selection(conversationSelection);
    QPointer<LiveTurn> live(liveTurn);
    QPointer<ImageGenService> imageGen(imageGenService);
    if (!store || !selection || !live || !imageGen)
        co_return;
    const UserDefaults &defaults = UserDefaults::standard();
    const QString provider = defaults.stringValue(SettingsKeys::imageGenProvider);
    const QString size = defaults.stringValue(SettingsKeys::imageGenSize);
    const QString quality = defaults.stringValue(SettingsKeys::imageGenQuality);

    if (!selection->conversation())
        selection->setID(store->newConversation().id);
    // Read back from the selection in both cases, so one test covers a conversation already
    // selected and one just created; contains() refuses an id the store does not hold.
    const std::optional<QUuid> id = selection->id();
    if (!id || !store->contains(*id))
        co_return;

    ClaudeChatMessage request;
    request.role = u"user"_s;
    request.content = u"\U0001F3A8 "_s + prompt;
    store->appendMessage(*id, request, false);

    Result<QString> result;
    // Any name other than these two goes to generate(), which sends it as the model: "dall-e-3"
    // serves as provider and model at once.
    if (provider == u"flux"_s) {
        auto work = imageGen->generateFlux(prompt);
        result = co_await work;
    } else if (provider == u"stability"_s) {
        auto work = imageGen->generateStability(prompt);
        result = co_await work;
    } else {
        auto work = imageGen->generate(prompt, provider, size, quality);
        result = co_await work;
    }
    if (result.error) {
        if (live)
            live->setError(result.error->text);
        co_return;
    }
    if (!store)
        co_return;
    ClaudeChatMessage image;
    image.role = u"assistant"_s;
    image.model = provider;
    image.imagePaths = {result.value()};
    store->appendMessage(*id, image, true);
}

} // namespace ImageGenCoordinator
