#pragma once

#include "core/CancelToken.h"
#include "models/AgentModels.h"
#include "services/chat/StreamTurnState.h"
#include "services/tools/ToolApproval.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

//! What the running turn shows while it runs, whichever kind it is (a chat turn or an agent
//! run): whether a reply streams and into which conversation, its text, the error line, the
//! tool call waiting for the user's answer and the status line. It also holds the turn's cancel
//! token: `isRunning` is the one flag that says a turn runs, and `stop()` stops whichever it is.
//!
//! The stream parsers write `state()` directly; its hooks publish each change. Setters emit only
//! on a real change. GUI thread only.
class LiveTurn : public QObject {
    Q_OBJECT

public:
    explicit LiveTurn(QObject *parent = nullptr);

    //! A turn runs from `begin` to `end`, streaming or not (between rounds, while a tool runs or
    //! waits for the user).
    bool isRunning() const { return m_token.has_value(); }
    //! Who started the running turn (the chat service or the agent service); none when no turn
    //! runs.
    const QObject *owner() const { return m_owner; }
    std::optional<CancelToken> token() const { return m_token; }
    //! Marks the turn as running in `conversationID`, stoppable through `token`.
    void begin(const QUuid &conversationID, CancelToken token, const QObject *owner);
    //! Clears everything the turn showed except the error line, which stays until the next turn
    //! starts or the user acts; a question still open is answered no.
    void end();
    //! Answers an open question with no, then cancels the running turn, which ends itself at its
    //! next check. Safe when nothing runs.
    void stop();

    bool isStreaming() const { return m_isStreaming; }
    void setStreaming(bool streaming);
    //! A turn runs or a reply streams: no other turn may start meanwhile.
    bool isBusy() const { return m_isStreaming || isRunning(); }
    //! The conversation the running turn writes into; none while nothing runs.
    std::optional<QUuid> conversationID() const { return m_conversationID; }
    void setConversationID(std::optional<QUuid> id);
    QString text() const { return m_state.streamingText; }
    void setText(const QString &text);
    QString error() const { return m_error; }
    void setError(const QString &error);
    std::optional<PendingToolApproval> pendingApproval() const { return m_pendingApproval; }
    void setPendingApproval(std::optional<PendingToolApproval> approval);
    QString status() const { return m_status; }
    void setStatus(const QString &status);

    //! The turn state the stream parsers write: text, counters, sources, a reported error.
    StreamTurnState &state() { return m_state; }
    const StreamTurnState &state() const { return m_state; }
    //! Empties the text, counters, sources, reported error and key of the state.
    void resetState();

    //! Asks the user about a tool call through `pendingApproval`; see ToolApproval::ask.
    QCoro::Task<bool> askApproval(QString toolName, QString argumentsPretty);

Q_SIGNALS:
    void runningChanged();
    void streamingChanged();
    //! `isBusy` changed.
    void busyChanged();
    void conversationIDChanged();
    void textChanged();
    void errorChanged();
    void pendingApprovalChanged();
    void statusChanged();

private:
    StreamTurnState m_state;
    std::optional<CancelToken> m_token;
    QPointer<const QObject> m_owner;
    bool m_isStreaming = false;
    bool m_busy = false;
    std::optional<QUuid> m_conversationID;
    QString m_error;
    std::optional<PendingToolApproval> m_pendingApproval;
    QString m_status;

    void busyMayChange();
};
