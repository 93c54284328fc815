/*
 * Runs one image request as a chat exchange: the prompt is stored as a user message, the image
 * service is awaited, and the path it returns is stored as an assistant message. Provider, size
 * and quality are read from the settings before the wait. A failed request leaves the user message
 * in place and goes to the chat's last error.
 */
#include "services/ImageGenCoordinator.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/AIChatService.h"
#include "services/ConversationStore.h"
#include "services/ImageGenService.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace ImageGenCoordinator {

namespace {

// Appends `message` to the conversation with this id; false when it is gone.
bool append(AIChatService &chat, const QUuid &id, ClaudeChatMessage message, bool touch = false)
{
    return chat.store().appendMessage(id, std::move(message), touch);
}

} // namespace

QCoro::Task<> generate(QString prompt, AIChatService *chatService, ImageGenService *imageGenService)
{
    QPointer<AIChatService> chat(chatService);
    QPointer<ImageGenService> imageGen(imageGenService);
    if (!chat || !imageGen)
        co_return;
    const UserDefaults &defaults = UserDefaults::standard();
    const QString provider = defaults.stringValue(SettingsKeys::imageGenProvider);
    const QString size = defaults.stringValue(SettingsKeys::imageGenSize);
    const QString quality = defaults.stringValue(SettingsKeys::imageGenQuality);

    if (!chat->selectedConversation())
        chat->newConversation();
    // The id is taken once, before the wait, so the image joins its own prompt even when another
    // conversation is selected meanwhile.
    const std::optional<QUuid> id = chat->selectedConversationID();
    if (!id || !chat->conversation(*id))
        co_return;

    ClaudeChatMessage request;
    request.role = u"user"_s;
    request.content = u"\U0001F3A8 "_s + prompt;
    append(*chat, *id, request);

    Result<QString> result;
    // Only the general call takes size and quality; all three get the prompt without the emoji
    // shown in the chat.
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
    // The chat service may have been destroyed during the wait.
    if (!chat)
        co_return;
    if (result.error) {
        chat->setLastError(result.error->text);
        co_return;
    }
    ClaudeChatMessage image;
    image.role = u"assistant"_s;
    image.model = provider;
    image.imagePaths = {result.value};
    append(*chat, *id, image, true);
}

} // namespace ImageGenCoordinator
