#pragma once

// A chat service talking to a scripted provider on 127.0.0.1 (through TAVRINE_API_BASE), with
// replies written in each of the three streaming dialects.

#include "TestSupport.h"

#include "FakeWebTools.h"

#include "ChatStack.h"
#include "StoreFiles.h"
#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/keys/KeyStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace chattest {

using testsupport::FakeHttpServer;
using testsupport::ManualClock;
using testsupport::waitUntil;

//! The tool runtime's web-search stand-in as the chat service links it: a QObject.
class WebToolsObject : public QObject, public FakeWebTools { };

inline QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(compact(object));
}

inline void setSetting(const SettingKey &key, const QJsonValue &value)
{
    UserDefaults::standard().setValue(key, value);
}

enum class Dialect { anthropic, chat, responses };

inline const char *dialectName(Dialect d)
{
    switch (d) {
    case Dialect::anthropic:
        return "Anthropic";
    case Dialect::chat:
        return "ChatCompletions";
    case Dialect::responses:
        return "Responses";
    }
    return "?";
}

//! A provider and model that speak the dialect, with the model's prices.
struct Target {
    QString provider;
    QString model;
    QString name;
    QString path;
    double inputPrice;
    double outputPrice;
};

inline Target targetFor(Dialect d)
{
    switch (d) {
    case Dialect::anthropic:
        return {u"anthropic"_s, u"claude-sonnet-5"_s, u"Anthropic"_s, u"/v1/messages"_s, 3, 15};
    case Dialect::chat:
        return {u"openai"_s, u"gpt-4o"_s, u"OpenAI"_s, u"/v1/chat/completions"_s, 2.5, 10};
    case Dialect::responses:
        return {u"openai"_s, u"gpt-5.6-luna"_s, u"OpenAI"_s, u"/v1/responses"_s, 1, 6};
    }
    return {};
}

struct ToolCallScript {
    QString id;
    QString name;
    QString argumentsJSON;
};

struct Usage {
    qint64 input = 0;
    qint64 output = 0;
};

//! The event payloads of one streamed reply: text pieces, then tool calls, then usage (none
//! when `usage` is empty). Responses replies carry no tools.
QList<QByteArray> replyEvents(Dialect dialect, const QStringList &textPieces,
    const QList<ToolCallScript> &calls = {}, std::optional<Usage> usage = Usage {1000, 500});

inline FakeHttpServer::Response reply(Dialect dialect, const QString &text,
    const QList<ToolCallScript> &calls = {}, std::optional<Usage> usage = Usage {1000, 500})
{
    return FakeHttpServer::Response::sse(replyEvents(dialect, {text}, calls, usage));
}

class ChatTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override
    {
        tempEnv.env().set("TAVRINE_API_BASE", server.base());
        // Titles have their own tests; elsewhere they would take scripted replies.
        setSetting(SettingsKeys::autoGenerateTitle, false);
        makeStack();
    }

    //! The stack and what a fixture builds over it.
    virtual void makeStack() { stack = std::make_unique<testsupport::ChatStack>(clock); }
    virtual void dropStack() { stack.reset(); }

    void TearDown() override
    {
        if (stack && stack->live.isStreaming()) {
            stack->service.stopStreaming();
            waitForTurn();
        }
        dropStack();
    }

    static void giveKey(const QString &providerID)
    {
        ASSERT_TRUE(
            KeyStore::setKey(u"sk-test-"_s + providerID, KeyStore::providerKeyID(providerID)));
    }

    //! A selected conversation for the target, its provider's key stored.
    QUuid conversationFor(const Target &target)
    {
        giveKey(target.provider);
        stack->service.refreshKeyStatus();
        return stack->newConversation(target.provider, target.model).id;
    }

    //! `conversation` shown, as an earlier run stored it: written to the store's files beside
    //! what is stored so far, and the stack made again over them. Before anything is tied to
    //! the stack but what makeStack builds.
    QUuid showStored(const ChatConversation &conversation)
    {
        stack->store.flush();
        QList<ChatConversation> all = testsupport::storedConversations();
        all.prepend(conversation);
        const QList<ChatFolder> folders = testsupport::storedFolders();
        dropStack();
        testsupport::seedStoreFiles(all, folders);
        makeStack();
        stack->selection.setID(conversation.id);
        stack->service.refreshKeyStatus();
        return conversation.id;
    }

    //! A conversation for the target holding `messages`, stored and shown, its provider's key
    //! stored.
    QUuid storedConversationFor(const Target &target, const QList<ClaudeChatMessage> &messages)
    {
        giveKey(target.provider);
        ChatConversation c;
        c.title = u"New Chat"_s;
        c.provider = target.provider;
        c.model = target.model;
        c.createdAt = clock.timestamp();
        c.updatedAt = clock.timestamp();
        c.messages = messages;
        return showStored(c);
    }

    bool waitForTurn() const
    {
        return waitUntil([this] { return !stack->live.isStreaming(); });
    }

    //! Sends and waits until the turn has ended.
    void sendAndWait(const QString &text)
    {
        stack->service.send(text);
        ASSERT_TRUE(waitForTurn());
    }

    ChatConversation stored(const QUuid &id) const { return stack->store.conversation(id).value(); }

    QStringList roles(const QUuid &id) const
    {
        QStringList out;
        for (const ClaudeChatMessage &m : stored(id).messages)
            out << m.role;
        return out;
    }

    QStringList contents(const QUuid &id) const
    {
        QStringList out;
        for (const ClaudeChatMessage &m : stored(id).messages)
            out << m.content;
        return out;
    }

    //! Chat tools on, with these permissions, and a granted folder holding two files.
    void enableTools(const QJsonObject &permissions)
    {
        setSetting(SettingsKeys::chatToolsEnabled, true);
        setSetting(SettingsKeys::chatToolPermissions, permissions);
        folder = tempEnv.home() + u"/granted"_s;
        QDir().mkpath(folder);
        for (const QString &name : {u"alpha.txt"_s, u"beta.txt"_s}) {
            QFile f(folder + u'/' + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("contents of " + name.toUtf8());
        }
        setSetting(SettingsKeys::agentAllowedFolders, QJsonArray {folder});
        stack->webTools = ChatTurnLinks::weakly(&webTools);
        stack->link();
    }

    QString listArguments() const { return jsonText({{u"path"_s, folder}}); }

    FakeHttpServer server;
    ManualClock clock;
    std::unique_ptr<testsupport::ChatStack> stack;
    WebToolsObject webTools;
    QString folder;
};

} // namespace chattest
