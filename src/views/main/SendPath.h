#pragma once

#include "core/CancelToken.h"
#include "models/WebToolKind.h"
#include "services/attachments/AttachmentService.h"
#include "services/tools/WebTools.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AIChatService;
class ChatViewState;
class ConversationSelection;
class ConversationStore;
class LiveTurn;
struct AIOccupation;
class OccupationLibrary;
class SpeechService;

//! One message as the send path hands it to the chat service.
struct OutgoingMessage {
    //! The conversation it was written in, shown or not; none: a new conversation.
    std::optional<QUuid> conversationID;
    QString text;
    //! Added to the message when the model is asked, never shown; none when empty.
    std::optional<QString> hiddenContext;
    QStringList attachmentNames;
    QStringList imagePaths;
    bool operator==(const OutgoingMessage &) const = default;
};

//! The main window's send action: a typed message becomes a memory when it starts with a
//! remember phrase, then goes to the conversation's agent, or to the chat service with the text
//! of attached documents and, when a web-search service is chosen, its results as hidden context.
//!
//! Nothing typed is lost: a message submitted while a reply streams, a search runs or an agent
//! runs, while a picked file is still being read, or for a provider without a key, stays in the
//! composer with its attachments. A message waiting for its web search goes to the conversation
//! it was written in without changing the selection (back into the composer when that
//! conversation was deleted meanwhile); `stop()` cancels the search and puts the message back
//! into the composer.
class SendPath : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)

public:
    //! The agent service as the send path uses it. Empty functions: no agent service, so no
    //! conversation names an existing agent. A running agent is seen on the live turn.
    struct AgentLink {
        //! Whether the service's agent list holds this id.
        std::function<bool(const QUuid &agentID)> exists;
        //! Runs the agent on the selected conversation; false when the service refused to start
        //! (already running, no key for the agent's provider).
        std::function<bool(const QUuid &agentID, const QString &text)> run;
    };

    struct Links {
        QPointer<ConversationStore> store;
        QPointer<ConversationSelection> selection;
        QPointer<LiveTurn> live;
        QPointer<AIChatService> chat;
        QPointer<OccupationLibrary> occupations;
        QPointer<SpeechService> speech;
        //! Stores a fact as a long-term memory (kind memory, no folder, confidence 1.0) with
        //! its source; empty without a memory service.
        std::function<void(const QString &fact, const QString &source)> remember;
        AgentLink agent;
        //! The web-search service's plain search; empty without one (then searches are off).
        std::function<QCoro::Task<Result<QString>>(
            WebToolKind kind, QString query, CancelToken cancel)>
            search;
        //! Where a message goes (the chat service's `sendTo` unless a test replaces it).
        std::function<void(const OutgoingMessage &, const QList<AIOccupation> &)> send;
        //! The provider key status (the chat service's unless a test replaces it).
        std::function<bool(const QString &providerID)> hasKey;
    };

    //! The seven remember phrases, in the order they are tried against the lower-cased text.
    static const QStringList &rememberPrefixes();
    //! The fact of a remember command: the text after its phrase; nothing for another text.
    static std::optional<QString> rememberedFact(const QString &text);
    //! The error line of a failed search with `kind`.
    static QString searchFailedText(WebToolKind kind, const QString &description);

    SendPath(ChatViewState *state, Links links, QObject *parent = nullptr);
    ~SendPath() override;

    //! Submits the composer's text (see the class comment for when it stays instead).
    void sendMessage();
    //! Cancels a waiting web search (its message returns to the composer) and stops the reply.
    void stop();

    //! A submitted message is waiting for its web search.
    bool isSearching() const { return m_pending.has_value(); }
    //! Whether a submit now would be taken (text aside).
    bool isBusy() const;

    Links &links() { return m_links; }

Q_SIGNALS:
    void isSearchingChanged();

private:
    struct Pending {
        QString text;
        QList<AttachmentService::Attachment> attachments;
        QStringList images;
    };
    struct Search {
        Pending message;
        CancelToken token;
    };

    bool hasKey(const QString &providerID) const;
    //! A chat turn or an agent run is under way.
    bool turnRuns() const;
    void deliver(const OutgoingMessage &message, const QList<AIOccupation> &occupations);
    //! Puts a message back into the composer, before whatever was typed since.
    void restore(const Pending &message);
    QCoro::Task<> searchThenSend(Pending message, WebToolKind kind, QStringList parts,
        std::optional<QUuid> conversationID, QList<AIOccupation> occupations, CancelToken token);
    void endSearch();

    QPointer<ChatViewState> m_state;
    Links m_links;
    std::optional<Search> m_pending;
};
