#include "views/main/CanvasColumn.h"

#include "services/AIChatService.h"
#include "services/ArtifactService.h"
#include "services/ConversationSelection.h"
#include "theme/ThemeManager.h"
#include "views/canvas/CanvasView.h"
#include "views/main/ChatView.h"

void CanvasColumn::attach(ChatView *view)
{
    const AppServices &services = view->services();
    ArtifactService *canvas = services.canvas;
    AIChatService *chat = services.chat;
    if (!canvas || !chat)
        return;
    const auto follow = [view, canvas = QPointer(canvas), chat = QPointer(chat),
                            theme = services.themeManager] {
        if (!canvas || !chat)
            return;
        if (!canvas->isOpen()) {
            view->setCanvasOpen(false);
            view->setCanvas(nullptr);
            return;
        }
        auto *pane = new CanvasView(canvas, chat, theme);
        pane->setConversationID(chat->selection().id());
        QObject::connect(&chat->selection(), &ConversationSelection::changed, pane, [pane, chat] {
            if (chat)
                pane->setConversationID(chat->selection().id());
        });
        view->setCanvas(pane);
        view->setCanvasOpen(true);
    };
    QObject::connect(canvas, &ArtifactService::isOpenChanged, view, follow);
    if (canvas->isOpen())
        follow();
}

ChatToolbar::CanvasLink CanvasColumn::toolbarLink(ArtifactService *canvas)
{
    const QPointer<ArtifactService> service(canvas);
    return {
        [service] { return service && service->isOpen(); },
        [service](bool open) {
            if (service)
                service->setOpen(open);
        },
        [service](std::optional<QUuid> conversationID) -> qsizetype {
            return service ? service->artifacts(conversationID).size() : 0;
        },
    };
}
