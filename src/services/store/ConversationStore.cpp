// Beside each conversation the store keeps the bytes it was last read from or written as. A save
// writes those instead of encoding an unchanged conversation again, and a conversation not read
// lately lets its messages go, its bytes (packed) standing for them. Both hold only while the
// bytes are of the record as it is, so every change goes through changeConversationAt, which
// drops them: a change made around it would be saved as the old bytes (the store tests compare
// the file with a fresh encode).

#include "services/store/ConversationStore.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/DataFileNotices.h"
#include "core/L10n.h"
#include "core/ProcessUtil.h"
#include "core/Saturating.h"
#include "core/TextUtil.h"
#include "models/AIProviderCatalog.h"
#include "models/JsonRecords.h"
#include "services/files/DataFileSaver.h"
#include "services/store/StoreFileCoding.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString kConversationsFile = u"conversations.json"_s;
const QString kFoldersFile = u"folders.json"_s;

std::optional<QList<ChatConversation>> readConversationsFile(
    const QString &path, const Clock &clock, bool *exists, StoreReading &reading)
{
    QFile file;
    if (!AtomicFile::openForReading(file, path, exists))
        return std::nullopt;
    // One conversation that cannot be read does not cost the others; the file as it was is
    // kept beside, since the next save leaves that one out.
    qsizetype dropped = 0;
    std::optional<QList<ChatConversation>> list
        = decodeConversationsKeepingBytes(file, clock, &dropped, reading);
    if (list && dropped > 0)
        DataFileNotices::keepCopy(path,
            dropped == 1 ? u"One conversation in %1 could not be read and was left out."_s.arg(
                QFileInfo(path).fileName())
                         : u"%1 conversations in %2 could not be read and were left out."_s.arg(
                             QString::number(dropped), QFileInfo(path).fileName()));
    return list;
}

void keepAside(DataFileSaver &saver, const QString &path)
{
    if (DataFileNotices::keepAside(path).isEmpty())
        saver.moveAsideBeforeNextWrite();
}

std::shared_ptr<ConversationBytes> noBytes()
{
    return std::make_shared<ConversationBytes>();
}

// How many conversations stay open once read: the one shown, the one answering, and a few
// the user goes back and forth between.
constexpr qsizetype kOpenKept = 6;

} // namespace

ConversationStore::ConversationStore(const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    const QString dir = AppPaths::dataDir();
    // Copies of implicitly shared lists: the worker encodes these snapshots while the GUI
    // thread goes on changing its own lists (which then detach). The worker copies the kept
    // bytes of unchanged conversations and fills the empty entries of the others; an entry
    // the GUI thread has replaced meanwhile is filled for nobody.
    m_conversationsSaver = std::make_unique<DataFileSaver>(dir + u'/' + kConversationsFile, [this] {
        return StoreFileWriter::Encoder([conversations = m_conversations, kept = m_kept](
                                            const AtomicFile::Sink &sink, QString &) {
            const bool ok = encodeConversations(conversations, kept, sink);
            ProcessUtil::releaseFreedMemory();
            return ok;
        });
    });
    m_foldersSaver = std::make_unique<DataFileSaver>(
        dir + u'/' + kFoldersFile, DataFileSaver::records(m_folders));
    // A change of both files (a folder deleted, its conversations moved up) is on disk in
    // conversations.json first: a crash between the two writes then leaves no conversation in
    // a folder that is gone, and a conversation naming a folder not written yet is put at the
    // top level when loaded.
    m_foldersSaver->writeAfter(*m_conversationsSaver);
    // A save gives the records it encoded their bytes, which can then stand for their messages.
    connect(
        m_conversationsSaver.get(), &DataFileSaver::saved, this, [this](const QString &, bool ok) {
            if (ok)
                closeIdle();
        });
    for (DataFileSaver *saver : {m_conversationsSaver.get(), m_foldersSaver.get()}) {
        connect(saver, &DataFileSaver::saved, this, &ConversationStore::saved);
        connect(saver, &DataFileSaver::failed, this,
            [this](const ServiceError &error) { Q_EMIT saveFailed(error.text); });
    }
    load();
}

ConversationStore::~ConversationStore()
{
    flush();
}

// ---- loading and saving

void ConversationStore::load()
{
    // A file that exists but cannot be read or decoded loads as empty and is moved aside at
    // once, so the user hears of it at start; should the move fail, it is tried again before
    // the first save overwrites the file.
    bool exists = false;
    const QString dir = AppPaths::dataDir();
    {
        StoreReading reading;
        std::optional<QList<ChatConversation>> list
            = readConversationsFile(dir + u'/' + kConversationsFile, m_clock, &exists, reading);
        if (list) {
            m_conversations = std::move(*list);
            const qsizetype n = m_conversations.size();
            m_kept.reserve(n);
            m_entries.reserve(n);
            m_open.reserve(n);
            for (qsizetype i = 0; i < n; ++i) {
                m_kept.append(std::make_shared<ConversationBytes>(
                    i < reading.kept.size() ? std::move(reading.kept[i]) : QByteArray()));
                const bool closed = i < reading.dropped.size() && reading.dropped.at(i);
                ConversationEntry entry = freshEntry(m_conversations.at(i));
                if (closed) {
                    entry.sums = reading.sums.at(i);
                    entry.searchText = std::move(reading.searchTexts[i]);
                }
                m_entries.append(std::move(entry));
                m_open.append(!closed);
            }
        } else if (exists)
            keepAside(*m_conversationsSaver, dir + u'/' + kConversationsFile);
    }
    ProcessUtil::releaseFreedMemory();
    {
        const std::optional<QByteArray> bytes
            = AtomicFile::read(dir + u'/' + kFoldersFile, &exists);
        std::optional<QList<ChatFolder>> list;
        if (bytes)
            list = JsonRecords::decode<ChatFolder>(*bytes);
        if (list)
            m_folders = std::move(*list);
        else if (exists)
            keepAside(*m_foldersSaver, dir + u'/' + kFoldersFile);
    }
    liftOutOfMissingFolders();
    QList<std::shared_ptr<ConversationBytes>> closed;
    for (qsizetype i = 0; i < m_conversations.size(); ++i)
        if (!m_open.at(i))
            closed.append(m_kept.at(i));
    // Once the event loop runs: start-up comes first.
    if (!closed.isEmpty())
        QTimer::singleShot(0, this, [closed = std::move(closed)] { pack(closed); });
}

void ConversationStore::liftOutOfMissingFolders()
{
    // A crash between the writes of a change that touched both files (a conversation moved
    // into a folder made a moment before) can leave a conversation in a folder that is not
    // there; no list would show it.
    QSet<QUuid> folderIDs;
    for (const ChatFolder &f : std::as_const(m_folders))
        folderIDs.insert(f.id);
    bool lifted = false;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const std::optional<QUuid> &folderID = m_entries.at(i).folderID;
        if (folderID && !folderIDs.contains(*folderID)) {
            changeConversationAt(i, [](ChatConversation &c) { c.folderID.reset(); });
            lifted = true;
        }
    }
    if (lifted)
        markDirty(File::conversations);
}

ConversationEntry ConversationStore::freshEntry(const ChatConversation &record)
{
    ConversationEntry entry;
    entry.id = record.id;
    entry.title = record.title;
    entry.createdAt = record.createdAt;
    entry.updatedAt = record.updatedAt;
    entry.folderID = record.folderID;
    entry.favourite = record.favourite;
    entry.memoryEnabled = record.memoryEnabled;
    entry.provider = record.provider;
    entry.model = record.model;
    entry.style = record.style;
    entry.agentID = record.agentID;
    entry.sums = ConversationSums::of(record.messages);
    entry.revision = ++m_lastRevision;
    return entry;
}

ConversationSnapshot ConversationStore::snapshotAt(qsizetype index) const
{
    if (m_open.at(index))
        return {m_entries.at(index), m_conversations.at(index).messages, nullptr};
    return {m_entries.at(index), {}, m_kept.at(index)};
}

std::vector<ConversationSnapshot> ConversationStore::snapshots(
    const std::function<bool(const ConversationEntry &)> &wanted) const
{
    std::vector<ConversationSnapshot> out;
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (wanted(m_entries.at(i)))
            out.push_back(snapshotAt(i));
    return out;
}

void ConversationStore::open(qsizetype index)
{
    const QUuid id = m_conversations.at(index).id;
    m_recent.removeOne(id);
    m_recent.append(id);
    if (!m_open.at(index)) {
        // The bytes were written from this very record (any change replaces them), so they
        // read back.
        m_conversations[index].messages = snapshotAt(index).messages();
        m_open[index] = true;
    }
    if (m_recent.size() > kOpenKept)
        closeIdle();
}

void ConversationStore::closeIdle()
{
    while (m_recent.size() > kOpenKept)
        m_recent.removeFirst();
    QList<std::shared_ptr<ConversationBytes>> closed;
    for (qsizetype i = 0; i < m_conversations.size(); ++i) {
        if (!m_open.at(i) || m_recent.contains(m_conversations.at(i).id))
            continue;
        // Only bytes written from this version of the record can stand for its messages.
        if (m_kept.at(i)->isEmpty())
            continue;
        m_conversations[i].messages = {};
        m_open[i] = false;
        closed.append(m_kept.at(i));
    }
    pack(closed);
}

void ConversationStore::pack(const QList<std::shared_ptr<ConversationBytes>> &closed)
{
    if (closed.isEmpty())
        return;
    // On a worker: packing a large store takes a while. Entries the store has let go of
    // meanwhile (changed, or the store gone) are skipped.
    std::vector<std::weak_ptr<ConversationBytes>> entries(closed.cbegin(), closed.cend());
    QThreadPool::globalInstance()->start([entries = std::move(entries)] {
        for (const std::weak_ptr<ConversationBytes> &entry : entries)
            if (const std::shared_ptr<ConversationBytes> bytes = entry.lock())
                bytes->pack();
        ProcessUtil::releaseFreedMemory();
    });
}

void ConversationStore::markDirty(File file)
{
    (file == File::conversations ? m_conversationsSaver : m_foldersSaver)->markDirty();
    // A file whose last write failed is written again at the next change, whichever it is.
    for (DataFileSaver *saver : {m_conversationsSaver.get(), m_foldersSaver.get()})
        if (saver->failure())
            saver->markDirty();
}

void ConversationStore::flush()
{
    m_conversationsSaver->flush();
    m_foldersSaver->flush();
}

std::array<DataFileSaver *, 2> ConversationStore::savers() const
{
    return {m_conversationsSaver.get(), m_foldersSaver.get()};
}

// ---- records

std::optional<ChatConversation> ConversationStore::conversation(const QUuid &id)
{
    const qsizetype index = indexOfConversation(id);
    if (index < 0)
        return std::nullopt;
    open(index);
    return m_conversations.at(index);
}

qsizetype ConversationStore::indexOfConversation(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_conversations.size(); ++i)
        if (m_conversations.at(i).id == id)
            return i;
    return -1;
}

template <typename Change>
void ConversationStore::changeConversationAt(qsizetype index, Change change, Changes changes)
{
    open(index);
    ChatConversation &record = m_conversations[index];
    if (changes == Changes::always) {
        change(record);
    } else {
        // The copy shares every field with the record, so it costs a few reference counts
        // until the change writes to a list it shares (a long chat's messages are then
        // copied); the comparison is what keeps a no-op change from redrawing.
        const ChatConversation before = record;
        change(record);
        if (record == before)
            return;
    }
    m_kept[index] = noBytes();
    m_entries[index] = freshEntry(record);
    const QUuid id = record.id;
    Q_EMIT conversationChanged(id);
    Q_EMIT conversationsChanged();
}

template <typename Change>
bool ConversationStore::change(const QUuid &id, Change change, Changes changes)
{
    const qsizetype index = indexOfConversation(id);
    if (index < 0)
        return false;
    changeConversationAt(index, std::move(change), changes);
    markDirty(File::conversations);
    return true;
}

void ConversationStore::insertAtFront(ChatConversation conversation)
{
    m_entries.prepend(freshEntry(conversation));
    m_open.prepend(true);
    m_recent.append(conversation.id);
    m_conversations.prepend(std::move(conversation));
    m_kept.prepend(noBytes());
    Q_EMIT conversationsReset();
    Q_EMIT conversationsChanged();
    markDirty(File::conversations);
}

double ConversationStore::totalUsageCost() const
{
    double total = 0;
    for (const ConversationEntry &entry : m_entries)
        total = Saturating::add(total, entry.sums.cost);
    return total;
}

ConversationStore::TokenTotals ConversationStore::totalTokens() const
{
    TokenTotals total;
    for (const ConversationEntry &entry : m_entries) {
        total.input = Saturating::add(total.input, entry.sums.inputTokens);
        total.output = Saturating::add(total.output, entry.sums.outputTokens);
    }
    return total;
}

// ---- conversations

ChatConversation ConversationStore::newConversation(std::optional<QString> providerID,
    std::optional<QString> modelID, std::optional<QUuid> folderID)
{
    ChatConversation c;
    c.createdAt = m_clock.timestamp();
    c.updatedAt = m_clock.timestamp();
    // Without a provider, the first of the full list: the first cloud provider.
    const AIProviderSpec spec = AIProviderCatalog::provider(
        providerID ? QStringView(*providerID) : QStringView(AIProviderCatalog::cloud().first().id));
    c.provider = spec.id;
    if (modelID)
        c.model = *modelID;
    else if (!spec.models.isEmpty())
        c.model = spec.models.first().id;
    c.folderID = folderID;
    c.title = L10n::localized(u"New Chat"_s);
    insertAtFront(c);
    return c;
}

std::optional<ChatConversation> ConversationStore::forkConversation(
    const QUuid &conversationID, const QUuid &messageID)
{
    const qsizetype index = indexOfConversation(conversationID);
    if (index < 0)
        return std::nullopt;
    open(index);
    const ChatConversation &source = m_conversations.at(index);
    const auto found = std::find_if(source.messages.cbegin(), source.messages.cend(),
        [&messageID](const ClaudeChatMessage &m) { return m.id == messageID; });
    if (found == source.messages.cend())
        return std::nullopt;

    ChatConversation fork;
    fork.createdAt = m_clock.timestamp();
    fork.updatedAt = m_clock.timestamp();
    fork.favourite = false;
    fork.titleWasAutoGenerated = false;
    fork.title = source.title + u" \u2442"_s;
    fork.provider = source.provider;
    fork.model = source.model;
    fork.folderID = source.folderID;
    fork.style = source.style;
    fork.customTemperature = source.customTemperature;
    fork.occupationID = source.occupationID;
    fork.agentID = source.agentID;
    fork.memoryEnabled = source.memoryEnabled;
    fork.messages.reserve(found - source.messages.cbegin() + 1);
    for (auto it = source.messages.cbegin(); it != found + 1; ++it) {
        ClaudeChatMessage copy = *it;
        copy.id = QUuid::createUuid();
        fork.messages.append(std::move(copy));
    }
    insertAtFront(fork);
    return fork;
}

void ConversationStore::deleteConversation(const QUuid &id)
{
    bool removed = false;
    for (qsizetype i = m_conversations.size() - 1; i >= 0; --i) {
        if (m_conversations.at(i).id == id) {
            m_conversations.removeAt(i);
            m_kept.removeAt(i);
            m_entries.removeAt(i);
            m_open.removeAt(i);
            removed = true;
        }
    }
    if (removed) {
        Q_EMIT conversationsReset();
        Q_EMIT conversationsChanged();
    }
    markDirty(File::conversations);
}

void ConversationStore::resetConversation(const QUuid &id)
{
    const Timestamp now = m_clock.timestamp();
    change(id, [now](ChatConversation &c) {
        c.messages.clear();
        c.updatedAt = now;
    });
}

void ConversationStore::renameConversation(const QUuid &id, const QString &title)
{
    const QString trimmed = TextUtil::trimSpacesAndTabs(title);
    if (trimmed.isEmpty())
        return;
    change(id, [&trimmed](ChatConversation &c) {
        c.title = trimmed;
        c.titleWasAutoGenerated = false;
    });
}

void ConversationStore::setGeneratedTitle(const QUuid &id, const QString &title)
{
    change(id, [&title](ChatConversation &c) {
        c.title = title;
        c.titleWasAutoGenerated = true;
    });
}

void ConversationStore::toggleFavourite(const QUuid &id)
{
    change(id, [](ChatConversation &c) { c.favourite = !c.favourite; });
}

void ConversationStore::toggleMemory(const QUuid &id)
{
    change(id, [](ChatConversation &c) { c.memoryEnabled = !c.memoryEnabled; });
}

void ConversationStore::setModel(const QUuid &id, const QString &modelID)
{
    change(id, [&modelID](ChatConversation &c) { c.model = modelID; });
}

void ConversationStore::setProvider(const QUuid &id, const QString &providerID)
{
    if (indexOfConversation(id) < 0)
        return;
    const AIProviderSpec spec = AIProviderCatalog::provider(providerID);
    change(id, [&spec](ChatConversation &c) {
        c.provider = spec.id;
        c.model = spec.models.isEmpty() ? QString() : spec.models.first().id;
    });
}

void ConversationStore::setStyle(const QUuid &id, ConversationStyle style)
{
    change(id, [style](ChatConversation &c) { c.style = style; });
}

void ConversationStore::setTemperature(const QUuid &id, std::optional<double> temperature)
{
    // A number that is not finite could not be written, and would stop every later save.
    if (temperature && !std::isfinite(*temperature))
        return;
    change(id, [temperature](ChatConversation &c) { c.customTemperature = temperature; });
}

void ConversationStore::setOccupation(const QUuid &id, std::optional<QUuid> occupationID)
{
    change(id, [&occupationID](ChatConversation &c) { c.occupationID = occupationID; });
}

void ConversationStore::assignAgent(const QUuid &id, const std::optional<AgentDefinition> &agent)
{
    change(id, [&agent](ChatConversation &c) {
        c.agentID = agent ? std::optional(agent->id) : std::nullopt;
        if (agent) {
            c.provider = agent->provider;
            c.model = agent->model;
        }
    });
}

void ConversationStore::move(const QUuid &conversationID, std::optional<QUuid> folderID)
{
    change(conversationID, [&folderID](ChatConversation &c) { c.folderID = folderID; });
}

// ---- messages

bool ConversationStore::appendMessage(
    const QUuid &conversationID, ClaudeChatMessage message, bool touch)
{
    message.timestamp = m_clock.timestamp();
    return change(
        conversationID,
        [&](ChatConversation &c) {
            if (touch)
                c.updatedAt = message.timestamp;
            c.messages.append(std::move(message));
        },
        Changes::always);
}

bool ConversationStore::appendUserMessage(
    const QUuid &conversationID, ClaudeChatMessage message, FirstTitle rule)
{
    const QString untitled = L10n::localized(u"New Chat"_s);
    message.timestamp = m_clock.timestamp();
    return change(
        conversationID,
        [&](ChatConversation &c) {
            const QString text = message.content;
            c.updatedAt = message.timestamp;
            c.messages.append(std::move(message));
            // A title the user chose before the first message stays, unless the rule says not.
            if (c.messages.size() == 1 && (rule == FirstTitle::always || c.title == untitled)) {
                c.title = TextUtil::graphemePrefix(text, 48);
                c.titleWasAutoGenerated = true;
            }
        },
        Changes::always);
}

void ConversationStore::keepMessages(const QUuid &conversationID, qsizetype count, bool touch)
{
    const Timestamp now = m_clock.timestamp();
    change(conversationID, [&](ChatConversation &c) {
        if (count < c.messages.size())
            c.messages.resize(count);
        if (touch)
            c.updatedAt = now;
    });
}

void ConversationStore::editMessageAndCut(
    const QUuid &conversationID, qsizetype index, const QString &content)
{
    const Timestamp now = m_clock.timestamp();
    change(conversationID, [&](ChatConversation &c) {
        if (index < 0 || index >= c.messages.size())
            return;
        c.messages[index].content = content;
        c.messages.resize(index + 1);
        c.updatedAt = now;
    });
}

void ConversationStore::deleteMessage(const QUuid &conversationID, const QUuid &messageID)
{
    change(conversationID, [&messageID](ChatConversation &c) {
        c.messages.removeIf([&messageID](const ClaudeChatMessage &m) { return m.id == messageID; });
    });
}

void ConversationStore::toggleLike(const QUuid &conversationID, const QUuid &messageID)
{
    change(conversationID, [&messageID](ChatConversation &c) {
        for (ClaudeChatMessage &m : c.messages) {
            if (m.id == messageID) {
                m.liked = !m.liked;
                break;
            }
        }
    });
}

// ---- folders

QList<ChatFolder> ConversationStore::childFolders(std::optional<QUuid> parentID) const
{
    struct Entry {
        QList<uint> key; // code points of the NFC form
        const ChatFolder *folder;
    };
    std::vector<Entry> entries;
    for (const ChatFolder &f : m_folders) {
        if (f.parentID == parentID)
            entries.push_back({f.name.normalized(QString::NormalizationForm_C).toUcs4(), &f});
    }
    std::stable_sort(entries.begin(), entries.end(),
        [](const Entry &a, const Entry &b) { return a.key < b.key; });
    QList<ChatFolder> out;
    out.reserve(qsizetype(entries.size()));
    for (const Entry &e : entries)
        out.append(*e.folder);
    return out;
}

std::optional<ChatFolder> ConversationStore::addFolder(
    const QString &name, std::optional<QUuid> parentID)
{
    const QString trimmed = TextUtil::trimSpacesAndTabs(name);
    if (trimmed.isEmpty())
        return std::nullopt;
    ChatFolder folder;
    folder.name = trimmed;
    folder.parentID = parentID;
    folder.createdAt = m_clock.timestamp();
    m_folders.append(folder);
    Q_EMIT foldersChanged();
    markDirty(File::folders);
    return folder;
}

void ConversationStore::renameFolder(const QUuid &folderID, const QString &name)
{
    for (qsizetype i = 0; i < m_folders.size(); ++i) {
        if (m_folders.at(i).id != folderID)
            continue;
        if (m_folders.at(i).name != name) {
            m_folders[i].name = name;
            Q_EMIT foldersChanged();
        }
        markDirty(File::folders);
        return;
    }
}

void ConversationStore::deleteFolder(const QUuid &folderID)
{
    std::optional<QUuid> parent;
    for (const ChatFolder &f : m_folders) {
        if (f.id == folderID) {
            parent = f.parentID;
            break;
        }
    }
    bool foldersTouched = false;
    for (qsizetype i = 0; i < m_folders.size(); ++i) {
        if (m_folders.at(i).parentID == folderID) {
            m_folders[i].parentID = parent;
            foldersTouched = true;
        }
    }
    bool conversationsMoved = false;
    for (qsizetype i = 0; i < m_conversations.size(); ++i) {
        if (m_conversations.at(i).folderID == folderID) {
            changeConversationAt(i, [&parent](ChatConversation &c) { c.folderID = parent; });
            conversationsMoved = true;
        }
    }
    if (m_folders.removeIf([&folderID](const ChatFolder &f) { return f.id == folderID; }) > 0)
        foldersTouched = true;
    if (foldersTouched)
        Q_EMIT foldersChanged();
    if (conversationsMoved)
        markDirty(File::conversations);
    markDirty(File::folders);
}
