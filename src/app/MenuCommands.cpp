/*
 * Makes the menu bar's actions, gives them their shortcuts and ties each to a service, the chat
 * view or the shared quick-chat controller. Handlers that need a service or the view test it when
 * triggered, so a command without its target does nothing. The constructor creates the actions and
 * install only lists them in menus. followTurn keeps Stop and Regenerate in step with the live
 * turn.
 */
#include "app/MenuCommands.h"

#include "core/L10n.h"
#include "services/AIChatService.h"
#include "services/chat/LiveTurn.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/main/ChatView.h"
#include "views/quickchat/QuickChatController.h"
#include "views/state/NewChat.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

using namespace Qt::StringLiterals;

MenuCommands::MenuCommands(const AppServices &services, ChatView *view, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_view(view)
{
    m_newChat = new QAction(L10n::localized(u"New Chat"_s), this);
    m_newChat->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(m_newChat, &QAction::triggered, this, [this] {
        // Needs both store and selection; the view is optional, and without it the new chat starts
        // with no view state to work on.
        if (m_services.store && m_services.selection)
            NewChat::start(
                *m_services.store, *m_services.selection, m_view ? m_view->state() : nullptr);
    });

    m_settings = new QAction(L10n::localized(u"Settings"_s) + u"\u2026"_s, this);
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // On macOS Qt moves the item to the application menu by this role; with it set, the translated
    // label does not have to be recognised.
    m_settings->setMenuRole(QAction::PreferencesRole);
    connect(m_settings, &QAction::triggered, this, &MenuCommands::settingsRequested);

    m_quit = new QAction(L10n::localized(u"Quit"_s), this);
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // From the settings window and the quick-chat panel too, not only the main window.
    m_quit->setShortcutContext(Qt::ApplicationShortcut);
    m_quit->setMenuRole(QAction::QuitRole);
    // Queued, so the application quits from the event loop after the menu or shortcut handling has
    // returned, not in the middle of it.
    connect(m_quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);

    m_stop = new QAction(L10n::localized(u"Stop Generating"_s), this);
    m_stop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    connect(m_stop, &QAction::triggered, this, [this] {
        // The view is asked first, since its canStop is what enables this action; the chat service
        // is the way out only when there is no view.
        if (m_view)
            m_view->stop();
        else if (m_services.chat)
            m_services.chat->stopStreaming();
    });

    m_regenerate = new QAction(L10n::localized(u"Regenerate"_s), this);
    m_regenerate->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(m_regenerate, &QAction::triggered, this, [this] {
        if (m_services.chat)
            m_services.chat->regenerateLastAnswer(m_services.occupations
                    ? m_services.occupations->occupations()
                    : QList<AIOccupation> {});
    });

    m_quickChat = new QAction(L10n::localized(u"Quick Chat Panel"_s), this);
    // The key the hot key really has: none while another program holds it.
    QuickChatController &quickChat = QuickChatController::shared();
    m_quickChat->setShortcut(quickChat.menuShortcut());
    // The action is the context object, so the connection ends with it although the shared
    // controller lives on.
    connect(&quickChat, &QuickChatController::hotKeyChanged, m_quickChat, [action = m_quickChat] {
        action->setShortcut(QuickChatController::shared().menuShortcut());
    });
    connect(m_quickChat, &QAction::triggered, this, [] { QuickChatController::shared().toggle(); });

    // Joined from two texts translated separately; in English it reads "Delete — This
    // conversation".
    m_delete = new QAction(
        L10n::localized(u"Delete"_s) + u" \u2014 "_s + L10n::localized(u"This conversation"_s),
        this);
    m_delete->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace));
    connect(m_delete, &QAction::triggered, this, [this] {
        if (!m_services.store || !m_services.selection)
            return;
        if (const std::optional<QUuid> id = m_services.selection->id())
            m_services.store->deleteConversation(*id);
    });

    // With a view, one change of the live turn can reach followTurn twice, directly and through
    // canStopChanged. That does no harm, as it only sets flags from the current state.
    if (LiveTurn *live = services.live) {
        connect(live, &LiveTurn::streamingChanged, this, &MenuCommands::followTurn);
        connect(live, &LiveTurn::busyChanged, this, &MenuCommands::followTurn);
    }
    if (view)
        connect(view, &ChatView::canStopChanged, this, &MenuCommands::followTurn);
    // Sets the first state, as no signal has come yet. It uses m_stop and m_regenerate, so it has
    // to stay after both are created.
    followTurn();
}

// The bar owns the two menus while the actions stay with this object. Each call adds another pair
// of menus.
void MenuCommands::install(QMenuBar *bar)
{
    QMenu *file = bar->addMenu(L10n::localized(u"File"_s));
    file->addAction(m_newChat);
    file->addSeparator();
    file->addAction(m_settings);
    file->addSeparator();
    file->addAction(m_quit);

    QMenu *chat = bar->addMenu(L10n::localized(u"Chat"_s));
    chat->addAction(m_stop);
    chat->addAction(m_regenerate);
    chat->addSeparator();
    chat->addAction(m_quickChat);
    chat->addSeparator();
    chat->addAction(m_delete);
}

// Without a view or a live turn, Stop is off and Regenerate is on.
void MenuCommands::followTurn()
{
    const bool streaming = m_services.live && m_services.live->isStreaming();
    m_stop->setEnabled(m_view ? m_view->canStop() : streaming);
    // Also off while an agent runs but is not streaming: no turn may start beside it.
    m_regenerate->setEnabled(!(m_services.live && m_services.live->isBusy()));
}
