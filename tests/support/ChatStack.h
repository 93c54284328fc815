#pragma once

#include "core/Clock.h"
#include "services/AIChatService.h"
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
};

} // namespace testsupport
