/*
 * Extends the chat fixture with an agent service and with helpers that read back what a run did. A
 * test scripts the replies, starts an agent in a conversation, waits for the run or for an
 * approval question, and then compares the stored tool records and the captured requests. The
 * service is built on the chat stack's store and live objects, so it is created after the stack
 * and dropped before it. The helpers that take a dialect hide where each wire format keeps its
 * tools, tool results and system text.
 */
#pragma once

// An agent service next to a chat service whose providers are scripted on a FakeHttpServer
// (through TAVRINE_API_BASE), with a granted folder for the real file tools.

#include "ChatFixture.h"

#include "services/agents/AgentService.h"
#include "services/mcp/MCPManager.h"

namespace agenttest {

using namespace chattest;

inline const QString kDeclined
    = u"The user declined this tool call. Adjust your approach or ask the user."_s;
// Tests compare this with the text of a tool record, so it must match the service's wording
// exactly.
inline const QString kNotOffered = u"This tool is not available in this conversation."_s;

//! A JSON object as compact text, for tool-call arguments.
inline QString args(const QJsonObject &object)
{
    return jsonText(object);
}

class AgentTest : public ChatTest {
protected:
    void SetUp() override
    {
        // The base comes first, since the folder is made under the home of `tempEnv`. The folder
        // is granted last, when it and its files exist.
        ChatTest::SetUp();
        folder = tempEnv.home() + u"/granted"_s;
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString &name : {u"alpha.txt"_s, u"beta.txt"_s}) {
            QFile f(folder + u'/' + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The text names the file, so alpha.txt holds "contents of alpha.txt" and a read
            // result shows which file was read.
            f.write("contents of " + name.toUtf8());
        }
        setSetting(SettingsKeys::agentAllowedFolders, QJsonArray {folder});
    }

    void makeStack() override
    {
        ChatTest::makeStack();
        agents = std::make_unique<AgentService>(&stack->store, &stack->live);
    }

    void dropStack() override
    {
        // The service was given raw pointers into the stack, so it has to go first.
        agents.reset();
        ChatTest::dropStack();
    }

    void TearDown() override
    {
        // `stack` is touched only while `agents` exists, as dropStack() clears the service before
        // the stack. Waiting after stop() lets the run finish before the base tears down what it
        // uses.
        if (agents && stack->live.isRunning()) {
            agents->stop();
            waitUntil([this] { return !stack->live.isRunning(); });
        }
        ChatTest::TearDown();
    }

    //! An agent on the dialect's target with these permissions.
    static AgentDefinition agentFor(
        Dialect dialect, const QMap<QString, ToolPermission> &permissions, qint64 maxIterations = 5)
    {
        // Provider and model come from the dialect's target, so the run speaks the wire format the
        // test has scripted.
        AgentDefinition agent;
        agent.name = u"Tester"_s;
        agent.emoji = u"\U0001F916"_s;
        agent.provider = targetFor(dialect).provider;
        agent.model = targetFor(dialect).model;
        agent.instructions = u"Work carefully."_s;
        agent.toolPermissions = permissions;
        agent.maxIterations = maxIterations;
        return agent;
    }

    bool start(const AgentDefinition &agent, const QString &text)
    {
        // The run goes into the conversation selected at this moment; call conversationFor()
        // before it.
        return agents->run(agent, text, stack->selection.id(), &webTools, mcp);
    }

    bool waitForRun() const
    {
        return waitUntil([this] { return !stack->live.isRunning(); });
    }

    //! Starts the agent in a new conversation for its provider and waits for the run's end.
    QUuid runToEnd(const AgentDefinition &agent, const QString &text)
    {
        const QUuid id = conversationFor({agent.provider, agent.model, {}, {}, 0, 0});
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // this method has to return the id.
        EXPECT_TRUE(start(agent, text));
        EXPECT_TRUE(waitForRun());
        return id;
    }

    // Once this is true the run is held until the test answers through
    // pendingApproval()->respond().
    bool waitForQuestion() const
    {
        return waitUntil([this] { return stack->live.pendingApproval().has_value(); });
    }

    // Reads the stored conversation, not the live state, and keeps the order of its messages.
    QList<ToolCallRecord> toolRecords(const QUuid &id) const
    {
        QList<ToolCallRecord> out;
        for (const ClaudeChatMessage &m : stored(id).messages) {
            if (m.role == u"tool")
                out << ToolCallRecord::fromJsonText(m.content).value();
        }
        return out;
    }

    QString listArguments() const { return args({{u"path"_s, folder}}); }
    QString readArguments(const QString &name) const
    {
        return args({{u"path"_s, folder + u'/' + name}});
    }

    std::unique_ptr<AgentService> agents;
    // Not owned, and null unless a test sets it; start() passes it to each run.
    MCPManager *mcp = nullptr;
};

//! The messages a request sent.
inline QJsonArray sentMessages(const FakeHttpServer::Request &request)
{
    return request.json().value(u"messages"_s).toArray();
}

//! The tool results a request hands back to the model, in order, as (call id, text, error).
struct SentResult {
    QString callID;
    QString text;
    // Stays false for the chat dialect, where sentResults() reads no error flag.
    bool isError = false;
    bool operator==(const SentResult &) const = default;
};

// Anthropic results are blocks inside a message's content, while chat results are messages of
// their own with the role "tool". Content that is plain text converts to an empty array, so
// ordinary Anthropic messages add nothing.
inline QList<SentResult> sentResults(Dialect dialect, const FakeHttpServer::Request &request)
{
    QList<SentResult> out;
    for (const QJsonValue &m : sentMessages(request)) {
        const QJsonObject message = m.toObject();
        if (dialect == Dialect::anthropic) {
            for (const QJsonValue &block : message.value(u"content"_s).toArray()) {
                const QJsonObject b = block.toObject();
                if (b.value(u"type"_s).toString() == u"tool_result")
                    out.append({b.value(u"tool_use_id"_s).toString(),
                        b.value(u"content"_s).toString(), b.value(u"is_error"_s).toBool()});
            }
        } else if (message.value(u"role"_s).toString() == u"tool") {
            out.append({message.value(u"tool_call_id"_s).toString(),
                message.value(u"content"_s).toString(), false});
        }
    }
    return out;
}

//! The names of the tools a request offered.
inline QStringList offeredNames(Dialect dialect, const FakeHttpServer::Request &request)
{
    // Stays empty for a request without a `tools` member.
    QStringList names;
    for (const QJsonValue &t : request.json().value(u"tools"_s).toArray()) {
        const QJsonObject tool = t.toObject();
        names << (dialect == Dialect::anthropic
                ? tool.value(u"name"_s).toString()
                : tool.value(u"function"_s).toObject().value(u"name"_s).toString());
    }
    return names;
}

inline QString systemOf(Dialect dialect, const FakeHttpServer::Request &request)
{
    if (dialect == Dialect::anthropic)
        return request.json().value(u"system"_s).toString();
    // Takes the first message without looking at its role; the request must hold at least one.
    return sentMessages(request).first().toObject().value(u"content"_s).toString();
}

inline std::string dialectCaseName(const ::testing::TestParamInfo<Dialect> &info)
{
    return dialectName(info.param);
}

inline const Dialect kAgentDialects[] = {Dialect::anthropic, Dialect::chat};

} // namespace agenttest
