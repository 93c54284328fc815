#include "services/AIChatService.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/DataFileNotices.h"
#include "core/L10n.h"
#include "core/TextUtil.h"
#include "models/ConversationCoding.h"
#include "models/JsonRecords.h"
#include "services/StoreFileWriter.h"

#include <QFile>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString kConversationsFile = u"conversations.json"_s;
const QString kFoldersFile = u"folders.json"_s;

// The store file is decoded straight from a read-only mapping: a 100 MB file is not copied
// once more. Safe because the file is only ever replaced by a rename, never written in place.
std::optional<QList<ChatConversation>> readConversationsFile(
    const QString &path, const Clock &clock, bool *exists)
{
    QFile file;
    if (!AtomicFile::openForReading(file, path, exists))
        return std::nullopt;
    const qint64 size = file.size();
    if (uchar *mapped = size > 0 ? file.map(0, size) : nullptr) {
        std::optional<QList<ChatConversation>> list
            = decodeConversations(QByteArrayView(mapped, size), clock);
        file.unmap(mapped);
        return list;
    }
    return decodeConversations(file.readAll(), clock);
}

void keepAside(StoreFileWriter *writer, const QString &path)
{
    if (DataFileNotices::keepAside(path).isEmpty())
        writer->moveAsideBeforeNextWrite();
}

} // namespace

AIChatService::AIChatService(QObject *parent, const Clock &clock)
    : QObject(parent)
    , m_clock(clock)
{
    const QString dir = appSupportDir();
    m_conversationsWriter = new StoreFileWriter(dir + u'/' + kConversationsFile, this);
    m_foldersWriter = new StoreFileWriter(dir + u'/' + kFoldersFile, this);
    for (StoreFileWriter *writer : {m_conversationsWriter, m_foldersWriter}) {
        connect(writer, &StoreFileWriter::written, this,
            [this, writer](bool ok, const QString &error) { onWritten(writer, ok, error); });
    }
    // The stream parsers write the turn state directly; these hooks publish each change.
    m_turn.textAppended = [this](QStringView) { Q_EMIT streamingTextChanged(); };
    m_turn.errorReported = [this] { setLastError(m_turn.error->text); };
    loadConversations();
    refreshKeyStatus();
}

AIChatService::~AIChatService()
{
    // A running turn ends at its next check and finds the service gone.
    if (m_streamTask)
        m_streamTask->cancel();
    flush();
}

QString AIChatService::appSupportDir()
{
    return AppPaths::dataDir();
}

AIProviderSpec AIChatService::provider(QStringView id)
{
    return AIProviderCatalog::provider(id);
}

bool AIChatService::supportsTemperature(QStringView providerID, QStringView modelID)
{
    return AIProviderCatalog::supportsTemperature(providerID, modelID);
}

// ---- loading and saving

void AIChatService::loadConversations()
{
    // A file that exists but cannot be read or decoded loads as empty and is moved aside at
    // once, so the user hears of it at start; should the move fail, it is tried again before
    // the first save overwrites the file.
    bool exists = false;
    const QString dir = appSupportDir();
    {
        std::optional<QList<ChatConversation>> list
            = readConversationsFile(dir + u'/' + kConversationsFile, m_clock, &exists);
        if (list) {
            m_conversations = std::move(*list);
            if (!m_conversations.isEmpty())
                m_selectedConversationID = m_conversations.first().id;
        } else if (exists) {
            keepAside(m_conversationsWriter, dir + u'/' + kConversationsFile);
        }
    }
    {
        const std::optional<QByteArray> bytes
            = AtomicFile::read(dir + u'/' + kFoldersFile, &exists);
        std::optional<QList<ChatFolder>> list;
        if (bytes)
            list = JsonRecords::decode<ChatFolder>(*bytes);
        if (list)
            m_folders = std::move(*list);
        else if (exists)
            keepAside(m_foldersWriter, dir + u'/' + kFoldersFile);
    }
}

void AIChatService::persist()
{
    // Copies of implicitly shared lists: the worker encodes these snapshots while the GUI
    // thread goes on changing its own lists (which then detach).
    m_conversationsWriter->submit([conversations = m_conversations](const AtomicFile::Sink &sink) {
        return encodeConversations(conversations, sink);
    });
    m_foldersWriter->submit([folders = m_folders](const AtomicFile::Sink &sink) {
        const std::optional<QByteArray> bytes = JsonRecords::encode(folders);
        return bytes && sink(*bytes);
    });
}

void AIChatService::flush()
{
    m_conversationsWriter->flush();
    m_foldersWriter->flush();
}

quint64 AIChatService::writeCount() const
{
    return m_conversationsWriter->writeCount() + m_foldersWriter->writeCount();
}

void AIChatService::onWritten(StoreFileWriter *writer, bool ok, const QString &error)
{
    if (ok) {
        m_failing.removeAll(writer);
    } else if (!m_failing.contains(writer)) {
        // Reported once while writes keep failing (the two files usually fail together); the
        // next change writes everything again.
        if (m_failing.isEmpty())
            setLastError(error + u". Your changes are kept and saved again at the next change."_s);
        m_failing.append(writer);
    }
    Q_EMIT saved(writer->fileName(), ok);
}

// ---- published state

void AIChatService::setSelectedConversationID(std::optional<QUuid> id)
{
    if (m_selectedConversationID == id)
        return;
    m_selectedConversationID = id;
    Q_EMIT selectedConversationIDChanged();
}

void AIChatService::setIsStreaming(bool streaming)
{
    if (m_isStreaming == streaming)
        return;
    const bool wasBusy = isBusy();
    m_isStreaming = streaming;
    Q_EMIT isStreamingChanged();
    if (isBusy() != wasBusy)
        Q_EMIT busyChanged();
}

void AIChatService::setExternalStopHandler(std::function<void()> handler)
{
    const bool wasBusy = isBusy();
    m_externalStopHandler = std::move(handler);
    if (isBusy() != wasBusy)
        Q_EMIT busyChanged();
}

void AIChatService::setStreamingConversationID(std::optional<QUuid> id)
{
    if (m_streamingConversationID == id)
        return;
    m_streamingConversationID = id;
    Q_EMIT streamingConversationIDChanged();
}

void AIChatService::setStreamingText(const QString &text)
{
    if (m_turn.streamingText == text)
        return;
    m_turn.streamingText = text;
    Q_EMIT streamingTextChanged();
}

void AIChatService::setLastError(const QString &error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

void AIChatService::setPendingApproval(std::optional<PendingToolApproval> approval)
{
    const bool same = approval.has_value() == m_pendingApproval.has_value()
        && (!approval || approval->id == m_pendingApproval->id);
    m_pendingApproval = std::move(approval);
    if (!same)
        Q_EMIT pendingApprovalChanged();
}

void AIChatService::setConversations(QList<ChatConversation> conversations)
{
    if (m_conversations == conversations)
        return;
    m_conversations = std::move(conversations);
    Q_EMIT conversationsReset();
    Q_EMIT conversationsChanged();
}

void AIChatService::setFolders(QList<ChatFolder> folders)
{
    if (m_folders == folders)
        return;
    m_folders = std::move(folders);
    Q_EMIT foldersChanged();
}

bool AIChatService::updateConversation(
    const QUuid &id, const std::function<void(ChatConversation &)> &change)
{
    const qsizetype index = indexOfConversation(id);
    if (index < 0)
        return false;
    changeConversationAt(index, change);
    return true;
}

std::optional<ChatConversation> AIChatService::conversation(const QUuid &id) const
{
    const qsizetype index = indexOfConversation(id);
    if (index < 0)
        return std::nullopt;
    return m_conversations.at(index);
}

qsizetype AIChatService::indexOfConversation(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_conversations.size(); ++i)
        if (m_conversations.at(i).id == id)
            return i;
    return -1;
}

template <typename Change> void AIChatService::changeConversationAt(qsizetype index, Change change)
{
    // The copy shares every field with the record, so it costs a few reference counts; the
    // comparison is what keeps a no-op change from redrawing.
    const ChatConversation before = m_conversations.at(index);
    ChatConversation &record = m_conversations[index];
    change(record);
    if (record == before)
        return;
    const QUuid id = record.id;
    Q_EMIT conversationChanged(id);
    Q_EMIT conversationsChanged();
}

void AIChatService::insertAtFront(ChatConversation conversation)
{
    const QUuid id = conversation.id;
    m_conversations.prepend(std::move(conversation));
    Q_EMIT conversationsReset();
    Q_EMIT conversationsChanged();
    setSelectedConversationID(id);
}

// ---- conversation operations

ChatConversation AIChatService::newConversation(std::optional<QString> providerID,
    std::optional<QString> modelID, std::optional<QUuid> folderID)
{
    ChatConversation c;
    c.createdAt = m_clock.timestamp();
    c.updatedAt = m_clock.timestamp();
    // Without a provider, the first of the full list: the first cloud provider.
    const AIProviderSpec spec = provider(
        providerID ? QStringView(*providerID) : QStringView(AIProviderCatalog::cloud().first().id));
    c.provider = spec.id;
    if (modelID)
        c.model = *modelID;
    else if (!spec.models.isEmpty())
        c.model = spec.models.first().id;
    c.folderID = folderID;
    c.title = L10n::localized(u"New Chat"_s);
    insertAtFront(c);
    persist();
    return c;
}

void AIChatService::stopStreaming()
{
    if (m_pendingApproval)
        m_pendingApproval->respond(false);
    setPendingApproval(std::nullopt);
    // Copied first: the handler may remove itself.
    if (const std::function<void()> handler = m_externalStopHandler)
        handler();
    if (m_streamTask)
        m_streamTask->cancel();
}

void AIChatService::deleteConversation(const QUuid &id)
{
    const qsizetype removed
        = m_conversations.removeIf([&id](const ChatConversation &c) { return c.id == id; });
    if (removed > 0) {
        Q_EMIT conversationsReset();
        Q_EMIT conversationsChanged();
    }
    if (m_selectedConversationID == id) {
        setSelectedConversationID(m_conversations.isEmpty()
                ? std::nullopt
                : std::optional<QUuid>(m_conversations.first().id));
    }
    persist();
}

void AIChatService::resetConversation(const QUuid &id)
{
    const qsizetype index = indexOfConversation(id);
    if (index < 0)
        return;
    const Timestamp now = m_clock.timestamp();
    changeConversationAt(index, [now](ChatConversation &c) {
        c.messages.clear();
        c.updatedAt = now;
    });
    persist();
}

void AIChatService::renameConversation(const QUuid &id, const QString &title)
{
    const qsizetype index = indexOfConversation(id);
    if (index < 0)
        return;
    const QString trimmed = TextUtil::trimSpacesAndTabs(title);
    if (trimmed.isEmpty())
        return;
    changeConversationAt(index, [&trimmed](ChatConversation &c) {
        c.title = trimmed;
        c.titleWasAutoGenerated = false;
    });
    persist();
}

void AIChatService::toggleFavourite(const QUuid &id)
{
    const qsizetype index = indexOfConversation(id);
    if (index < 0)
        return;
    changeConversationAt(index, [](ChatConversation &c) { c.favourite = !c.favourite; });
    persist();
}

void AIChatService::updateModel(const QString &modelID, const QUuid &conversationID)
{
    const qsizetype index = indexOfConversation(conversationID);
    if (index < 0)
        return;
    changeConversationAt(index, [&modelID](ChatConversation &c) { c.model = modelID; });
    persist();
}

void AIChatService::updateProvider(const QString &providerID, const QUuid &conversationID)
{
    const qsizetype index = indexOfConversation(conversationID);
    if (index < 0)
        return;
    const AIProviderSpec spec = provider(providerID);
    changeConversationAt(index, [&spec](ChatConversation &c) {
        c.provider = spec.id;
        c.model = spec.models.isEmpty() ? QString() : spec.models.first().id;
    });
    persist();
}

void AIChatService::updateStyle(ConversationStyle style, const QUuid &conversationID)
{
    const qsizetype index = indexOfConversation(conversationID);
    if (index < 0)
        return;
    changeConversationAt(index, [style](ChatConversation &c) { c.style = style; });
    persist();
}

void AIChatService::updateTemperature(
    std::optional<double> temperature, const QUuid &conversationID)
{
    // A number that is not finite could not be written, and would stop every later save.
    if (temperature && !std::isfinite(*temperature))
        return;
    const qsizetype index = indexOfConversation(conversationID);
    if (index < 0)
        return;
    changeConversationAt(
        index, [temperature](ChatConversation &c) { c.customTemperature = temperature; });
    persist();
}

void AIChatService::updateOccupation(std::optional<QUuid> occupationID, const QUuid &conversationID)
{
    const qsizetype index = indexOfConversation(conversationID);
    if (index < 0)
        return;
    changeConversationAt(
        index, [&occupationID](ChatConversation &c) { c.occupationID = occupationID; });
    persist();
}

void AIChatService::deleteMessage(const QUuid &messageID, const QUuid &conversationID)
{
    const qsizetype index = indexOfConversation(conversationID);
    if (index < 0)
        return;
    changeConversationAt(index, [&messageID](ChatConversation &c) {
        c.messages.removeIf([&messageID](const ClaudeChatMessage &m) { return m.id == messageID; });
    });
    persist();
}

void AIChatService::toggleLike(const QUuid &messageID, const QUuid &conversationID)
{
    const qsizetype index = indexOfConversation(conversationID);
    if (index < 0)
        return;
    changeConversationAt(index, [&messageID](ChatConversation &c) {
        for (ClaudeChatMessage &m : c.messages) {
            if (m.id == messageID) {
                m.liked = !m.liked;
                break;
            }
        }
    });
    persist();
}

std::optional<ChatConversation> AIChatService::forkConversation(
    const QUuid &conversationID, const QUuid &messageID)
{
    const qsizetype index = indexOfConversation(conversationID);
    if (index < 0)
        return std::nullopt;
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
    persist();
    return fork;
}

std::optional<ChatConversation> AIChatService::selectedConversation() const
{
    if (!m_selectedConversationID)
        return std::nullopt;
    return conversation(*m_selectedConversationID);
}

double AIChatService::totalUsageCost() const
{
    double total = 0;
    for (const ChatConversation &c : m_conversations) {
        double sum = 0;
        for (const ClaudeChatMessage &m : c.messages)
            sum += m.cost;
        total += sum;
    }
    return total;
}

AIChatService::TokenTotals AIChatService::totalTokens() const
{
    TokenTotals total;
    for (const ChatConversation &c : m_conversations) {
        for (const ClaudeChatMessage &m : c.messages) {
            total.input += m.inputTokens;
            total.output += m.outputTokens;
        }
    }
    return total;
}

// ---- folders

QList<ChatFolder> AIChatService::childFolders(std::optional<QUuid> parentID) const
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

void AIChatService::move(const QUuid &conversationID, std::optional<QUuid> folderID)
{
    const qsizetype index = indexOfConversation(conversationID);
    if (index < 0)
        return;
    changeConversationAt(index, [&folderID](ChatConversation &c) { c.folderID = folderID; });
    persist();
}

void AIChatService::renameFolder(const QUuid &folderID, const QString &name)
{
    for (qsizetype i = 0; i < m_folders.size(); ++i) {
        if (m_folders.at(i).id != folderID)
            continue;
        if (m_folders.at(i).name != name) {
            m_folders[i].name = name;
            Q_EMIT foldersChanged();
        }
        persist();
        return;
    }
}

void AIChatService::deleteFolder(const QUuid &folderID)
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
    for (qsizetype i = 0; i < m_conversations.size(); ++i) {
        if (m_conversations.at(i).folderID == folderID)
            changeConversationAt(i, [&parent](ChatConversation &c) { c.folderID = parent; });
    }
    if (m_folders.removeIf([&folderID](const ChatFolder &f) { return f.id == folderID; }) > 0)
        foldersTouched = true;
    if (foldersTouched)
        Q_EMIT foldersChanged();
    persist();
}
