#pragma once

#include "models/ChatModels.h"
#include "views/sidebar/ConversationIndex.h"

#include <QAbstractItemModel>
#include <QFutureWatcher>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <memory>
#include <vector>

class ConversationStore;

//! The rows of the sidebar's list. Outside a search: the Favourite section (a header row and
//! the favourites, only while there is one), then the folder tree from the top level (each
//! level's folders by name, then its conversations that are not favourites), all conversations
//! in the chosen order. During a search: the matching conversations, flat, in that order.
//!
//! It follows the store without rebuilding for every change: a change of one
//! conversation (`conversationChanged`) repaints, moves, inserts or removes only that row;
//! only a change of the list itself, of the folders, of the order or of the search rebuilds.
//! Typing more of a query only searches the previous results again.
//!
//! The texts a search reads are folded on a worker whenever the list of conversations is set or
//! changes, with the pairs of bytes each holds, so the first keystroke finds them ready; a search
//! that comes before the worker is done waits for it (see awaitIndex). A conversation changed
//! since is folded again when a search needs it. A search passes over the texts whose pairs rule
//! the query out, and reads the others on several threads, each only as far as its first match.
class SidebarModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class Kind { favouritesHeader, folder, conversation };
    enum Role { KindRole = Qt::UserRole + 1, IdRole };

    explicit SidebarModel(ConversationStore *store, QObject *parent = nullptr);
    ~SidebarModel() override;

    //! The search text as typed; any text, spaces included, shows the flat result list.
    void setSearchText(const QString &text);
    QString searchText() const { return m_searchText; }
    bool isSearching() const { return !m_searchText.isEmpty(); }
    void setSort(ConversationSort order);
    ConversationSort sort() const { return m_sort; }

    Kind kind(const QModelIndex &index) const;
    //! The conversation's or folder's id; null for the header.
    QUuid id(const QModelIndex &index) const;
    //! The conversation of a conversation row, as the store holds it now.
    const ConversationEntry *conversation(const QModelIndex &index) const;
    //! What every message of a conversation row cost, added up; 0 for other rows.
    double cost(const QModelIndex &index) const;
    QModelIndex indexOfConversation(const QUuid &id) const;
    QModelIndex indexOfFolder(const QUuid &id) const;

    //! The sum of every message's cost in every conversation.
    double totalCost();
    //! The keys kept for searching and ordering.
    ConversationIndex &keys() const { return m_keys; }
    //! True while texts are being folded on a worker (until they are taken in).
    bool isIndexing() const { return m_indexBuild != nullptr; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    //! Builds every row again from the store.
    void rebuild();

    //! True while the model itself inserts, removes or rebuilds rows. A view reacts to a removed
    //! current row by selecting a neighbour; such a change is never the user's choice.
    bool isChangingRows() const { return m_changingRows > 0; }

Q_SIGNALS:
    //! After every rebuild (rows and their expansion state are new).
    void rebuilt();

private:
    //! Builds every row again, for conversations that have not come, gone or moved since the
    //! last build.
    void buildRows();
    struct Node {
        Kind kind = Kind::conversation;
        QUuid id;
        Node *parent = nullptr;
        int row = 0;
        bool favourite = false; //!< a conversation row of the Favourite section
        std::vector<std::unique_ptr<Node>> children;
    };

    void onConversationsReset();
    void onConversationChanged(const QUuid &id);
    //! Folds on a worker the conversations the index lacks (after the one in flight, if any).
    void indexInBackground();
    //! Takes in the worker's texts once it is done.
    void takeIndex();
    //! Waits for the worker and takes its texts in, so a search reads nothing twice.
    void awaitIndex();
    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(const Node *node) const;
    //! Conversation `a` (at store position `ia`) comes before `b` in the current order.
    bool before(qsizetype ia, qsizetype ib);
    void sortPositions(std::vector<qsizetype> &positions);
    std::vector<qsizetype> searchMatches();
    void addLevel(Node *parent, const std::optional<QUuid> &folderID,
        QHash<QUuid, std::vector<qsizetype>> &byFolder, std::vector<qsizetype> &topLevel,
        QSet<QUuid> &visited);
    Node *addChild(Node *parent, Kind kind, const QUuid &id, bool favourite = false);
    //! The rows [first, last) of `parent` holding the conversations of the group.
    std::pair<int, int> groupRange(const Node *parent, bool favourite) const;
    void insertConversation(Node *parent, bool favourite, qsizetype position);
    void removeNode(Node *node);
    void renumber(Node *parent, int from);
    void insertHeader();
    //! Removes the header when no favourite is left.
    void updateHeader();
    Node *header() const;

    //! Counts the model's own row changes in progress (see isChangingRows).
    struct RowChange {
        explicit RowChange(SidebarModel &model)
            : m_model(model)
        {
            ++m_model.m_changingRows;
        }
        ~RowChange() { --m_model.m_changingRows; }
        RowChange(const RowChange &) = delete;
        RowChange &operator=(const RowChange &) = delete;
        SidebarModel &m_model;
    };

    QPointer<ConversationStore> m_store;
    int m_changingRows = 0;
    mutable ConversationIndex m_keys;
    //! A fold on a worker, shared with it: how to stop it and, once it is done, its texts.
    struct IndexBuild {
        std::atomic_bool stop = false;
        std::vector<ConversationIndex::Folded> folded;
    };
    //! A thread of the fold's own: folding a whole store takes long, and the shared pool's few
    //! threads are wanted meanwhile by the work of starting up.
    QThreadPool m_folding;
    QFutureWatcher<void> m_indexing;
    std::shared_ptr<IndexBuild> m_indexBuild; //!< until its texts are taken in
    bool m_indexAgain = false;
    QString m_searchText;
    QByteArray m_query;
    ConversationSort m_sort = ConversationSort::recent;

    std::unique_ptr<Node> m_root;
    QHash<QUuid, Node *> m_conversationNodes;
    QHash<QUuid, Node *> m_folderNodes;
    //! Position of each conversation in the store's list (the first with an id).
    QHash<QUuid, qsizetype> m_positions;

    //! The last search, while no conversation changed since: a longer query only needs to
    //! look at these.
    QByteArray m_lastQuery;
    std::vector<qsizetype> m_lastMatches;
    std::vector<qsizetype> m_lastFoundAt; // where m_lastQuery was found in each of them
    bool m_lastMatchesValid = false;
};
