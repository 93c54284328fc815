/*
 * Stacks a save-failure notice above a SettingsView and fills that view with panes, each given the
 * services it works on. All panes are made in the constructor, not when their tab is first opened.
 * present places a hidden window with the help of placement and brings it to the front. Closing
 * only hides the window, so its panes are still there when it is presented again.
 */
#include "app/SettingsWindow.h"

#include "core/L10n.h"
#include "services/AIChatService.h"
#include "services/agents/AgentService.h"
#include "services/files/FailingSaves.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/libraries/PromptLibrary.h"
#include "services/local/MLXService.h"
#include "services/mcp/MCPManager.h"
#include "services/memory/MemoryService.h"
#include "services/store/ConversationStore.h"
#include "services/web/WebToolsService.h"
#include "theme/ThemeManager.h"
#include "views/main/SaveFailureLine.h"
#include "views/quickchat/QuickChatController.h"
#include "views/settings/AgentSettings.h"
#include "views/settings/AppearanceSettingsView.h"
#include "views/settings/ChatToolsSettings.h"
#include "views/settings/DisplaySettings.h"
#include "views/settings/GeneralSettings.h"
#include "views/settings/ImageGenSettings.h"
#include "views/settings/InlineSettings.h"
#include "views/settings/LibrarySettings.h"
#include "views/settings/MLXSettings.h"
#include "views/settings/MemorySettingsView.h"
#include "views/settings/ProviderKeysSettings.h"
#include "views/settings/SettingsView.h"
#include "views/settings/WebToolsSettings.h"

#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

// Qt::Window makes this a window of its own even when it is given a parent.
SettingsWindow::SettingsWindow(const AppServices &services, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_services(services)
{
    setObjectName(u"settingsWindow"_s);
    setWindowTitle(L10n::localized(u"Settings"_s));
    setFixedSize(900, 620);
    // Closing the main window ends the application even while this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // With this window in front, the main window's notice is out of sight.
    auto *notice = new QWidget(this);
    auto *noticeLayout = new QVBoxLayout(notice);
    noticeLayout->setContentsMargins(12, 8, 12, 4);
    m_saveFailure = new SaveFailureLine(services.failingSaves, notice);
    noticeLayout->addWidget(m_saveFailure);
    layout->addWidget(notice);
    // The wrapper has to follow the line, or its margins would leave an empty strip of 8 + 4 = 12
    // pixels. It asks isHidden, the line's own flag, because isVisible is also false while the
    // window itself is not shown.
    const auto followNotice
        = [notice, line = m_saveFailure] { notice->setVisible(!line->isHidden()); };
    if (services.failingSaves)
        connect(services.failingSaves, &FailingSaves::changed, notice, followNotice);
    followNotice();
    m_view = new SettingsView(this);
    layout->addWidget(m_view);
    m_view->setPane(SettingsTab::general, new GeneralSettings(services.store));
    m_view->setPane(
        SettingsTab::providers, new ProviderKeysSettings(services.chat, services.webTools));
    m_view->setPane(SettingsTab::localEngine, new MLXSettings(MLXService::shared()));
    m_view->setPane(SettingsTab::webSearch, new WebToolsSettings(services.webTools));
    m_view->setPane(SettingsTab::tools, new ChatToolsSettings(services.mcpManager));
    m_view->setPane(SettingsTab::agents,
        new AgentSettings(services.agentService, services.mcpManager, services.themeManager));
    m_view->setPane(SettingsTab::memory,
        new MemorySettingsView(services.memory, services.store, services.themeManager));
    m_view->setPane(SettingsTab::images, new ImageGenSettings);
    m_view->setPane(
        SettingsTab::library, new LibrarySettings(services.prompts, services.occupations));
    m_view->setPane(SettingsTab::quickChat, new InlineSettings(&QuickChatController::shared()));
    m_view->setPane(SettingsTab::display, new DisplaySettings);
    m_view->setPane(SettingsTab::appearance, new AppearanceSettingsView(services.themeManager));
}

void SettingsWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape that no control took (a field, a closed combo box, a button) closes the window; an
    // open list or menu has it first and closes only itself.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A 900 × 620 frame over a 1320 × 860 window at (100, 100) goes to (310, 220). With that window at
// x = 1200 the centred left edge would be 1410, which a free area 1920 wide from 0 pulls back to
// 1020.
QPoint SettingsWindow::placement(const QSize &frame, const QRect &over, const QRect &free)
{
    QRect placed(QPoint(), frame);
    placed.moveCenter(over.center());
    // A window larger than the free area keeps its title bar on screen: top left wins.
    placed.moveLeft(std::clamp(
        placed.left(), free.left(), std::max(free.left(), free.right() + 1 - placed.width())));
    // bottom() is the last row inside the area, hence the + 1. std::max keeps the upper bound from
    // falling below the lower one, which std::clamp does not allow: 600 free rows from 0 and a 620
    // high frame give max(0, -20) = 0.
    placed.moveTop(std::clamp(
        placed.top(), free.top(), std::max(free.top(), free.bottom() + 1 - placed.height())));
    return placed.topLeft();
}

void SettingsWindow::present(const QWidget *over)
{
    // A window already open stays where the user has put it; one with no visible window to centre
    // on is left to its own position.
    if (!isVisible() && over && over->isVisible()) {
        const QRect frame = over->frameGeometry();
        const QScreen *screen = over->screen();
        // Before the first show Qt does not know the title bar and borders, so the size may be
        // that of the content alone. With no screen, the other window's frame serves as the free
        // area.
        move(placement(frameGeometry().size().expandedTo(size()), frame,
            screen ? screen->availableGeometry() : frame));
    }
    // show does nothing for a window that is already open, so raise and activateWindow bring it
    // out from behind the others and ask for the focus.
    show();
    raise();
    activateWindow();
}
