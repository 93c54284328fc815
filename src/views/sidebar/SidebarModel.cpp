/*
 * Keeps a tree of nodes over the store's conversations and folders and serves it to a Qt view
 * through model indexes. A node holds only a kind, an id and its place; titles and costs are read
 * from the store on request, through a table from id to list position. Broad changes replace the
 * tree inside a model reset, while a change to one conversation edits single rows between begin
 * and end calls. Search texts are folded on a worker and taken in on the model's own thread, by
 * the finished signal or by a search that needs them sooner.
 */
#include "views/sidebar/SidebarModel.h"

#include "core/L10n.h"
#include "core/ProcessUtil.h"
#include "core/Saturating.h"
#include "services/store/ConversationStore.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace Qt::StringLiterals;

SidebarModel::SidebarModel(ConversationStore *store, QObject *parent)
    : QAbstractItemModel(parent)
    , m_store(store)
    , m_root(std::make_unique<Node>())
{
    connect(
        store, &ConversationStore::conversationsReset, this, &SidebarModel::onConversationsReset);
    // Folder changes leave the conversations' texts alone, so they rebuild the rows without
    // starting a fold.
    connect(store, &ConversationStore::foldersChanged, this, &SidebarModel::rebuild);
    connect(
        store, &ConversationStore::conversationChanged, this, &SidebarModel::onConversationChanged);
    m_folding.setMaxThreadCount(1);
    connect(&m_indexing, &QFutureWatcherBase::finished, this, &SidebarModel::takeIndex);
    onConversationsReset();
}

SidebarModel::~SidebarModel()
{
    // Quitting must not wait for a whole store to be folded, nor leave a worker running.
    if (m_indexBuild)
        m_indexBuild->stop = true;
    // The flag only asks the worker to stop, so its end must still be waited for.
    m_indexing.waitForFinished();
}

// ---- configuration

void SidebarModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    // Read before the new text is stored, because isSearching looks at m_searchText.
    const bool wasSearching = isSearching();
    const QByteArray query = ConversationIndex::queryBytes(text);
    m_searchText = text;
    // Both modes are compared as well as the bytes: going from no text to a lone space must still
    // rebuild, since the tree gives way to the flat list.
    if (wasSearching && isSearching() && query == m_query)
        return; // the same query: only spaces around it changed
    m_query = query;
    // The same store: a query that contains the last one reads only its matches.
    buildRows();
}

void SidebarModel::setSort(ConversationSort order)
{
    if (order == m_sort)
        return;
    m_sort = order;
    // The last matches stay valid here: they are store positions, saved before sorting, and a new
    // order moves nothing in the store.
    buildRows();
}

// ---- the search index

void SidebarModel::onConversationsReset()
{
    // The rows come first: a search under way takes in or folds what it needs, and only what is
    // still lacking afterwards goes to the worker.
    rebuild();
    indexInBackground();
}

void SidebarModel::indexInBackground()
{
    if (!m_store)
        return;
    // One fold runs at a time. Requests that arrive meanwhile collapse into a single flag, and
    // takeIndex then starts one more round with a fresh snapshot.
    if (m_indexBuild) {
        m_indexAgain = true;
        return;
    }
    // A snapshot: the worker shares the texts and touches nothing of the store.
    std::vector<ConversationIndex::Source> missing = m_keys.unfolded(*m_store);
    if (missing.empty())
        return;
    // Shared by the model and the worker, so the flag and the result outlive whichever lets go
    // first. The worker writes `folded`, and the model reads it only once the future has finished.
    auto build = std::make_shared<IndexBuild>();
    m_indexBuild = build;
    m_indexing.setFuture(QtConcurrent::run(&m_folding, [missing = std::move(missing), build] {
        build->folded = ConversationIndex::fold(missing, build->stop);
        ProcessUtil::releaseFreedMemory();
    }));
}

void SidebarModel::takeIndex()
{
    // Also called by a late signal of a fold that a search already waited for and took in.
    if (!m_indexBuild || !m_indexing.future().isFinished())
        return;
    // Cleared before anything else, so a second call returns at once and indexInBackground below
    // is free to start the next round.
    const std::shared_ptr<IndexBuild> build = std::exchange(m_indexBuild, nullptr);
    if (m_store)
        m_keys.adopt(build->folded, *m_store);
    ConversationIndex::prepareReaders();
    if (std::exchange(m_indexAgain, false))
        indexInBackground();
}

void SidebarModel::awaitIndex()
{
    // Two rounds at most: nothing can change the list while the GUI thread waits.
    while (m_indexBuild) {
        // The finished signal needs the event loop, which is blocked here, so takeIndex is called
        // directly. It may start another round, hence the loop.
        m_indexing.waitForFinished();
        takeIndex();
    }
}

// ---- ordering and matching

bool SidebarModel::before(qsizetype ia, qsizetype ib)
{
    // Needs a store and two positions valid in its present list. Equal keys fall out of the switch
    // to the position test: two conversations updated at the same moment at positions 4 and 9 come
    // out as 4, then 9.
    const QList<ConversationEntry> &all = m_store->entries();
    const ConversationEntry &a = all.at(ia);
    const ConversationEntry &b = all.at(ib);
    switch (m_sort) {
    case ConversationSort::recent:
        if (a.updatedAt != b.updatedAt)
            return a.updatedAt > b.updatedAt;
        break;
    case ConversationSort::created:
        if (a.createdAt != b.createdAt)
            return a.createdAt > b.createdAt;
        break;
    case ConversationSort::title: {
        const int c = m_keys.titleKey(*m_store, ia).compare(m_keys.titleKey(*m_store, ib));
        if (c != 0)
            return c < 0;
        break;
    }
    case ConversationSort::cost: {
        const double ca = a.sums.cost;
        const double cb = b.sums.cost;
        if (ca != cb)
            return ca > cb;
        break;
    }
    }
    // Equal keys keep the store's order (a stable sort of its list).
    return ia < ib;
}

void SidebarModel::sortPositions(std::vector<qsizetype> &positions)
{
    // std::sort is not stable by itself; the position test at the end of `before` gives ties a
    // fixed order.
    std::sort(positions.begin(), positions.end(),
        [this](qsizetype a, qsizetype b) { return before(a, b); });
}

std::vector<qsizetype> SidebarModel::searchMatches()
{
    // Done first, or the search would fold texts that the worker is already folding.
    awaitIndex();
    const QList<ConversationEntry> &all = m_store->entries();
    std::vector<qsizetype> out;
    // Every conversation matching a longer query also matched the shorter one it contains, and
    // holds the longer one no earlier than where the shorter one was found, less how far into
    // the longer one the shorter begins.
    std::vector<qsizetype> foundAt;
    // Any byte array contains an empty one, so an empty last query is ruled out explicitly and the
    // whole list is searched instead.
    if (m_lastMatchesValid && !m_lastQuery.isEmpty() && m_query.contains(m_lastQuery)) {
        const qsizetype inside = m_query.indexOf(m_lastQuery);
        std::vector<qsizetype> from(m_lastFoundAt.size());
        // If "at" was found at byte 10 and the query is now "cat", `inside` is 1 and the search
        // starts at byte 9. A find at byte 0 would give -1, so it is held at 0.
        for (size_t i = 0; i < from.size(); ++i)
            from[i] = std::max<qsizetype>(0, m_lastFoundAt[i] - inside);
        out = m_keys.matching(*m_store, m_lastMatches, m_query, &from, &foundAt);
    } else {
        std::vector<qsizetype> candidates;
        candidates.reserve(size_t(all.size()));
        // A repeated id is searched only at its first position, the one that m_positions names.
        for (qsizetype i = 0; i < all.size(); ++i)
            if (m_positions.value(all.at(i).id) == i)
                candidates.push_back(i);
        out = m_keys.matching(*m_store, candidates, m_query, nullptr, &foundAt);
    }
    // These describe one search and must change together: m_lastFoundAt[i] belongs to
    // m_lastMatches[i]. The matches are kept in search order; buildRows sorts its own copy.
    m_lastQuery = m_query;
    m_lastMatches = out;
    m_lastFoundAt = std::move(foundAt);
    m_lastMatchesValid = true;
    return out;
}

// ---- building

SidebarModel::Node *SidebarModel::addChild(Node *parent, Kind kind, const QUuid &id, bool favourite)
{
    // Announces nothing to the view, so it may be called only inside a model reset. The header
    // goes into neither table, as it has no id of its own.
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->id = id;
    node->parent = parent;
    node->row = int(parent->children.size());
    node->favourite = favourite;
    // Taken before the move empties `node`. The node stays at the same address when the vector of
    // children grows, so the tables and model indexes can hold plain pointers to it.
    Node *raw = node.get();
    parent->children.push_back(std::move(node));
    if (kind == Kind::conversation)
        m_conversationNodes.insert(id, raw);
    else if (kind == Kind::folder)
        m_folderNodes.insert(id, raw);
    return raw;
}

void SidebarModel::addLevel(Node *parent, const std::optional<QUuid> &folderID,
    QHash<QUuid, std::vector<qsizetype>> &byFolder, std::vector<qsizetype> &topLevel,
    QSet<QUuid> &visited)
{
    for (const ChatFolder &f : m_store->childFolders(folderID)) {
        if (visited.contains(f.id))
            continue; // a folder listed twice is drawn once
        // Marked before descending, so folders that contain each other cannot recurse without end.
        visited.insert(f.id);
        Node *node = addChild(parent, Kind::folder, f.id);
        addLevel(node, f.id, byFolder, topLevel, visited);
    }
    // Looked up only after the subfolders are done: their calls may add entries to the hash, which
    // can move its values and leave an earlier reference dangling.
    std::vector<qsizetype> &here = folderID ? byFolder[*folderID] : topLevel;
    sortPositions(here);
    for (qsizetype i : here)
        addChild(parent, Kind::conversation, m_store->entries().at(i).id);
}

void SidebarModel::rebuild()
{
    // Conversations may have come, gone or moved: the last matches name other positions.
    m_lastMatchesValid = false;
    buildRows();
}

void SidebarModel::buildRows()
{
    // Lives until the function returns, so isChangingRows is still true for whoever reacts to the
    // reset or to `rebuilt`.
    const RowChange changing(*this);
    beginResetModel();
    // Frees every old node, so the tables of plain pointers must be emptied before anything reads
    // them.
    m_root = std::make_unique<Node>();
    m_conversationNodes.clear();
    m_folderNodes.clear();
    m_positions.clear();
    if (m_store) {
        const QList<ConversationEntry> &all = m_store->entries();
        m_positions.reserve(all.size());
        // Runs backwards so that lower positions overwrite higher ones: an id at 2 and 7 is stored
        // as 7, then as 2. The search and the grouping below both rely on this table.
        for (qsizetype i = all.size() - 1; i >= 0; --i)
            m_positions.insert(all.at(i).id, i); // the first conversation with an id wins
        m_keys.retainOnly(all);

        if (isSearching()) {
            std::vector<qsizetype> found = searchMatches();
            sortPositions(found);
            for (qsizetype i : found)
                addChild(m_root.get(), Kind::conversation, all.at(i).id);
        } else {
            std::vector<qsizetype> favourites;
            std::vector<qsizetype> topLevel;
            QHash<QUuid, std::vector<qsizetype>> byFolder;
            for (qsizetype i = 0; i < all.size(); ++i) {
                const ConversationEntry &c = all.at(i);
                if (m_positions.value(c.id) != i)
                    continue;
                // Tested before the folder, so a favourite filed in a folder appears only in the
                // Favourite section.
                if (c.favourite)
                    favourites.push_back(i);
                else if (c.folderID)
                    byFolder[*c.folderID].push_back(i);
                else
                    topLevel.push_back(i);
            }
            if (!favourites.empty()) {
                // Must be the first child, since header() looks nowhere else.
                addChild(m_root.get(), Kind::favouritesHeader, QUuid());
                sortPositions(favourites);
                for (qsizetype i : favourites)
                    addChild(m_root.get(), Kind::conversation, all.at(i).id, true);
            }
            QSet<QUuid> visited;
            addLevel(m_root.get(), std::nullopt, byFolder, topLevel, visited);
        }
    }
    endResetModel();
    Q_EMIT rebuilt();
}

// ---- following one conversation

std::pair<int, int> SidebarModel::groupRange(const Node *parent, bool favourite) const
{
    // Relies on each group being contiguous. With the header at row 0, favourites at 1 and 2, a
    // folder at 3 and other conversations at 4 and 5, the favourites give {1, 3} and the others
    // {4, 6}.
    const auto &children = parent->children;
    int first = -1;
    int last = -1;
    for (int r = 0; r < int(children.size()); ++r) {
        const Node *n = children[size_t(r)].get();
        if (n->kind == Kind::conversation && n->favourite == favourite) {
            if (first < 0)
                first = r;
            last = r + 1;
        }
    }
    if (first >= 0)
        return {first, last};
    // An empty group: the favourites follow the header, the others end their level.
    if (favourite) {
        // Favourites sit only at the top level, so asking for the root's header is enough.
        const int at = header() ? 1 : 0;
        return {at, at};
    }
    const int end = int(children.size());
    return {end, end};
}

void SidebarModel::renumber(Node *parent, int from)
{
    // Each node's `row` must equal its index among its siblings, because indexOf builds model
    // indexes from it. Rows before `from` have not shifted.
    for (int r = from; r < int(parent->children.size()); ++r)
        parent->children[size_t(r)]->row = r;
}

SidebarModel::Node *SidebarModel::header() const
{
    if (m_root->children.empty())
        return nullptr;
    Node *first = m_root->children.front().get();
    return first->kind == Kind::favouritesHeader ? first : nullptr;
}

void SidebarModel::insertHeader()
{
    if (header())
        return;
    const RowChange changing(*this);
    // Row 0 under an invalid index, which stands for the root. Every other top-level row moves
    // down by one, so all are renumbered.
    beginInsertRows(QModelIndex(), 0, 0);
    auto node = std::make_unique<Node>();
    node->kind = Kind::favouritesHeader;
    node->parent = m_root.get();
    m_root->children.insert(m_root->children.begin(), std::move(node));
    renumber(m_root.get(), 0);
    endInsertRows();
}

void SidebarModel::updateHeader()
{
    // With only the header left the range is {1, 1}, which is empty, and the header goes. In a
    // search there is no header and nothing happens.
    const auto [first, last] = groupRange(m_root.get(), true);
    if (last == first && header())
        removeNode(header());
}

void SidebarModel::removeNode(Node *node)
{
    const RowChange changing(*this);
    // Parent and row are copied because the erase below destroys the node; the caller's pointer is
    // dangling after this call.
    Node *parent = node->parent;
    const int row = node->row;
    beginRemoveRows(indexOf(parent), row, row);
    if (node->kind == Kind::conversation)
        m_conversationNodes.remove(node->id);
    parent->children.erase(parent->children.begin() + row);
    renumber(parent, row);
    endRemoveRows();
}

void SidebarModel::insertConversation(Node *parent, bool favourite, qsizetype position)
{
    // The group's other rows must already be in order, and a row being moved must have been
    // removed, or the halving below could end in the wrong place.
    const auto [first, last] = groupRange(parent, favourite);
    // The first row of the group that comes after the conversation.
    int lo = first;
    int hi = last;
    // Newest first, with times 9, 7 and 3 in rows 4 to 6 and a new time of 5: row 5 holds 7, which
    // comes before, so lo becomes 6; row 6 holds 3, so hi becomes 6, and the row goes in at 6.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const qsizetype other = m_positions.value(parent->children[size_t(mid)]->id);
        if (before(other, position))
            lo = mid + 1;
        else
            hi = mid;
    }
    const QUuid id = m_store->entries().at(position).id;
    const RowChange changing(*this);
    beginInsertRows(indexOf(parent), lo, lo);
    auto node = std::make_unique<Node>();
    node->kind = Kind::conversation;
    node->id = id;
    node->parent = parent;
    node->favourite = favourite;
    // Stored before the move below leaves `node` empty.
    m_conversationNodes.insert(id, node.get());
    parent->children.insert(parent->children.begin() + lo, std::move(node));
    renumber(parent, lo);
    endInsertRows();
}

void SidebarModel::onConversationChanged(const QUuid &id)
{
    // The changed text may match where it did not before, or the reverse, so the next search
    // cannot narrow the last result.
    m_lastMatchesValid = false;
    if (!m_store)
        return;
    const qsizetype position = m_positions.value(id, -1);
    if (position < 0 || position >= m_store->entries().size()
        || m_store->entries().at(position).id != id) {
        rebuild(); // a change we were not told about: start again
        return;
    }
    const ConversationEntry &c = m_store->entries().at(position);

    // Where the conversation belongs now (no parent: not shown).
    Node *parent = nullptr;
    bool favourite = false;
    if (isSearching()) {
        if (m_keys.matches(*m_store, position, m_query))
            parent = m_root.get();
    } else if (c.favourite) {
        parent = m_root.get();
        favourite = true;
    } else if (!c.folderID) {
        parent = m_root.get();
    } else {
        parent = m_folderNodes.value(*c.folderID); // an unknown folder is not shown
    }

    Node *node = m_conversationNodes.value(id);
    // A shown node always has a parent, so a conversation that should now be hidden fails this
    // test and groupRange never gets a null parent.
    if (node && node->parent == parent && node->favourite == favourite) {
        // Still in its group: repaint, or move when its place in the order changed.
        const auto [first, last] = groupRange(parent, favourite);
        const int row = node->row;
        // Only this conversation's keys changed, so comparing it with its two neighbours settles
        // whether it is still in place. The group's first and last rows have a neighbour on one
        // side only.
        const bool afterPrevious = row == first
            || before(m_positions.value(parent->children[size_t(row - 1)]->id), position);
        const bool beforeNext = row + 1 == last
            || before(position, m_positions.value(parent->children[size_t(row + 1)]->id));
        if (afterPrevious && beforeNext) {
            const QModelIndex at = indexOf(node);
            Q_EMIT dataChanged(at, at);
            return;
        }
    }
    // A row that moves is removed and inserted again: the view reselects it from the window's
    // selection.
    if (node)
        removeNode(node);
    if (parent) {
        // The header goes in first, so that the first favourite lands in row 1, below it.
        if (favourite)
            insertHeader();
        insertConversation(parent, favourite, position);
    }
    // Comes last, so a favourite taken out and put back does not lose its header in between.
    updateHeader();
}

// ---- lookups

SidebarModel::Node *SidebarModel::nodeOf(const QModelIndex &index) const
{
    // An invalid index means the root. The pointer is good only while its node lives, so an index
    // must not be used after its row was removed or the model was reset.
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : m_root.get();
}

QModelIndex SidebarModel::indexOf(const Node *node) const
{
    // A table lookup that finds nothing passes null here, so an unknown id gives an invalid index.
    if (!node || node == m_root.get())
        return {};
    return createIndex(node->row, 0, const_cast<Node *>(node));
}

SidebarModel::Kind SidebarModel::kind(const QModelIndex &index) const
{
    return nodeOf(index)->kind;
}

QUuid SidebarModel::id(const QModelIndex &index) const
{
    return index.isValid() ? nodeOf(index)->id : QUuid();
}

double SidebarModel::cost(const QModelIndex &index) const
{
    const ConversationEntry *c = conversation(index);
    return c ? c->sums.cost : 0;
}

const ConversationEntry *SidebarModel::conversation(const QModelIndex &index) const
{
    if (!index.isValid() || !m_store)
        return nullptr;
    const Node *node = nodeOf(index);
    if (node->kind != Kind::conversation)
        return nullptr;
    const qsizetype position = m_positions.value(node->id, -1);
    const QList<ConversationEntry> &all = m_store->entries();
    // The store can change before the rows follow, so the position is checked against the id
    // before it is trusted.
    if (position < 0 || position >= all.size() || all.at(position).id != node->id)
        return nullptr;
    // Points into the store's own list, so it must not be kept past a change of that list.
    return &all.at(position);
}

QModelIndex SidebarModel::indexOfConversation(const QUuid &id) const
{
    return indexOf(m_conversationNodes.value(id));
}

QModelIndex SidebarModel::indexOfFolder(const QUuid &id) const
{
    return indexOf(m_folderNodes.value(id));
}

double SidebarModel::totalCost()
{
    double total = 0;
    // Adds up the store's list, not the rows, so conversations hidden by a search count too.
    if (m_store)
        for (const ConversationEntry &c : m_store->entries())
            total = Saturating::add(total, c.sums.cost);
    return total;
}

// ---- QAbstractItemModel

QModelIndex SidebarModel::index(int row, int column, const QModelIndex &parent) const
{
    const Node *p = nodeOf(parent);
    if (column != 0 || row < 0 || row >= int(p->children.size()))
        return {};
    return createIndex(row, 0, p->children[size_t(row)].get());
}

QModelIndex SidebarModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexOf(nodeOf(child)->parent);
}

int SidebarModel::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention for tree models, only column 0 has children.
    if (parent.column() > 0)
        return 0;
    return int(nodeOf(parent)->children.size());
}

int SidebarModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool SidebarModel::hasChildren(const QModelIndex &parent) const
{
    return !nodeOf(parent)->children.empty();
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_store)
        return {};
    const Node *node = nodeOf(index);
    switch (role) {
    case KindRole:
        return int(node->kind);
    case IdRole:
        return node->id;
    case Qt::DisplayRole:
        switch (node->kind) {
        case Kind::favouritesHeader:
            return QString(u"\u2605 "_s + L10n::localized(u"Favourite"_s));
        case Kind::folder:
            // The row knows only the folder's id, so the name is looked up on each request, and an
            // id the store no longer has gives an empty name.
            for (const ChatFolder &f : m_store->folders())
                if (f.id == node->id)
                    return f.name;
            return QString();
        case Kind::conversation:
            if (const ConversationEntry *c = conversation(index))
                return c->title;
            return QString();
        }
        break;
    default:
        break;
    }
    return {};
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Only conversations can be selected; folders open and close, the header does nothing.
    if (nodeOf(index)->kind == Kind::conversation)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled;
}
