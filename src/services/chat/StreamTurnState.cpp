#include "services/chat/StreamTurnState.h"

#include <QtNumeric>

namespace {

void saturatingAdd(qint64 &counter, qint64 count)
{
    if (qAddOverflow(counter, count, &counter))
        counter = count > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace

void StreamTurnState::appendText(QStringView piece)
{
    if (piece.isEmpty())
        return;
    streamingText.append(piece);
    if (textAppended)
        textAppended(piece);
}

void StreamTurnState::setLastError(const QString &message)
{
    lastError = message;
    if (lastErrorChanged)
        lastErrorChanged();
}

void StreamTurnState::addInputTokens(qint64 count)
{
    if (usageReplaces)
        streamInputTokens = count;
    else
        saturatingAdd(streamInputTokens, count);
}

void StreamTurnState::addOutputTokens(qint64 count)
{
    if (usageReplaces)
        streamOutputTokens = count;
    else
        saturatingAdd(streamOutputTokens, count);
}

void StreamTurnState::addSources(const QStringList &urls)
{
    for (const QString &url : urls) {
        if (streamSources.size() >= kMaxSources)
            return;
        if (!streamSources.contains(url))
            streamSources.append(url);
    }
}
