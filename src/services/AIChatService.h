#pragma once

#include "core/CancelToken.h"
#include "core/Clock.h"
#include "models/AIProviderCatalog.h"
#include "models/AgentModels.h"
#include "models/ChatModels.h"
#include "services/ConversationStore.h"
#include "services/chat/LiveTurn.h"
#include "services/chat/WireMessage.h"
#include "services/tools/WebTools.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <type_traits>

class ChatArtifacts;
class ChatMemory;
class ConversationSelection;
class MCPManager;

//! The service the views talk to: the conversation operations under the names the views use
//! (kept by a `ConversationStore`, which saves them), the selection rule over the window's
//! `ConversationSelection`, the running turn's live state (a `LiveTurn`, published here under
//! the views' names: `isStreaming`, `streamingText`, `lastError`, `pendingApproval`) and the
//! provider-key status.
//!
//! `send` stores the user's message and starts a chat turn on the turn engine (TurnEngine.h),
//! which streams the reply round by round (with tool rounds), stores it with its tokens and cost
//! and may title the conversation; regenerate and edit-and-resend restart a turn. An agent run is
//! another turn on the same live state, so one Stop and one "busy" flag cover both. A stop or a
//! failure keeps what was streamed.
//!
//! Notifications: setters emit only on a real change. The store's signals are forwarded:
//! `conversationChanged(id)` names the one conversation whose fields changed and
//! `conversationsReset()` says the list itself changed (added, removed, reordered, replaced), so
//! that the sidebar redraws one row instead of rebuilding.
//!
//! Saving is the store's: a failed write is reported once in `lastError` and retried at the next
//! change. GUI thread only.
class AIChatService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ChatConversation> conversations READ conversations NOTIFY conversationsChanged)
    Q_PROPERTY(QList<ChatFolder> folders READ folders NOTIFY foldersChanged)
    Q_PROPERTY(std::optional<QUuid> selectedConversationID READ selectedConversationID WRITE
            setSelectedConversationID NOTIFY selectedConversationIDChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setIsStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(
        QString streamingText READ streamingText WRITE setStreamingText NOTIFY streamingTextChanged)
    Q_PROPERTY(QString lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QMap<QString, bool> keyConfigured READ keyConfigured NOTIFY keyConfiguredChanged)
    Q_PROPERTY(std::optional<PendingToolApproval> pendingApproval READ pendingApproval WRITE
            setPendingApproval NOTIFY pendingApprovalChanged)

public:
    //! Loads both files of the application-support folder. `clock` dates new conversations and
    //! messages read without a timestamp; it must outlive the service. `selection` is the
    //! window's (the service makes its own when none is given); loading selects the first
    //! conversation in it.
    explicit AIChatService(QObject *parent = nullptr, const Clock &clock = Clock::system(),
        ConversationSelection *selection = nullptr);
    //! Waits for pending writes.
    ~AIChatService() override;

    //! The application-support folder; every data file lives in it.
    static QString appSupportDir();
    //! The provider with this id in the full provider list, else its first entry.
    static AIProviderSpec provider(QStringView id);
    static bool supportsTemperature(QStringView providerID, QStringView modelID);

    //! Where the conversations and folders live.
    ConversationStore &store() const { return *m_store; }
    ConversationSelection &selection() const { return *m_selection; }

    // ---- published state
    const QList<ChatConversation> &conversations() const;
    const QList<ChatFolder> &folders() const;
    std::optional<QUuid> selectedConversationID() const;
    //! The running turn's live state; the properties below are its, under the views' names.
    LiveTurn &live() const { return *m_live; }
    bool isStreaming() const { return m_live->isStreaming(); }
    //! The conversation the running turn or agent run writes into; none while nothing runs (or
    //! when whoever set `isStreaming` did not say). Views draw the live reply only there.
    std::optional<QUuid> streamingConversationID() const { return m_live->conversationID(); }
    //! A chat turn or an agent run is in progress, streaming or not (an agent is between its
    //! steps, or waits for its first reply): no other turn may start meanwhile.
    bool isBusy() const { return m_live->isStreaming() || m_live->isRunning(); }
    QString streamingText() const { return m_live->text(); }
    //! The error line shown after the last message; empty when none.
    QString lastError() const { return m_live->error(); }
    QMap<QString, bool> keyConfigured() const { return m_keyConfigured; }
    std::optional<PendingToolApproval> pendingApproval() const { return m_live->pendingApproval(); }

    //! Bound to the sidebar's selection. Never stored.
    void setSelectedConversationID(std::optional<QUuid> id);
    void setIsStreaming(bool streaming);
    void setStreamingConversationID(std::optional<QUuid> id);
    void setStreamingText(const QString &text);
    void setLastError(const QString &error);
    void setPendingApproval(std::optional<PendingToolApproval> approval);

    //! A copy of the first conversation with this id.
    std::optional<ChatConversation> conversation(const QUuid &id) const;

    // ---- links to other services, held weakly (the application shell sets them each time the
    // main window is shown). While a link is empty the turn adds no memory block, captures no
    // artifacts, offers no MCP tools, and built-in tool calls answer that no runtime is there.
    void setMemoryService(ChatMemory *service);
    ChatMemory *memoryService() const;
    void setArtifactService(ChatArtifacts *service);
    ChatArtifacts *artifactService() const;
    void setMCPManager(MCPManager *manager);
    MCPManager *mcpManager() const;
    //! The web-search service: a QObject that implements the tool runtime's `WebTools`.
    template <typename Service> void setWebToolsService(Service *service)
    {
        static_assert(std::is_base_of_v<QObject, Service> && std::is_base_of_v<WebTools, Service>);
        m_webToolsObject = service;
        m_webTools = service;
    }
    void setWebToolsService(std::nullptr_t)
    {
        m_webToolsObject = nullptr;
        m_webTools = nullptr;
    }
    WebTools *webToolsService() const { return m_webToolsObject ? m_webTools : nullptr; }

    // ---- keys of the chat providers
    //! The provider's key from the store `keyStorageBackend` chooses; nothing when none.
    static std::optional<QString> apiKey(const QString &providerID);
    //! Whether the provider can be used: true when it needs no key, else its entry in
    //! `keyConfigured` (false for an id that is not in the list).
    bool hasKey(const QString &providerID) const;
    //! Stores the key (an empty one removes it), records whether it reads back, and clears
    //! `lastError`; a store that refused the key says why in `lastError`.
    void saveAPIKey(const QString &key, const QString &providerID);
    //! Recomputes `keyConfigured` for every provider of the full list.
    void refreshKeyStatus();

    // ---- chat turn
    //! Stores the user's message in the selected conversation (a new one when none is
    //! selected) and starts a turn. `hiddenContext` (attached documents, web results) goes to
    //! the model around the message but is not stored. Ignores blank texts and sends while
    //! busy. Regenerate and edit-and-resend do nothing while busy either.
    void send(const QString &text, const std::optional<QString> &hiddenContext = std::nullopt,
        const QStringList &attachmentNames = {}, const QStringList &imagePaths = {},
        const QList<AIOccupation> &occupations = {});
    //! As `send`, into that conversation whether it is shown or not; the selection stays. None:
    //! a new conversation, selected only when nothing is. False when nothing was stored (blank,
    //! busy, or the conversation is gone).
    bool sendTo(const std::optional<QUuid> &conversationID, const QString &text,
        const std::optional<QString> &hiddenContext = std::nullopt,
        const QStringList &attachmentNames = {}, const QStringList &imagePaths = {},
        const QList<AIOccupation> &occupations = {});
    //! Removes the answers that end the selected conversation and answers its last user
    //! message again; changes nothing unless a user message is left at the end.
    void regenerateLastAnswer(const QList<AIOccupation> &occupations = {});
    //! Removes the message and everything after it, then the messages back to the last user
    //! message, and answers that message again (an emptied conversation is stored, unanswered).
    void regenerate(const QUuid &messageID, const QUuid &conversationID,
        const QList<AIOccupation> &occupations = {});
    //! Replaces a user message's text, removes what follows it and answers it again. False when
    //! nothing changed (blank text, busy, not a user message of that conversation).
    bool editAndResend(const QUuid &messageID, const QUuid &conversationID,
        const QString &newContent, const QList<AIOccupation> &occupations = {});

    //! Asks the conversation's model for a short title in a task of its own; returns at once.
    void generateTitle(const QUuid &conversationID);

    // ---- conversation operations (each is saved, unless stated otherwise)
    //! A new conversation at the front, selected. No provider: the first of the full list; an
    //! unknown provider id becomes that first provider. No model: the provider's first model.
    ChatConversation newConversation(std::optional<QString> providerID = std::nullopt,
        std::optional<QString> modelID = std::nullopt,
        std::optional<QUuid> folderID = std::nullopt);
    //! Answers a pending approval with no and clears it, then requests cancellation of the
    //! running turn (a chat turn or an agent run), which ends itself. Never writes.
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
    void toggleMemory(const QUuid &conversationID);
    //! Takes the agent's provider and model as stored in it; no agent keeps them.
    void assignAgent(const std::optional<AgentDefinition> &agent, const QUuid &conversationID);
    //! Writes whenever the conversation exists, also when no message matched.
    void deleteMessage(const QUuid &messageID, const QUuid &conversationID);
    //! Writes whenever the conversation exists, also when no message matched.
    void toggleLike(const QUuid &messageID, const QUuid &conversationID);
    //! A copy of the conversation up to and including the message, each message with a new id,
    //! titled with " ⑂" added, at the front and selected. Nothing when either id is unknown.
    std::optional<ChatConversation> forkConversation(
        const QUuid &conversationID, const QUuid &messageID);

    std::optional<ChatConversation> selectedConversation() const;
    double totalUsageCost() const;
    struct TokenTotals {
        qint64 input = 0;
        qint64 output = 0;
        bool operator==(const TokenTotals &) const = default;
    };
    TokenTotals totalTokens() const;

    // ---- folders
    //! Trims spaces and tabs from the name; a blank name adds nothing. The new folder goes to
    //! the end.
    std::optional<ChatFolder> addFolder(const QString &name, std::optional<QUuid> parentID);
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

    // ---- saving (the store's)
    void flush();
    quint64 writeCount() const;

Q_SIGNALS:
    // The store's, forwarded.
    void conversationsChanged();
    void conversationsReset();
    void conversationChanged(const QUuid &id);
    void foldersChanged();
    void selectedConversationIDChanged();
    void isStreamingChanged();
    void streamingConversationIDChanged();
    void busyChanged();
    void streamingTextChanged();
    void lastErrorChanged();
    void keyConfiguredChanged();
    void pendingApprovalChanged();
    //! The store's, forwarded.
    void saved(const QString &fileName, bool ok);

private:
    void startStream(const QUuid &conversationID, const QList<AIOccupation> &occupations,
        const std::optional<QString> &hiddenSuffix);
    //! Selects the conversation (a new or forked one).
    void select(const QUuid &id);

    const Clock &m_clock;

    ConversationStore *m_store = nullptr;
    ConversationSelection *m_selection = nullptr;
    LiveTurn *m_live = nullptr;
    bool m_busy = false;
    QMap<QString, bool> m_keyConfigured;
    QPointer<ChatMemory> m_memoryService;
    QPointer<ChatArtifacts> m_artifactService;
    QPointer<QObject> m_webToolsObject;
    WebTools *m_webTools = nullptr;
    QPointer<MCPManager> m_mcpManager;
};
