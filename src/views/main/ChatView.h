#pragma once

#include "models/AIProviderCatalog.h"
#include "models/AgentModels.h"
#include "views/main/SendPath.h"
#include "views/state/AppServices.h"
#include "views/toolbar/ChatToolbar.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ChatPane;
class ChatViewState;
class QSplitter;
class ToolApprovalSheet;

//! The main window's content: a split of the sidebar, the chat pane and (while the artifact
//! service says open) the canvas, the view state those parts share, the copy of dictation into
//! the input, and the window's sheets: tool approval, rename and new folder.
//!
//! It builds its parts; the application gives them their links to the services and connects
//! the services' changes to them (app/ChatViewWiring.h).
//!
//! The canvas is handed in through its slot. Each column keeps its least width: in a window too
//! narrow for the three side by side, the sidebar gives way while the canvas is open. The
//! approval sheet shows the live turn's question (a chat turn's or an agent run's), and goes
//! away only when that question is answered.
//! Files dropped on the window are attached as if picked in the chat pane's file importer,
//! whenever the composer's attach button could be used.
class ChatView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSidebarMinWidth = 230;
    static constexpr int kSidebarIdealWidth = 260;
    static constexpr int kSidebarMaxWidth = 340;
    static constexpr int kChatMinWidth = 520;
    static constexpr int kCanvasMinWidth = 360;
    static constexpr int kCanvasIdealWidth = 460;
    static constexpr int kCanvasMaxWidth = 700;

    //! The parts' links to the services.
    struct Links {
        SendPath::Links send;
        std::optional<ChatToolbar::MemoryLink> memory;
        std::optional<ChatToolbar::CanvasLink> canvas;
    };

    ChatView(const AppServices &services, Links parts, QWidget *parent = nullptr);
    ~ChatView() override;

    const AppServices &services() const { return m_services; }
    ChatViewState *state() const { return m_state; }
    SendPath *sendPath() const { return m_sendPath; }
    ChatPane *chatPane() const { return m_chatPane; }
    QSplitter *splitter() const { return m_splitter; }

    //! The selected conversation's provider, else the first of the full list.
    AIProviderSpec currentProvider() const;

    void setSidebar(QWidget *sidebar);
    QWidget *sidebar() const { return m_sidebar; }
    //! The canvas column; shown only while `setCanvasOpen(true)`.
    void setCanvas(QWidget *canvas);
    void setCanvasOpen(bool open);
    bool isCanvasOpen() const;
    //! Whether the sidebar column is shown: always, but while the canvas is open in a window
    //! too narrow for the three columns at their least widths.
    bool isSidebarShown() const;

    //! Shows, replaces or closes the approval sheet after the live turn's question changed.
    void refreshApproval();
    //! The approval sheet while one is shown.
    ToolApprovalSheet *approvalSheet() const;

    //! Copies the dictated text into the input while dictation records.
    void copyDictation();

    //! Cancels a waiting web search and stops the reply (the Stop command).
    void stop();
    //! Whether Stop has something to stop: a streaming reply or a waiting web search.
    bool canStop() const;

Q_SIGNALS:
    //! canStop() may have changed.
    void canStopChanged();
    //! A part of the window asks for the settings window.
    void settingsRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

public:
    //! Shown over the conversation pane while files that can be dropped are dragged over the
    //! window.
    QWidget *dropHighlight() const { return m_dropHighlight; }

private:
    //! Shows or collapses the sidebar for the width there is, and gives the columns that
    //! (re)appear their widths.
    void fitColumns();
    void showDropHighlight(bool shown);
    //! Whether a drag carrying `event`'s data may be dropped here now, as a copy.
    bool takesDrop(QDropEvent *event) const;

    AppServices m_services;
    ChatViewState *m_state;
    SendPath *m_sendPath;
    QSplitter *m_splitter;
    QWidget *m_sidebarSlot;
    QWidget *m_sidebar = nullptr;
    //! The sidebar's width before it collapsed, given back when it returns.
    int m_sidebarWidth = kSidebarIdealWidth;
    //! Whether the columns were last given their widths with the canvas open.
    bool m_canvasLaidOut = false;
    ChatPane *m_chatPane;
    QWidget *m_canvasSlot;
    QWidget *m_canvas = nullptr;
    QPointer<ToolApprovalSheet> m_approvalSheet;
    QWidget *m_dropHighlight = nullptr;
};
