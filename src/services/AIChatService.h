#pragma once

#include "core/CancelToken.h"
#include "models/AIProviderCatalog.h"
#include "models/AgentModels.h"
#include "models/ChatModels.h"
#include "platform/KeyResult.h"
#include "services/chat/OneShot.h"
#include "services/chat/WireMessage.h"
#include "services/keys/KeyStore.h"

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
#include <memory>
#include <optional>

class ConversationSelection;
class ConversationStore;
class LiveTurn;
struct ChatTurnLinks;
namespace WireEncoding {
struct EncodedHistory;
}

//! The chat turn: `send` stores the user's message and starts a turn on the turn engine
//! (TurnEngine.h), which streams the reply round by round (with tool rounds), stores it with its
//! tokens and cost and may title the conversation; regenerate and edit-and-resend restart a turn.
//! Also the provider-key status.
//!
//! The records are the `ConversationStore`'s, the shown conversation the
//! `ConversationSelection`'s and what the running turn shows the `LiveTurn`'s: the application
//! shell owns all three and hands them to this service and to the views. An agent run is another
//! turn on the same live turn, so one Stop and one "busy" flag cover both. A stop or a failure
//! keeps what was streamed. GUI thread only.
class AIChatService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QMap<QString, bool> keyConfigured READ keyConfigured NOTIFY keyConfiguredChanged)

public:
    //! All three must outlive the service.
    AIChatService(ConversationStore &store, ConversationSelection &selection, LiveTurn &live,
        QObject *parent = nullptr);
    //! Ends a running turn at its next check.
    ~AIChatService() override;

    //! What a chat turn reaches beyond the records (ChatTurnPolicy.h), given once by the
    //! application shell. Until then a turn has no links.
    void setLinks(ChatTurnLinks links);

    // ---- keys of the chat providers
    //! The provider's key from the store `keyStorageBackend` chooses; nothing when none, or
    //! while the keyring cannot tell (see `keyRead`).
    static std::optional<QString> apiKey(const QString &providerID);
    //! What is known of the provider's key: found (or none needed), none, or why the keyring
    //! cannot tell yet.
    KeyStore::KeyRead keyRead(const QString &providerID) const;
    //! Whether a message to the provider can be sent: it has a key, or the keyring is still
    //! reading it (the turn then waits for it).
    bool canSend(const QString &providerID) const;
    //! Whether the provider can be used: true when it needs no key, else its entry in
    //! `keyConfigured` (false for an id that is not in the list).
    bool hasKey(const QString &providerID) const;
    //! Whether each provider of the full list has a stored key.
    QMap<QString, bool> keyConfigured() const { return m_keyConfigured; }
    //! Stores the key (an empty one removes it), records whether it reads back, and clears the
    //! error line. What the store answered is returned, for the caller to tell where the key
    //! was typed.
    KeyResult saveAPIKey(const QString &key, const QString &providerID);
    //! `saveAPIKey` off the GUI thread (`KeyStore::setKeyAsync`), for the views: the keyring
    //! may wait for its user. A store that never answered leaves the key status as it was.
    QCoro::Task<KeyResult> saveAPIKeyAsync(QString key, QString providerID);
    //! Recomputes `keyConfigured` for every provider of the full list: at once from the file
    //! store; from the keyring once it answers (`keyConfiguredChanged` then).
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
    void regenerate(const QUuid &conversationID, const QUuid &messageID,
        const QList<AIOccupation> &occupations = {});
    //! Replaces a user message's text, removes what follows it and answers it again. False when
    //! nothing changed (blank text, busy, not a user message of that conversation).
    bool editAndResend(const QUuid &conversationID, const QUuid &messageID,
        const QString &newContent, const QList<AIOccupation> &occupations = {});

    //! Asks the conversation's model for a short title in a task of its own; returns at once.
    //! The question ends unanswered when the service goes or the conversation is deleted.
    void generateTitle(const QUuid &conversationID);

    //! Answers a pending approval with no and clears it, then requests cancellation of the
    //! running turn (a chat turn or an agent run), which ends itself. Never writes.
    void stopStreaming();

    //! The history kept encoded for the next turn: what the last turn sent, or the shown
    //! conversation's history, encoded on a worker once it is shown.
    std::shared_ptr<const WireEncoding::EncodedHistory> keptHistory() const
    {
        return m_sentHistory;
    }

Q_SIGNALS:
    void keyConfiguredChanged();

private:
    void startStream(const QUuid &conversationID, const QList<AIOccupation> &occupations,
        const std::optional<QString> &hiddenSuffix);
    //! Encodes the shown conversation's history on a worker, so that its next turn sends
    //! without encoding a long history first.
    void prepareHistory();
    void keepHistory(std::shared_ptr<const WireEncoding::EncodedHistory> history);
    bool isBusy() const;
    void setKeyStatus(const QString &providerID, bool present);
    //! `keyConfigured` from what the key store knows now.
    void followKeyStore();

    ConversationStore *m_store;
    ConversationSelection *m_selection;
    LiveTurn *m_live;
    QMap<QString, bool> m_keyConfigured;
    std::shared_ptr<const ChatTurnLinks> m_links;
    // The titles being asked for end with the service.
    OneShot::Owner m_oneShots;
    //! The history the last chat turn sent, encoded: the next turn encodes only the messages it
    //! did not send (any turn reuses only the pieces of messages equal to its own).
    std::shared_ptr<const WireEncoding::EncodedHistory> m_sentHistory;
    //! Counts the preparations started and the histories turns kept: a preparation's result
    //! is kept only when nothing newer was started or kept meanwhile.
    quint64 m_historyGeneration = 0;
};
