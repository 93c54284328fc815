#pragma once

#include "models/ChatModels.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

class ConversationStore;

//! The conversation the main window shows. Part of the window's view state, never stored: the
//! application shell owns it beside the store (it outlives a window) and the views bind to it.
//! It starts on the store's first conversation and follows the store: when the shown
//! conversation is removed it moves to the first one left in storage order.
class ConversationSelection : public QObject {
    Q_OBJECT
public:
    explicit ConversationSelection(ConversationStore *store, QObject *parent = nullptr);

    std::optional<QUuid> id() const { return m_id; }
    //! Emits only on a real change.
    void setID(std::optional<QUuid> id);
    //! A copy of the shown conversation; none when nothing is shown or it is gone.
    std::optional<ChatConversation> conversation() const;

Q_SIGNALS:
    void changed();

private:
    void followStore();

    QPointer<ConversationStore> m_store;
    std::optional<QUuid> m_id;
};
