#pragma once

#include <QObject>
#include <QUuid>

#include <optional>

//! The conversation the main window shows. Part of the window's view state, never stored: the
//! application shell makes one and hands it to the chat service, whose conversation operations
//! move it (a new or forked conversation is selected, a deleted selection moves on), and to the
//! views that bind to it.
class ConversationSelection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    std::optional<QUuid> id() const { return m_id; }
    //! Emits only on a real change.
    void setID(std::optional<QUuid> id);

Q_SIGNALS:
    void changed();

private:
    std::optional<QUuid> m_id;
};
