#pragma once

// The main window's content over real services in a private environment, with a speech service
// over stand-ins, so the send path, the chat pane and the sheets can be driven offscreen.

#include "TestSupport.h"

#include "../speech/SpeechFakes.h"

#include "ChatStack.h"
#include "app/ChatViewWiring.h"
#include "services/keys/KeyStore.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/libraries/PromptLibrary.h"
#include "theme/ThemeManager.h"
#include "views/main/ChatView.h"
#include "views/main/SendPath.h"
#include "views/state/AppServices.h"
#include "views/state/ChatViewState.h"

#include <memory>

namespace shelltest {

class ShellTest : public testsupport::TempEnvTest {
public:
    void SetUp() override
    {
        chat = std::make_unique<testsupport::ChatStack>();
        theme = std::make_unique<ThemeManager>(
            [] { return std::optional(ColorScheme::light); }, nullptr);
        prompts = std::make_unique<PromptLibrary>();
        occupations = std::make_unique<OccupationLibrary>();
    }

    AppServices services() const
    {
        AppServices s = chat->services();
        s.themeManager = theme.get();
        s.prompts = prompts.get();
        s.occupations = occupations.get();
        s.speech = speech.service.get();
        return s;
    }

    //! The window content, built on first use.
    ChatView &view()
    {
        if (!m_view) {
            m_view.reset(ChatViewWiring::build(services()));
            m_view->resize(1060, 760);
        }
        return *m_view;
    }
    ChatViewState &state() { return *view().state(); }

    //! Stores a key through the chat service, which then knows the provider has one.
    void storeKey(const QString &providerID, const QString &key = QStringLiteral("sk-test"))
    {
        (void)chat->service.saveAPIKey(key, providerID);
        ASSERT_EQ(chat->service.hasKey(providerID), !key.isEmpty())
            << chat->live.error().toStdString();
    }

    //! A conversation with `provider`, selected.
    QUuid addConversation(
        const QString &title, const QString &provider = QStringLiteral("anthropic"))
    {
        const ChatConversation c = chat->newConversation(provider);
        chat->store.renameConversation(c.id, title);
        return c.id;
    }

    //! Binds the conversation to the agent with this id, keeping its provider and model.
    void bindAgent(const QUuid &conversationID, const QUuid &agentID)
    {
        const ChatConversation c = *chat->store.conversation(conversationID);
        AgentDefinition agent;
        agent.id = agentID;
        agent.provider = c.provider;
        agent.model = c.model;
        chat->store.assignAgent(conversationID, agent);
    }

    void TearDown() override
    {
        m_view.reset();
        chat.reset();
    }

    std::unique_ptr<testsupport::ChatStack> chat;
    std::unique_ptr<ThemeManager> theme;
    std::unique_ptr<PromptLibrary> prompts;
    std::unique_ptr<OccupationLibrary> occupations;
    speechtest::FakeSpeech speech;

private:
    std::unique_ptr<ChatView> m_view;
};

} // namespace shelltest
