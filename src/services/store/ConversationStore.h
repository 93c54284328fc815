#pragma once

#include "core/Clock.h"
#include "models/AgentModels.h"
#include "models/ChatModels.h"
#include "models/ConversationCoding.h"
#include "services/store/ConversationEntry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DataFileSaver;

//! Every conversation and folder of the user, loaded from `conversations.json` and
//! `folders.json` and written back after every change.
//!
//! Changes go through operations named for what the user or the chat engine did. Each marks
//! dirty the file it changes (a conversation, its messages and its folder are in
//! conversations.json, the folder tree in folders.json); one save is scheduled for the end of the
//! current event-loop turn, so a burst of changes is one snapshot. A save only takes O(1)
//! snapshots of the lists: a `DataFileSaver` per file encodes and writes them on a worker.
//! When a change touches both, conversations.json is on disk before folders.json is written,
//! and a conversation whose folder is not there (a crash between the two) is loaded, and saved,
//! at the top level. `flush()` writes what is pending now and waits (at quit, and in tests).
//!
//! Notifications: `conversationChanged(id)` names the one conversation whose fields changed
//! (emitted only on a real change), `conversationsReset()` says the list itself changed, and
//! `conversationsChanged()` follows either. An operation whose id matches nothing changes and
//! writes nothing, unless it says otherwise. GUI thread only.
class ConversationStore : public QObject {
    Q_OBJECT
public:
    //! Loads both files of the application-support folder. `clock` dates new records and the
    //! messages appended; it must outlive the store.
    explicit ConversationStore(const Clock &clock, QObject *parent = nullptr);
    //! Writes what is pending and waits for it.
    ~ConversationStore() override;

    //! Every conversation, in storage order, as the list shows it: without its messages.
    const QList<ConversationEntry> &entries() const { return m_entries; }
    const QList<ChatFolder> &folders() const { return m_folders; }
    //! A copy of the first conversation with this id, its messages included: the one way to
    //! them on the GUI thread. A conversation read lately is at hand; another is read back from
    //! its bytes.
    std::optional<ChatConversation> conversation(const QUuid &id);
    bool contains(const QUuid &id) const { return indexOfConversation(id) >= 0; }
    //! The conversations whose entry `wanted` accepts, taken for a worker to read their
    //! messages; none of them is opened.
    std::vector<ConversationSnapshot> snapshots(
        const std::function<bool(const ConversationEntry &)> &wanted) const;
    //! What every message cost, added up (saturating).
    double totalUsageCost() const;
    struct TokenTotals {
        qint64 input = 0;
        qint64 output = 0;
        bool operator==(const TokenTotals &) const = default;
    };
    //! Every message's tokens, added up (saturating).
    TokenTotals totalTokens() const;

    // ---- conversations
    //! A new conversation at the front. No provider: the first of the full list; an unknown
    //! provider id becomes that first provider. No model: the provider's first model.
    ChatConversation newConversation(std::optional<QString> providerID = std::nullopt,
        std::optional<QString> modelID = std::nullopt,
        std::optional<QUuid> folderID = std::nullopt);
    //! A copy up to and including the message, each message with a new id, titled with " ⑂"
    //! added, at the front. Nothing when either id is unknown.
    std::optional<ChatConversation> forkConversation(
        const QUuid &conversationID, const QUuid &messageID);
    //! Writes even when no conversation has the id.
    void deleteConversation(const QUuid &id);
    //! Empties the messages and moves `updatedAt` to now; title and settings stay.
    void resetConversation(const QUuid &id);
    //! Trims spaces and tabs; a title empty after that changes nothing and writes nothing.
    void renameConversation(const QUuid &id, const QString &title);
    //! A title the model gave: kept as given and marked as generated.
    void setGeneratedTitle(const QUuid &id, const QString &title);
    void toggleFavourite(const QUuid &id);
    void toggleMemory(const QUuid &id);
    void setModel(const QUuid &id, const QString &modelID);
    //! Sets the found provider's id and its first model ("" when it lists none).
    void setProvider(const QUuid &id, const QString &providerID);
    void setStyle(const QUuid &id, ConversationStyle style);
    //! A temperature that is not finite is refused: nothing changes, nothing is written.
    void setTemperature(const QUuid &id, std::optional<double> temperature);
    void setOccupation(const QUuid &id, std::optional<QUuid> occupationID);
    //! Takes the agent's provider and model as stored in it; no agent keeps them.
    void assignAgent(const QUuid &id, const std::optional<AgentDefinition> &agent);
    //! Sets the conversation's folder (not checked to exist).
    void move(const QUuid &conversationID, std::optional<QUuid> folderID);

    // ---- messages
    //! Appends the message dated now; `touch` moves `updatedAt` to that time. False when the
    //! conversation no longer exists.
    bool appendMessage(const QUuid &conversationID, ClaudeChatMessage message, bool touch);
    //! Whose first message may title a conversation from its text (48 characters).
    enum class FirstTitle {
        whenUntitled, //!< only while the title is still the interface's "New Chat"
        always,
    };
    //! Appends the user's message dated now, moves `updatedAt` to that time and, when it is the
    //! first message, titles the conversation from it as `rule` allows.
    bool appendUserMessage(const QUuid &conversationID, ClaudeChatMessage message, FirstTitle rule);
    //! Keeps the first `count` messages (regenerate); `touch` moves `updatedAt` to now.
    void keepMessages(const QUuid &conversationID, qsizetype count, bool touch);
    //! Replaces the text of the message at `index`, drops what follows it and moves `updatedAt`
    //! to now (edit-and-resend).
    void editMessageAndCut(const QUuid &conversationID, qsizetype index, const QString &content);
    //! Writes whenever the conversation exists, also when no message matched.
    void deleteMessage(const QUuid &conversationID, const QUuid &messageID);
    //! Writes whenever the conversation exists, also when no message matched.
    void toggleLike(const QUuid &conversationID, const QUuid &messageID);

    // ---- folders
    //! The folders directly under `parentID` (none = top level), by name: code point order after
    //! NFC normalisation, equal names in storage order.
    QList<ChatFolder> childFolders(std::optional<QUuid> parentID) const;
    //! A new folder at the end, its name trimmed of spaces and tabs; a blank name adds nothing.
    std::optional<ChatFolder> addFolder(const QString &name, std::optional<QUuid> parentID);
    //! Sets the name exactly as given (even empty).
    void renameFolder(const QUuid &folderID, const QString &name);
    //! Moves the folder's subfolders and conversations up to its parent and removes it. Always
    //! writes folders.json; conversations.json when a conversation moved.
    void deleteFolder(const QUuid &folderID);

    // ---- saving
    //! Writes what is pending now and returns when every write has ended (or failed).
    void flush();
    //! The savers of conversations.json and folders.json, for whoever tells the user of each
    //! file's failed writes.
    std::array<DataFileSaver *, 2> savers() const;

Q_SIGNALS:
    void conversationsChanged();
    //! The list itself changed: conversations added, removed, reordered or replaced.
    void conversationsReset();
    //! The fields of this one conversation changed (its messages included).
    void conversationChanged(const QUuid &id);
    void foldersChanged();
    //! After each completed write attempt of `fileName`.
    void saved(const QString &fileName, bool ok);
    //! A write of one file failed after its last good one: a sentence naming the file (no
    //! path), before that write's `saved`.
    void saveFailed(const QString &sentence);

private:
    //! The tests' look at how conversations are held (tests/support/StoreProbe.h).
    friend class ConversationStoreProbe;

    void load();
    //! Puts at the top level, and saves so, every conversation whose folder is not there.
    void liftOutOfMissingFolders();
    qsizetype indexOfConversation(const QUuid &id) const;
    //! Applies `change` to the conversation at `index`; emits when it really changed.
    //! Whether a change may leave the record as it was (then it is compared, and a no-op
    //! tells nobody), or always changes it (an append).
    enum class Changes { maybe, always };
    template <typename Change>
    void changeConversationAt(qsizetype index, Change change, Changes changes = Changes::maybe);
    //! Applies `change` to the first conversation with this id and marks the store dirty;
    //! false (and nothing written) when none has it.
    template <typename Change>
    bool change(const QUuid &id, Change change, Changes changes = Changes::maybe);
    void insertAtFront(ChatConversation conversation);
    //! Gives the record at `index` its messages back from its bytes, and counts it as read now.
    void open(qsizetype index);
    //! Holds the bytes of closed records compressed (see ConversationBytes::pack).
    static void pack(const QList<std::shared_ptr<ConversationBytes>> &closed);
    //! Lets go of the messages of records not read lately whose bytes hold them.
    void closeIdle();
    //! The entry of a record just made or changed: a new revision, its sums.
    ConversationEntry freshEntry(const ChatConversation &record);
    //! The record at `index` and its messages, for a worker.
    ConversationSnapshot snapshotAt(qsizetype index) const;
    //! The file a change is saved in: a conversation's fields and messages (its folder
    //! included) are in conversations.json, the folder tree in folders.json.
    enum class File { conversations, folders };
    void markDirty(File file);

    const Clock &m_clock;
    QList<ChatConversation> m_conversations;
    //! Beside each conversation, the bytes it was last read from or written as.
    QList<std::shared_ptr<ConversationBytes>> m_kept;
    QList<ConversationEntry> m_entries;
    //! Whether each record holds its messages; when not, its bytes do.
    QList<bool> m_open;
    quint64 m_lastRevision = 0;
    //! The conversations read lately, the latest last: these stay open.
    QList<QUuid> m_recent;
    QList<ChatFolder> m_folders;
    // After the lists their snapshots read.
    std::unique_ptr<DataFileSaver> m_conversationsSaver;
    std::unique_ptr<DataFileSaver> m_foldersSaver;
};
