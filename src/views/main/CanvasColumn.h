#pragma once

#include "views/toolbar/ChatToolbar.h"

class ArtifactService;
class ChatView;

//! The canvas in the main window: its column follows the artifact service's open flag (a new
//! pane, with fresh view state, at each opening) and the selected conversation.
namespace CanvasColumn {

void attach(ChatView *view);
//! The toolbar's canvas button on the artifact service.
ChatToolbar::CanvasLink toolbarLink(ArtifactService *canvas);

} // namespace CanvasColumn
