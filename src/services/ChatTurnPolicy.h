#pragma once

#include "models/ChatModels.h"
#include "services/chat/ChatArtifacts.h"
#include "services/chat/ChatMemory.h"
#include "services/chat/TurnEngine.h"
#include "services/chat/WireMessage.h"
#include "services/tools/WebTools.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class AIChatService;
class MCPManager;
namespace WireEncoding {
struct EncodedHistory;
}

//! One step after a chat turn stored its answer, told the conversation as stored with it and
//! the answer.
using AnswerStep = std::function<void(const ChatConversation &stored, const QString &answer)>;

//! What a chat turn reaches beyond the records, given once by the application shell and held
//! weakly. While a link is empty the turn adds no memory block, offers no MCP tools, and
//! built-in tool calls answer that no runtime is there.
struct ChatTurnLinks {
    QPointer<ChatMemory> memory;
    QPointer<MCPManager> mcp;
    //! The web-search service of the built-in tools, looked up at each call.
    std::function<WebTools *()> webTools;
    //! Run in order after each stored answer, each on the conversation as it stands then.
    QList<AnswerStep> afterAnswer;

    //! A link to a web-search service (a QObject implementing `WebTools`) that empties when it
    //! goes.
    template <typename Service> static std::function<WebTools *()> weakly(Service *service)
    {
        static_assert(std::is_base_of_v<QObject, Service> && std::is_base_of_v<WebTools, Service>);
        return [object = QPointer<QObject>(service), service]() -> WebTools * {
            return object ? service : nullptr;
        };
    }

    // The application's steps after an answer.
    //! Keeps the answer's long blocks as artifacts of the conversation.
    static AnswerStep captureArtifacts(ChatArtifacts *artifacts);
    //! Looks for new facts in a conversation that keeps memory.
    static AnswerStep extractMemory(ChatMemory *memory);
    //! Asks for a title after the first answer, when titles are generated and the user chose
    //! none.
    static AnswerStep generateTitle(AIChatService *chat);
};

//! The chat turn: the conversation's history and settings, the memory block, the chat's tool
//! settings, the streamed text stored as the answer with its sources and counts (or an estimate
//! of them), and the links' steps after a stored answer.
class ChatTurnPolicy final : public TurnPolicy {
public:
    using SentHistory = std::shared_ptr<const WireEncoding::EncodedHistory>;

    //! `sent` is what the chat's last turn sent, encoded; `keepSent` keeps what this one sends.
    //! The links' memory adds its block to `system` once the route is open.
    ChatTurnPolicy(TurnSetup setup, AIChatService &chat, std::shared_ptr<const ChatTurnLinks> links,
        QList<WireMessage> history, QString system, std::optional<double> temperature,
        SentHistory sent, std::function<void(SentHistory)> keepSent);

    void opened() override;
    QString routeFailureLine(const RouteFailure &failure) const override;
    QCoro::Task<std::optional<TurnPlan>> prepare(QPointer<LiveTurn> live) override;
    TurnRoundCall roundCall(int round, const TurnPlan &plan, LiveTurn &live) override;
    QMap<QString, ToolPermission> permissions() const override;
    QString prettyArguments(const ToolCall &call) const override;
    bool collectsSources() const override { return true; }
    void keepRoundText(const TurnRound &round, LiveTurn &live) override;
    QString limitReached(int round) const override;
    void finish(const TurnOutcome &outcome, LiveTurn &live) override;

private:
    QPointer<AIChatService> m_chat;
    std::shared_ptr<const ChatTurnLinks> m_links;
    QList<WireMessage> m_history;
    SentHistory m_sent;
    std::function<void(SentHistory)> m_keepSent;
    std::shared_ptr<const WireEncoding::EncodedHistory> m_encoded;
    QString m_system;
    std::optional<double> m_temperature;
};
