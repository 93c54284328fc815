/*
 * Keeps each token counter next to the share the current round added to it, so a later report can
 * correct that round without touching earlier ones. `beginRound` must come before a round's
 * reports, or they are charged to the previous round. Text and errors are written first and
 * announced through the hooks after.
 */
#include "services/chat/StreamTurnState.h"

#include "core/Saturating.h"

void StreamTurnState::appendText(QStringView piece)
{
    if (piece.isEmpty())
        return;
    streamingText.append(piece);
    if (textAppended)
        textAppended(piece);
}

void StreamTurnState::reportError(const QString &message)
{
    error = ServiceError::api(message, secret);
    if (errorReported)
        errorReported();
}

void StreamTurnState::beginRound()
{
    m_roundInputTokens = 0;
    m_roundOutputTokens = 0;
}

void StreamTurnState::add(qint64 &counter, qint64 &roundShare, qint64 count) const
{
    if (usageReplaces) {
        counter = count;
        roundShare = count;
        return;
    }
    counter = Saturating::add(counter, count);
    roundShare = Saturating::add(roundShare, count);
}

void StreamTurnState::replace(qint64 &counter, qint64 &roundShare, qint64 count) const
{
    if (usageReplaces) {
        counter = count;
    } else {
        // Takes out what the round added so far, then adds its new total: counter 150 with share
        // 50 and count 70 gives 170, share 70.
        counter = Saturating::add(Saturating::subtract(counter, roundShare), count);
    }
    roundShare = count;
}

void StreamTurnState::addInputTokens(qint64 count)
{
    add(streamInputTokens, m_roundInputTokens, count);
}

void StreamTurnState::addOutputTokens(qint64 count)
{
    add(streamOutputTokens, m_roundOutputTokens, count);
}

void StreamTurnState::replaceRoundInputTokens(qint64 count)
{
    replace(streamInputTokens, m_roundInputTokens, count);
}

void StreamTurnState::replaceRoundOutputTokens(qint64 count)
{
    replace(streamOutputTokens, m_roundOutputTokens, count);
}

void StreamTurnState::replaceInputTokens(qint64 count)
{
    streamInputTokens = count;
    m_roundInputTokens = count;
}

void StreamTurnState::replaceOutputTokens(qint64 count)
{
    streamOutputTokens = count;
    m_roundOutputTokens = count;
}

void StreamTurnState::addSources(const QStringList &urls)
{
    for (const QString &url : urls) {
        // Checked before each URL, as one call may fill the list midway.
        if (streamSources.size() >= kMaxSources)
            return;
        if (!streamSources.contains(url))
            streamSources.append(url);
    }
}
