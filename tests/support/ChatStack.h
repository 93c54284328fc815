#pragma once

#include "core/Clock.h"
#include "services/AIChatService.h"
#include "services/ChatTurnPolicy.h"
#include "services/chat/LiveTurn.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/state/AppServices.h"

#include <optional>

namespace testsupport {

//! The conversation store (loaded from the data folder of the test's environment), the main
//! window's selection, the live turn and the chat service over them, made and dropped in the
//! application's order. The store's first conversation is shown, as at the application's start,
//! unless `firstShown` is false: then nothing is, from before the chat service looks.
struct ChatStack {
    explicit ChatStack(const Clock &clock = Clock::system(), bool firstShown = true)
        : store(clock)
        , selection(&store)
        , start(selection, firstShown)
        , service(store, selection, live)
    {
        QObject::connect(&store, &ConversationStore::saveFailed, &live, &LiveTurn::setError);
        link();
    }

    //! Gives the chat service the links below as the application does, with its steps after an
    //! answer (the title's always).
    void link()
    {
        ChatTurnLinks links;
        links.memory = memory;
        links.mcp = mcp;
        links.webTools = webTools;
        if (artifacts)
            links.afterAnswer.append(ChatTurnLinks::captureArtifacts(artifacts));
        if (memory)
            links.afterAnswer.append(ChatTurnLinks::extractMemory(memory));
        links.afterAnswer.append(ChatTurnLinks::generateTitle(&service));
        service.setLinks(std::move(links));
    }

    //! A new conversation, shown, as the New Chat commands make it.
    ChatConversation newConversation(const std::optional<QString> &providerID = std::nullopt,
        const std::optional<QString> &modelID = std::nullopt,
        const std::optional<QUuid> &folderID = std::nullopt)
    {
        ChatConversation c = store.newConversation(providerID, modelID, folderID);
        selection.setID(c.id);
        return c;
    }

    //! The fork of a message, shown, as the message's Fork button makes it.
    std::optional<ChatConversation> forkConversation(
        const QUuid &conversationID, const QUuid &messageID)
    {
        std::optional<ChatConversation> fork = store.forkConversation(conversationID, messageID);
        if (fork)
            selection.setID(fork->id);
        return fork;
    }

    //! The records and the chat service as the application hands them to the views.
    AppServices services()
    {
        AppServices s;
        s.store = &store;
        s.selection = &selection;
        s.live = &live;
        s.chat = &service;
        return s;
    }

    ConversationStore store;
    ConversationSelection selection;
    struct Start {
        Start(ConversationSelection &selection, bool firstShown)
        {
            if (!firstShown)
                selection.setID(std::nullopt);
        }
    } start;
    LiveTurn live;
    AIChatService service;
    // What `link` gives; none at first.
    QPointer<ChatMemory> memory;
    QPointer<ChatArtifacts> artifacts;
    QPointer<MCPManager> mcp;
    std::function<WebTools *()> webTools;
};

} // namespace testsupport
