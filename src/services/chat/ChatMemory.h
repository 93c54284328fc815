#pragma once

#include "models/ChatModels.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

//! What a chat turn needs of the long-term memory: the block of remembered facts for its
//! system prompt, the count of facts it injected, and the extraction of new facts after a
//! reply. The memory service implements it; the chat service holds it weakly.
class ChatMemory : public QObject {
    Q_OBJECT
    Q_PROPERTY(int lastInjectedCount READ lastInjectedCount WRITE setLastInjectedCount NOTIFY
            lastInjectedCountChanged)
public:
    using QObject::QObject;

    //! The remembered facts that best match `text` (the last user message), at most `limit`,
    //! as a block that begins with its own line break; empty when nothing is to be injected.
    //! Sets `lastInjectedCount`.
    virtual QString contextBlock(const QString &text, std::optional<QUuid> folderID, int limit) = 0;

    //! Looks for new facts in `conversation` as stored after a reply, later and in a task of
    //! its own (it may ask the conversation's model). Returns at once.
    virtual void autoExtract(const ChatConversation &conversation) = 0;

    //! How many facts the last request carried.
    int lastInjectedCount() const { return m_lastInjectedCount; }
    void setLastInjectedCount(int count)
    {
        if (count == m_lastInjectedCount)
            return;
        m_lastInjectedCount = count;
        Q_EMIT lastInjectedCountChanged();
    }

Q_SIGNALS:
    void lastInjectedCountChanged();

private:
    int m_lastInjectedCount = 0;
};
