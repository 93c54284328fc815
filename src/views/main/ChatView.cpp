/*
 * Lays out the main window's three columns and connects them: the toolbar and composer to the send
 * path, the live turn's pending approval to a sheet, and dropped files to the chat pane's
 * importer. `fitColumns` decides the widths whenever the window is resized or the canvas opens or
 * closes. Whether a column is shown is kept in its slot's hidden flag alone, and `m_canvasLaidOut`
 * remembers the canvas state the last layout was made for. Drag events pass through `takesDrop`,
 * which also decides whether the highlight is shown.
 */
#include "views/main/ChatView.h"

#include "services/AIChatService.h"
#include "services/agents/AgentService.h"
#include "services/chat/LiveTurn.h"
#include "services/speech/SpeechService.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "theme/ThemeManager.h"
#include "views/ThemeAccent.h"
#include "views/composer/Composer.h"
#include "views/main/ChatPane.h"
#include "views/main/ExportPanel.h"
#include "views/main/SendPath.h"
#include "views/main/SheetPresenter.h"
#include "views/main/SlotWidget.h"
#include "views/sidebar/Sidebar.h"
#include "views/state/ChatViewState.h"
#include "views/state/CurrentProvider.h"
#include "views/toolbar/ChatToolbar.h"
#include "views/widgets/DroppedFiles.h"
#include "views/widgets/ToolApprovalSheet.h"
#include "views/widgets/ViewStyle.h"

#include <QDropEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSplitter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The line between the columns, drawn by the handle itself: a style sheet on the splitter would
// put every widget of the window under Qt's style-sheet style, which matches rules at each
// widget's creation and paint.
class HairlineHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ViewStyle::faded(palette().color(QPalette::WindowText), 0.12));
    }
};

// Drawn over the conversation pane while a drop would be taken: the accent's outline on a faint
// wash of it. It takes no clicks.
class DropHighlight : public QWidget {
public:
    DropHighlight(ThemeManager *theme, QWidget *parent)
        : QWidget(parent)
        , m_theme(theme)
    {
        setObjectName(u"dropHighlight"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Without a theme manager, or once it is gone, the palette's highlight colour is used.
        const QColor accent = m_theme ? m_theme->accent() : palette().color(QPalette::Highlight);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(accent, 2));
        painter.setBrush(ViewStyle::faded(accent, 0.08));
        // The pen is 2 wide and centred on the path, so an outline on the very edge would be cut
        // in half; the inset of 4 keeps it whole.
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 10, 10);
    }

private:
    QPointer<ThemeManager> m_theme;
};

// QSplitter makes its handles through the virtual `createHandle`, so a subclass is the way to give
// it the hairline.
class HairlineSplitter : public QSplitter {
public:
    explicit HairlineSplitter(QWidget *parent)
        : QSplitter(Qt::Horizontal, parent)
    {
    }

protected:
    QSplitterHandle *createHandle() override { return new HairlineHandle(orientation(), this); }
};

// The limits sit on the holder, so they hold for whatever widget is put into the slot and also
// while the user drags a handle.
QWidget *column(const QString &name, int minWidth, int maxWidth, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    holder->setObjectName(name);
    holder->setMinimumWidth(minWidth);
    holder->setMaximumWidth(maxWidth);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return holder;
}

//! What the toolbar's and the sidebar's export menus call: the save dialog on the window.
std::function<void(const ChatConversation &, ExportFormat)> exporter(QWidget *view)
{
    return [view = QPointer<QWidget>(view)](
               const ChatConversation &conversation, ExportFormat format) {
        // The menus keep this function and could outlive the view, hence the guarded pointer. The
        // window is looked up at the call, as the view may not be in one yet when the function is
        // made.
        if (view)
            presentExportPanel(view->window(), conversation, format);
    };
}

} // namespace

ChatView::ChatView(const AppServices &services, Links parts, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_state(new ChatViewState(this))
{
    setObjectName(u"chatView"_s);
    setAcceptDrops(true);
    // Made before the toolbar and the composer, which both connect to it.
    m_sendPath = new SendPath(m_state, std::move(parts.send), this);

    m_splitter = new HairlineSplitter(this);
    m_splitter->setObjectName(u"mainSplit"_s);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);

    m_sidebarSlot = column(u"sidebarSlot"_s, kSidebarMinWidth, kSidebarMaxWidth, m_splitter);
    m_chatPane = new ChatPane(m_state, services, m_splitter);
    m_chatPane->setMinimumWidth(kChatMinWidth);
    if (services.chat) {
        // Both follow the send path's search: its message waits, and Stop cancels it.
        const auto searching
            = [path = QPointer<SendPath>(m_sendPath)] { return path && path->isSearching(); };
        // `searching` is copied into the toolbar and the composer. It holds a guarded pointer
        // because the send path, an earlier child of the view, can be destroyed before them.
        auto *toolbar = new ChatToolbar(services,
            ChatToolbar::Links {
                searching, std::move(parts.memory), std::move(parts.canvas), exporter(this)});
        connect(toolbar, &ChatToolbar::settingsRequested, this, &ChatView::settingsRequested);
        connect(m_sendPath, &SendPath::isSearchingChanged, toolbar, &ChatToolbar::refresh);
        m_chatPane->setToolbar(toolbar);
        auto *composer = new Composer(m_state, services,
            Composer::Actions {
                [this] { m_sendPath->sendMessage(); }, [this] { stop(); }, searching});
        connect(m_sendPath, &SendPath::isSearchingChanged, composer, &Composer::refresh);
        m_chatPane->setComposer(composer);
    }
    m_canvasSlot = column(u"canvasSlot"_s, kCanvasMinWidth, kCanvasMaxWidth, m_splitter);
    m_canvasSlot->hide();

    // The order here sets the indexes 0, 1 and 2 that the stretch factors below and the sizes in
    // `fitColumns` go by.
    m_splitter->addWidget(m_sidebarSlot);
    m_splitter->addWidget(m_chatPane);
    m_splitter->addWidget(m_canvasSlot);
    m_splitter->setStretchFactor(0, 0);
    // Only the chat grows with the window; the side columns keep their widths.
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setStretchFactor(2, 0);
    m_splitter->setSizes({kSidebarIdealWidth, 1000, 0});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);

    if (LiveTurn *live = services.live) {
        connect(live, &LiveTurn::pendingApprovalChanged, this, &ChatView::refreshApproval);
    }
    connect(m_sendPath, &SendPath::isSearchingChanged, this, &ChatView::canStopChanged);
    if (services.chat && services.store && services.selection) {
        auto *sidebar
            = new Sidebar(services.store, services.selection, services.themeManager, m_state);
        sidebar->setExporter(exporter(this));
        setSidebar(sidebar);
        presentFolderSheets(this, services.store, m_state);
    }
    // An approval may already be pending when the view is made, and no signal would tell of it
    // again.
    refreshApproval();
}

ChatView::~ChatView() = default;

AIProviderSpec ChatView::currentProvider() const
{
    if (!m_services.selection)
        return AIProviderCatalog::cloud().first();
    // The leading `::` picks the free function; the bare name would find this method.
    return ::currentProvider(*m_services.selection);
}

void ChatView::setSidebar(QWidget *sidebar)
{
    replaceSlotWidget(m_sidebarSlot->layout(), m_sidebar, sidebar);
}

// Swaps the widget in the slot only; whether the column shows is up to `setCanvasOpen`.
void ChatView::setCanvas(QWidget *canvas)
{
    replaceSlotWidget(m_canvasSlot->layout(), m_canvas, canvas);
}

void ChatView::setCanvasOpen(bool open)
{
    if (open == isCanvasOpen())
        return;
    // Has to come before `fitColumns`, which reads the open state back from the slot.
    m_canvasSlot->setVisible(open);
    fitColumns();
}

bool ChatView::isCanvasOpen() const
{
    // The slot's own flag, which is right even while the window itself is not on screen;
    // `isVisible` would say closed then.
    return !m_canvasSlot->isHidden();
}

bool ChatView::isSidebarShown() const
{
    return !m_sidebarSlot->isHidden();
}

void ChatView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitColumns();
}

void ChatView::fitColumns()
{
    // Below the three columns' least widths the splitter would lay them over one another: the
    // sidebar gives way to the canvas the user opened, and comes back once there is room.
    const int handle = m_splitter->handleWidth();
    const int total = width();
    const bool canvasOpen = isCanvasOpen();
    const bool sidebarFits
        = total >= kSidebarMinWidth + kChatMinWidth + kCanvasMinWidth + 2 * handle;
    const bool sidebarShown = !canvasOpen || sidebarFits;
    const bool sidebarChanged = sidebarShown != isSidebarShown();
    // Read before the sidebar's visibility changes: the splitter reports 0 for a hidden column,
    // and the width to come back to would be lost.
    const QList<int> sizes = m_splitter->sizes();
    if (sidebarChanged && !sidebarShown && sizes[0] > 0)
        m_sidebarWidth = sizes[0];
    m_sidebarSlot->setVisible(sidebarShown);
    // The slot's flag has already changed when this runs, so only the remembered state can tell
    // that the canvas was just opened or closed.
    const bool canvasChanged = canvasOpen != m_canvasLaidOut;
    m_canvasLaidOut = canvasOpen;
    // On a plain resize the splitter's stretch factors and the widths the user dragged stay in
    // force.
    if (!sidebarChanged && !canvasChanged)
        return;

    // The room of the columns shown, the sidebar first at its width, then the canvas at its
    // ideal width or what the chat can spare; the chat takes the rest.
    const int room = total - (canvasOpen ? handle : 0) - (sidebarShown ? handle : 0);
    int sidebar = 0;
    int canvas = 0;
    if (sidebarShown) {
        const int spare = room - kChatMinWidth - (canvasOpen ? kCanvasMinWidth : 0);
        // A sidebar that comes back gets the width it had when it gave way; one that stayed keeps
        // its present width.
        const int wanted = sidebarChanged ? m_sidebarWidth : sizes[0];
        // In a narrow window `spare` can fall below the least width, even below zero. The clamp
        // then still gives the sidebar its least width, and the chat bears the loss.
        sidebar = std::clamp(std::min(wanted, spare), kSidebarMinWidth, kSidebarMaxWidth);
    }
    if (canvasOpen) {
        const int wanted = canvasChanged ? kCanvasIdealWidth : sizes[2];
        canvas = std::clamp(
            std::min(wanted, room - sidebar - kChatMinWidth), kCanvasMinWidth, kCanvasMaxWidth);
    }
    // The chat gets what is left, for example 1200 - 250 - 400 = 550, and never a negative width.
    m_splitter->setSizes({sidebar, std::max(0, room - sidebar - canvas), canvas});
}

// Brings the sheet in line with the pending approval: none closes it, a first one opens it, and
// another id replaces the content of the open sheet.
void ChatView::refreshApproval()
{
    // The chat turn and the agent run ask through the one live turn.
    const std::optional<PendingToolApproval> shown
        = m_services.live ? m_services.live->pendingApproval() : std::nullopt;

    if (!shown) {
        if (ToolApprovalSheet *sheet = m_approvalSheet) {
            // Cleared before `dismiss`, so that a call coming back here from it finds no sheet to
            // close a second time.
            m_approvalSheet = nullptr;
            sheet->dismiss();
            // Deletion waits for the event loop, because this may be running inside a handler of
            // the sheet itself.
            sheet->deleteLater();
        }
        return;
    }
    if (!m_approvalSheet) {
        ThemeManager *theme = m_services.themeManager;
        m_approvalSheet = new ToolApprovalSheet(*shown, themeAccent(theme), this);
        // The sheet is the connection's context, so the connection ends with it and the captured
        // pointer is not used after that.
        if (theme)
            connect(theme, &ThemeManager::accentChanged, m_approvalSheet,
                [sheet = m_approvalSheet, theme] { sheet->setAccent(themeAccent(theme)); });
        m_approvalSheet->open();
    } else if (m_approvalSheet->approval().id != shown->id) {
        m_approvalSheet->setApproval(*shown);
    }
}

ToolApprovalSheet *ChatView::approvalSheet() const
{
    return m_approvalSheet;
}

void ChatView::stop()
{
    m_sendPath->stop();
}

// Either one is enough, and without a live turn only the search counts.
bool ChatView::canStop() const
{
    return (m_services.live && m_services.live->isBusy()) || m_sendPath->isSearching();
}

// Besides answering, this sets the event's action to copy. Callers then use `setAccepted` or
// `accept`; `acceptProposedAction` would put the source's own proposal back.
bool ChatView::takesDrop(QDropEvent *event) const
{
    if (!m_chatPane->acceptsFiles() || droppedFiles(event->mimeData()).isEmpty()
        || !(event->possibleActions() & Qt::CopyAction))
        return false;
    // Always a copy, whatever the source proposed: after a move the file manager would delete
    // the user's file.
    event->setDropAction(Qt::CopyAction);
    return true;
}

void ChatView::dragEnterEvent(QDragEnterEvent *event)
{
    event->setAccepted(takesDrop(event));
    showDropHighlight(event->isAccepted());
}

void ChatView::dragLeaveEvent(QDragLeaveEvent *event)
{
    QWidget::dragLeaveEvent(event);
    showDropHighlight(false);
}

void ChatView::showDropHighlight(bool shown)
{
    if (!m_dropHighlight)
        m_dropHighlight = new DropHighlight(m_services.themeManager, this);
    if (shown == m_dropHighlight->isVisible())
        return;
    if (shown) {
        // Worked out at each showing, since the pane moves with the columns. The highlight is a
        // child of the view, so the pane's corner is mapped into the view's coordinates.
        m_dropHighlight->setGeometry(QRect(m_chatPane->mapTo(this, QPoint()), m_chatPane->size()));
        // Above the splitter, which fills the view and would cover it.
        m_dropHighlight->raise();
    }
    m_dropHighlight->setVisible(shown);
}

void ChatView::dragMoveEvent(QDragMoveEvent *event)
{
    // Asked again at every move: a reply that starts during the drag makes the pane refuse files,
    // and the highlight then goes.
    event->setAccepted(takesDrop(event));
    showDropHighlight(event->isAccepted());
}

void ChatView::dropEvent(QDropEvent *event)
{
    showDropHighlight(false);
    // Checked once more, as the state can have changed since the last move.
    if (!takesDrop(event)) {
        event->ignore();
        return;
    }
    event->accept();
    // The paths are taken out of the mime data here, which is valid only during the event, while
    // the import runs on after it.
    m_chatPane->importFiles(droppedFiles(event->mimeData()));
}

void ChatView::copyDictation()
{
    // Only while recording: a transcript left over from an earlier dictation does not
    // overwrite what the user typed since.
    if (m_services.speech && m_services.speech->isRecording())
        m_state->setInput(m_services.speech->transcript());
}
