#pragma once

#include "views/state/AppServices.h"

#include <QObject>
#include <QPointer>

class ChatView;
class QAction;
class QMenuBar;

//! The commands of the menu bar: New Chat, Settings… and Quit in the File menu; Stop Generating,
//! Regenerate, Quick Chat Panel and the delete command in the Chat menu. Stop follows the live
//! turn's streaming flag (also while a web search waits to send); Regenerate is off while a turn
//! or an agent run is under way.
class MenuCommands : public QObject {
    Q_OBJECT
public:
    MenuCommands(const AppServices &services, ChatView *view, QObject *parent = nullptr);

    //! Adds the File and Chat menus to `bar`.
    void install(QMenuBar *bar);

    QAction *newChat() const { return m_newChat; }
    QAction *settings() const { return m_settings; }
    QAction *quit() const { return m_quit; }
    QAction *stopGenerating() const { return m_stop; }
    QAction *regenerate() const { return m_regenerate; }
    QAction *quickChatPanel() const { return m_quickChat; }
    QAction *deleteConversation() const { return m_delete; }

Q_SIGNALS:
    void settingsRequested();

private:
    void followTurn();

    AppServices m_services;
    QPointer<ChatView> m_view;
    QAction *m_newChat;
    QAction *m_settings;
    QAction *m_quit;
    QAction *m_stop;
    QAction *m_regenerate;
    QAction *m_quickChat;
    QAction *m_delete;
};
