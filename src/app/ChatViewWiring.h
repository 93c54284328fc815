#pragma once

#include "views/main/ChatView.h"

class QWidget;

//! How the main window's content meets the services: the links its parts are built with (the
//! send path's and the toolbar's), and after it is built the services' changes connected to
//! those parts, the memory banner, the sidebar's titles, dictation and the canvas column. The
//! main window builds its content here, and so do the tests that drive the content alone.
namespace ChatViewWiring {

//! The parts' links to `services`; a service that is missing leaves its link empty.
ChatView::Links links(const AppServices &services);
//! Connects the services to the parts `view` built.
void connect(ChatView &view);
//! The content over `services`, built with their links and connected.
ChatView *build(const AppServices &services, QWidget *parent = nullptr);

} // namespace ChatViewWiring
