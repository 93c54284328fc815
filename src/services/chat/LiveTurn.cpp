/*
 * Stores what a turn shows and signals changes to it. Writes that go straight to the turn state
 * bypass the setters, so the hooks installed in the constructor signal for them. Busy is derived
 * from streaming and running and checked again when either signals, so those fields have to change
 * before their signals go out.
 */
#include "services/chat/LiveTurn.h"

LiveTurn::LiveTurn(QObject *parent)
    : QObject(parent)
{
    m_state.textAppended = [this](QStringView) { Q_EMIT textChanged(); };
    // The hook dereferences the error, so it must be stored before the hook is called.
    m_state.errorReported = [this] { setError(m_state.error->text); };
    connect(this, &LiveTurn::streamingChanged, this, &LiveTurn::busyMayChange);
    connect(this, &LiveTurn::runningChanged, this, &LiveTurn::busyMayChange);
}

void LiveTurn::busyMayChange()
{
    // m_busy is the value last announced: when streaming stops while the turn still runs, nothing
    // is emitted.
    if (isBusy() == m_busy)
        return;
    m_busy = isBusy();
    Q_EMIT busyChanged();
}

void LiveTurn::begin(const QUuid &conversationID, CancelToken token, const QObject *owner)
{
    m_owner = owner;
    setConversationID(conversationID);
    // Read before the token is replaced, so beginning during a running turn swaps the token
    // without another runningChanged.
    const bool was = isRunning();
    m_token = std::move(token);
    if (!was)
        Q_EMIT runningChanged();
}

void LiveTurn::end()
{
    // The answer must go out before the next step drops the approval.
    if (m_pendingApproval)
        m_pendingApproval->respond(false);
    setPendingApproval(std::nullopt);
    setStatus({});
    resetState();
    setStreaming(false);
    setConversationID(std::nullopt);
    // The token goes last: isBusy() stays true until the rest is cleared, and busyChanged then
    // comes once.
    const bool was = isRunning();
    m_token.reset();
    m_owner = nullptr;
    if (was)
        Q_EMIT runningChanged();
}

void LiveTurn::stop()
{
    if (m_pendingApproval)
        m_pendingApproval->respond(false);
    setPendingApproval(std::nullopt);
    // The token is kept, so the turn still counts as running until end().
    if (m_token)
        m_token->cancel();
}

void LiveTurn::setStreaming(bool streaming)
{
    if (m_isStreaming == streaming)
        return;
    m_isStreaming = streaming;
    Q_EMIT streamingChanged();
}

void LiveTurn::setConversationID(std::optional<QUuid> id)
{
    if (m_conversationID == id)
        return;
    m_conversationID = id;
    Q_EMIT conversationIDChanged();
}

void LiveTurn::setText(const QString &text)
{
    if (m_state.streamingText == text)
        return;
    m_state.streamingText = text;
    Q_EMIT textChanged();
}

void LiveTurn::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void LiveTurn::setPendingApproval(std::optional<PendingToolApproval> approval)
{
    // Approvals are compared by id alone; one with the same id is stored without a signal.
    const bool same = approval.has_value() == m_pendingApproval.has_value()
        && (!approval || approval->id == m_pendingApproval->id);
    m_pendingApproval = std::move(approval);
    if (!same)
        Q_EMIT pendingApprovalChanged();
}

void LiveTurn::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void LiveTurn::resetState()
{
    setText({});
    m_state.streamInputTokens = 0;
    m_state.streamOutputTokens = 0;
    m_state.streamSources.clear();
    // Clears only the state's error; the displayed m_error stays.
    m_state.error.reset();
    m_state.secret.clear();
    // A turn's unfinished round counts only what it added itself.
    m_state.beginRound();
}

QCoro::Task<bool> LiveTurn::askApproval(QString toolName, QString argumentsPretty)
{
    // Publishing through setPendingApproval lets stop() and end() answer the open question.
    return ToolApproval::ask(std::move(toolName), std::move(argumentsPretty),
        ToolApproval::publisherFor(
            this, &LiveTurn::setPendingApproval, &LiveTurn::pendingApproval));
}
