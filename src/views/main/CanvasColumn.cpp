/*
 * Ties a chat view's canvas pane to the canvas service's open state: opening creates a new pane
 * for the selected conversation, closing takes it away. The toolbar gets callbacks onto the same
 * service, so a toggle there comes back through the service's signal.
 */
#include "views/main/CanvasColumn.h"

#include "services/AIChatService.h"
#include "services/artifacts/ArtifactService.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "theme/ThemeManager.h"
#include "views/canvas/CanvasView.h"
#include "views/main/ChatView.h"

void CanvasColumn::attach(ChatView *view)
{
    const AppServices &services = view->services();
    ArtifactService *canvas = services.canvas;
    ConversationSelection *selection = services.selection;
    if (!canvas || !services.chat || !selection)
        return;
    // The weak pointers turn a late signal into a no-op once a service is gone; `view` is the
    // connection's context, so it needs none.
    const auto follow
        = [view, canvas = QPointer(canvas), store = services.store, selection = QPointer(selection),
              chat = services.chat, theme = services.themeManager] {
              if (!canvas || !chat || !selection)
                  return;
              if (!canvas->isOpen()) {
                  view->setCanvasOpen(false);
                  view->setCanvas(nullptr);
                  return;
              }
              auto *pane = new CanvasView(canvas, store, chat, theme);
              pane->setConversationID(selection->id());
              // The pane is the context, so the connection ends with it.
              QObject::connect(selection, &ConversationSelection::changed, pane,
                  [pane, selection] { pane->setConversationID(selection->id()); });
              view->setCanvas(pane);
              view->setCanvasOpen(true);
          };
    QObject::connect(canvas, &ArtifactService::isOpenChanged, view, follow);
    // The signal reports changes only; a canvas already open needs this first call.
    if (canvas->isOpen())
        follow();
}

ChatToolbar::CanvasLink CanvasColumn::toolbarLink(ArtifactService *canvas)
{
    // Once the service is gone, the callbacks report closed and zero.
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
