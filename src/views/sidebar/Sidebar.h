#pragma once

#include "models/ChatModels.h"
#include "models/ExportFormat.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>

class ConversationSelection;
class ConversationStore;
class ChatViewState;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QTreeView;
class SidebarDelegate;
class SidebarModel;
class ThemeManager;

//! The left column of the main window: the header (title, sort menu, new folder, new chat), the
//! search field, the list of search results or of the Favourite section and the folder tree,
//! and the total-usage footer. It keeps no data of its own: it shows the conversation store and
//! the window's view state, and changes them only through the store's operations and the view
//! state. Its list's selection is the window's `ConversationSelection`.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    //! `store` and `selection` must outlive the sidebar.
    Sidebar(ConversationStore *store, ConversationSelection *selection, ThemeManager *theme,
        ChatViewState *state, QWidget *parent = nullptr);
    ~Sidebar() override;

    //! What "Regenerate Title" calls with the conversation's id (the chat engine's title
    //! generation); the item does nothing while none is set.
    void setTitleGenerator(std::function<void(const QUuid &)> generate);
    //! What the Export items call with the conversation and the format.
    void setExporter(std::function<void(const ChatConversation &, ExportFormat)> exporter);

    //! The context menu of the conversation or folder with this id, as right-clicking its row
    //! opens it; nothing when no row has the id. The caller owns the menu.
    QMenu *conversationMenu(const QUuid &id);
    QMenu *folderMenu(const QUuid &id);
    //! The sort menu of the header, filled as when it opens.
    QMenu *sortMenu();

    SidebarModel *model() const { return m_model; }
    QTreeView *list() const { return m_list; }
    QLineEdit *searchField() const { return m_search; }
    QToolButton *clearSearchButton() const { return m_clear; }
    QToolButton *newFolderButton() const { return m_newFolder; }
    QToolButton *newChatButton() const { return m_newChat; }
    QToolButton *sortButton() const { return m_sort; }
    QWidget *footer() const { return m_footer; }
    QLabel *totalLabel() const { return m_total; }
    QLabel *titleLabel() const { return m_title; }

    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildHeader();
    void buildSearch();
    void buildFooter();
    void retranslate();
    void refreshIcons();
    void fillSortMenu();
    void chooseSort(ConversationSort order);
    void onSettingChanged(const QString &key);
    void scheduleTotal();
    void updateTotal();
    void showSelection();
    void onUserSelection();
    void onRebuilt();
    void onContextMenu(const QPoint &pos);
    void onClicked(const QModelIndex &index);

    QPointer<ConversationStore> m_store;
    QPointer<ConversationSelection> m_selection;
    QPointer<ThemeManager> m_theme;
    QPointer<ChatViewState> m_state;
    std::function<void(const QUuid &)> m_generateTitle;
    std::function<void(const ChatConversation &, ExportFormat)> m_exporter;

    SidebarModel *m_model = nullptr;
    SidebarDelegate *m_delegate = nullptr;
    QTreeView *m_list = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_sort = nullptr;
    QMenu *m_sortMenu = nullptr;
    QToolButton *m_newFolder = nullptr;
    QToolButton *m_newChat = nullptr;
    QLabel *m_searchIcon = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clear = nullptr;
    QWidget *m_footer = nullptr;
    QLabel *m_footerIcon = nullptr;
    QLabel *m_footerLabel = nullptr;
    QLabel *m_total = nullptr;

    //! Folders the user opened; forgotten whenever a search replaces the tree.
    QSet<QUuid> m_expanded;
    bool m_syncingSelection = false;
    bool m_totalScheduled = false;
};
