#pragma once

#include "core/ServiceError.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

//! The turn state a streamed round writes: the reply text shown while it streams, the error the
//! stream reported, the token counters and the sources. The chat service owns one for the running
//! turn and publishes it through the hooks; the stream parsers know only this.
struct StreamTurnState {
    //! A turn collects at most this many distinct sources, the first ones found.
    static constexpr qsizetype kMaxSources = 12;

    QString streamingText;
    qint64 streamInputTokens = 0;
    qint64 streamOutputTokens = 0;
    //! An error the stream itself reported (an error event, a refusal).
    std::optional<ServiceError> error;
    QStringList streamSources;
    //! The key the turn's requests carry. An error text from the provider may echo it:
    //! `reportError` blots it out.
    QString secret;
    //! When set, a reported count replaces the counter instead of adding to it: the agent's
    //! client keeps the last count a step's stream reported.
    bool usageReplaces = false;

    //! Runs after every append with the piece just added, so a reader can follow the text
    //! piece by piece instead of copying all of it each time.
    std::function<void(QStringView piece)> textAppended;
    //! Runs after `error` was set.
    std::function<void()> errorReported;

    void appendText(QStringView piece);
    //! Sets `error` to the provider's `message`, without `secret`.
    void reportError(const QString &message);
    //! Starts a streamed round: what its reports add from now on is this round's share of the
    //! counters.
    void beginRound();
    //! Counters saturate instead of overflowing on absurd counts from a provider.
    //! With `usageReplaces`, the count is taken as it stands.
    void addInputTokens(qint64 count);
    void addOutputTokens(qint64 count);
    //! A report of the round's whole count so far: it takes the place of what the round has
    //! added before, and the counts of the turn's earlier rounds stay.
    void replaceRoundInputTokens(qint64 count);
    void replaceRoundOutputTokens(qint64 count);
    //! A report of the whole reply's count: it takes the place of the counter, and is the
    //! round's share.
    void replaceInputTokens(qint64 count);
    void replaceOutputTokens(qint64 count);
    //! What the round begun last has added to the counters.
    qint64 roundInputTokens() const { return m_roundInputTokens; }
    qint64 roundOutputTokens() const { return m_roundOutputTokens; }
    //! Adds each URL text in order unless it is already listed or the list is full.
    void addSources(const QStringList &urls);

private:
    void add(qint64 &counter, qint64 &roundShare, qint64 count) const;
    void replace(qint64 &counter, qint64 &roundShare, qint64 count) const;

    qint64 m_roundInputTokens = 0;
    qint64 m_roundOutputTokens = 0;
};
