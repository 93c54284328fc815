#pragma once

#include "core/CancelToken.h"
#include "core/Clock.h"
#include "models/AIProviderCatalog.h"
#include "models/AgentModels.h"
#include "models/ChatModels.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

class ArtifactService;
class MCPManager;
class MemoryService;
class StoreFileWriter;
class WebToolsService;

//! The conversation store: every conversation and folder of the user, published to the views and
//! written to `conversations.json` and `folders.json` after every change. It also carries the
//! live state of a chat turn (`isStreaming`, `streamingText`, the stream counters) and the
//! provider-key status.
//!
//! Notifications: setters emit only on a real change. Besides each property's NOTIFY signal,
//! `conversationChanged(id)` names the one conversation whose fields changed and
//! `conversationsReset()` says the list itself changed (added, removed, reordered, replaced), so
//! that the sidebar redraws one row instead of rebuilding.
//!
//! Saving: `persist()` only takes snapshots of both lists (O(1)); they are encoded and written
//! atomically on a worker, bursts coalesce (the newest snapshot wins) and `flush()` waits for
//! what is pending. A failed write is reported once in `lastError` and retried at the next change.
//! GUI thread only.
class AIChatService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ChatConversation> conversations READ conversations NOTIFY conversationsChanged)
    Q_PROPERTY(QList<ChatFolder> folders READ folders NOTIFY foldersChanged)
    Q_PROPERTY(std::optional<QUuid> selectedConversationID READ selectedConversationID WRITE
                   setSelectedConversationID NOTIFY selectedConversationIDChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setIsStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(QString streamingText READ streamingText WRITE setStreamingText NOTIFY
                   streamingTextChanged)
    Q_PROPERTY(QString lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QMap<QString, bool> keyConfigured READ keyConfigured NOTIFY keyConfiguredChanged)
    Q_PROPERTY(std::optional<PendingToolApproval> pendingApproval READ pendingApproval WRITE
                   setPendingApproval NOTIFY pendingApprovalChanged)

public:
    //! Loads both files of the application-support folder. `clock` dates new conversations and
    //! messages read without a timestamp; it must outlive the store.
    explicit AIChatService(QObject *parent = nullptr, const Clock &clock = Clock::system());
    //! Waits for pending writes.
    ~AIChatService() override;

    //! The application-support folder; every data file lives in it.
    static QString appSupportDir();
    //! The provider with this id in the full provider list, else its first entry.
    static AIProviderSpec provider(QStringView id);
    static bool supportsTemperature(QStringView providerID, QStringView modelID);

    // ---- published state
    const QList<ChatConversation> &conversations() const { return m_conversations; }
    const QList<ChatFolder> &folders() const { return m_folders; }
    std::optional<QUuid> selectedConversationID() const { return m_selectedConversationID; }
    bool isStreaming() const { return m_isStreaming; }
    QString streamingText() const { return m_streamingText; }
    //! The error line shown after the last message; empty when none.
    QString lastError() const { return m_lastError; }
    QMap<QString, bool> keyConfigured() const { return m_keyConfigured; }
    std::optional<PendingToolApproval> pendingApproval() const { return m_pendingApproval; }

    //! Bound to the sidebar's selection. Never stored.
    void setSelectedConversationID(std::optional<QUuid> id);
    void setIsStreaming(bool streaming);
    void setStreamingText(const QString &text);
    void setLastError(const QString &error);
    void setPendingApproval(std::optional<PendingToolApproval> approval);

    //! Direct changes by views, the chat turn and the agent loop, who call `persist()` after.
    //! Replaces the whole list (a reset when it differs).
    void setConversations(QList<ChatConversation> conversations);
    void setFolders(QList<ChatFolder> folders);
    //! Changes the first conversation with this id in place; false when none has it. Emits
    //! `conversationChanged` when the record really changed.
    bool updateConversation(const QUuid &id, const std::function<void(ChatConversation &)> &change);
    //! A copy of the first conversation with this id.
    std::optional<ChatConversation> conversation(const QUuid &id) const;

    // ---- turn state, not published
    //! The running chat turn's cancellation; set while a turn runs.
    std::optional<CancelToken> streamTask() const { return m_streamTask; }
    void setStreamTask(std::optional<CancelToken> task) { m_streamTask = std::move(task); }
    qint64 streamInputTokens() const { return m_streamInputTokens; }
    void setStreamInputTokens(qint64 tokens) { m_streamInputTokens = tokens; }
    qint64 streamOutputTokens() const { return m_streamOutputTokens; }
    void setStreamOutputTokens(qint64 tokens) { m_streamOutputTokens = tokens; }
    QStringList streamSources() const { return m_streamSources; }
    void setStreamSources(QStringList sources) { m_streamSources = std::move(sources); }
    //! Installed by the agent loop while an agent runs; an empty function is none.
    std::function<void()> externalStopHandler() const { return m_externalStopHandler; }
    void setExternalStopHandler(std::function<void()> handler)
    {
        m_externalStopHandler = std::move(handler);
    }

    // ---- conversation operations (each writes, unless stated otherwise)
    //! A new conversation at the front, selected. No provider: the first of the full list; an
    //! unknown provider id becomes that first provider. No model: the provider's first model.
    ChatConversation newConversation(std::optional<QString> providerID = std::nullopt,
                                     std::optional<QString> modelID = std::nullopt,
                                     std::optional<QUuid> folderID = std::nullopt);
    //! Answers a pending approval with no and clears it, calls the external stop handler, then
    //! requests cancellation of the running turn, which ends itself. Never writes.
    void stopStreaming();
    //! Removes the conversation; a deleted selection moves to the first conversation in storage
    //! order. Writes even when no conversation has the id.
    void deleteConversation(const QUuid &id);
    //! Empties the messages and moves `updatedAt` to now; title and settings stay.
    void resetConversation(const QUuid &id);
    //! Trims spaces and tabs; a title empty after that changes nothing and writes nothing.
    void renameConversation(const QUuid &id, const QString &title);
    void toggleFavourite(const QUuid &id);
    void updateModel(const QString &modelID, const QUuid &conversationID);
    //! Sets the found provider's id and its first model ("" when it lists none).
    void updateProvider(const QString &providerID, const QUuid &conversationID);
    void updateStyle(ConversationStyle style, const QUuid &conversationID);
    //! A temperature that is not finite is refused: nothing changes, nothing is written.
    void updateTemperature(std::optional<double> temperature, const QUuid &conversationID);
    void updateOccupation(std::optional<QUuid> occupationID, const QUuid &conversationID);
    //! Writes whenever the conversation exists, also when no message matched.
    void deleteMessage(const QUuid &messageID, const QUuid &conversationID);
    //! Writes whenever the conversation exists, also when no message matched.
    void toggleLike(const QUuid &messageID, const QUuid &conversationID);
    //! A copy of the conversation up to and including the message, each message with a new id,
    //! titled with " ⑂" added, at the front and selected. Nothing when either id is unknown.
    std::optional<ChatConversation> forkConversation(const QUuid &conversationID,
                                                     const QUuid &messageID);

    std::optional<ChatConversation> selectedConversation() const;
    double totalUsageCost() const;
    struct TokenTotals {
        qint64 input = 0;
        qint64 output = 0;
        bool operator==(const TokenTotals &) const = default;
    };
    TokenTotals totalTokens() const;

    // ---- folders
    //! The folders directly under `parentID` (none = top level), by name: code point order after
    //! NFC normalisation, equal names in storage order. Never writes.
    QList<ChatFolder> childFolders(std::optional<QUuid> parentID) const;
    //! Sets the conversation's folder (not checked to exist); nothing when no conversation has
    //! the id.
    void move(const QUuid &conversationID, std::optional<QUuid> folderID);
    //! Sets the name exactly as given (even empty); nothing when no folder has the id.
    void renameFolder(const QUuid &folderID, const QString &name);
    //! Moves the folder's subfolders and conversations up to its parent and removes it. Always
    //! writes.
    void deleteFolder(const QUuid &folderID);

    // ---- saving
    //! Takes snapshots of both lists and queues them for writing.
    void persist();
    //! Returns when every queued snapshot has been written (or has failed).
    void flush();
    //! Completed write attempts of both files, failed ones included.
    quint64 writeCount() const;

Q_SIGNALS:
    void conversationsChanged();
    //! The list itself changed: conversations added, removed, reordered or replaced.
    void conversationsReset();
    //! The fields of this one conversation changed (its messages included).
    void conversationChanged(const QUuid &id);
    void foldersChanged();
    void selectedConversationIDChanged();
    void isStreamingChanged();
    void streamingTextChanged();
    void lastErrorChanged();
    void keyConfiguredChanged();
    void pendingApprovalChanged();
    //! After each completed write attempt of `fileName`.
    void saved(const QString &fileName, bool ok);

private:
    void loadConversations();
    qsizetype indexOfConversation(const QUuid &id) const;
    //! Applies `change` to the conversation at `index`; emits when it really changed.
    template <typename Change>
    void changeConversationAt(qsizetype index, Change change);
    void insertAtFront(ChatConversation conversation);
    void onWritten(StoreFileWriter *writer, bool ok, const QString &error);

    const Clock &m_clock;

    QList<ChatConversation> m_conversations;
    QList<ChatFolder> m_folders;
    std::optional<QUuid> m_selectedConversationID;
    bool m_isStreaming = false;
    QString m_streamingText;
    QString m_lastError;
    QMap<QString, bool> m_keyConfigured;
    std::optional<CancelToken> m_streamTask;
    qint64 m_streamInputTokens = 0;
    qint64 m_streamOutputTokens = 0;
    QStringList m_streamSources;
    std::function<void()> m_externalStopHandler;
    QPointer<MemoryService> m_memoryService;
    QPointer<ArtifactService> m_artifactService;
    QPointer<WebToolsService> m_webToolsService;
    QPointer<MCPManager> m_mcpManager;
    std::optional<PendingToolApproval> m_pendingApproval;

    StoreFileWriter *m_conversationsWriter = nullptr;
    StoreFileWriter *m_foldersWriter = nullptr;
    //! Files whose last write failed. A failure is reported when no file was failing.
    QList<StoreFileWriter *> m_failing;
};
