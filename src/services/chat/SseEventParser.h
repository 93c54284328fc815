#pragma once

#include "services/chat/StreamRoundResult.h"
#include "services/chat/StreamTurnState.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

//! The event-stream frame the three reply dialects share. Only lines that begin with "data: "
//! count; the rest of such a line must parse as one JSON object, anything else is skipped. Each
//! event is handled as soon as its line is fed, so every text piece reaches the turn state at
//! once. There is no network and no cancellation here: the caller tests cancellation before each
//! line, stops feeding, and calls `finish()` with what was gathered.
class SseEventParser {
public:
    explicit SseEventParser(StreamTurnState &state)
        : m_state(state)
    {
    }
    virtual ~SseEventParser() = default;
    SseEventParser(const SseEventParser &) = delete;
    SseEventParser &operator=(const SseEventParser &) = delete;

    //! Handles one line, without its terminator. Returns false once the dialect's end of stream
    //! has been seen; lines fed after that are ignored.
    bool feed(const QString &line);
    bool isStopped() const { return m_stopped; }

    //! Ends the round (the stream ended, stopped, or the turn was cancelled) and applies the
    //! dialect's end rules. The rules run once; later calls give the same result.
    StreamRoundResult finish();

protected:
    virtual void handleEvent(const QJsonObject &event) = 0;
    //! A payload that ends the stream as it stands (not JSON); none unless a dialect has one.
    virtual bool isEndMarker(QStringView payload) const;
    virtual StreamRoundResult finishRound() = 0;
    void stopReading() { m_stopped = true; }

    StreamTurnState &m_state;

private:
    bool m_stopped = false;
    std::optional<StreamRoundResult> m_result;
};

//! Field reads of stream events: a value of the wrong type counts as missing.
namespace StreamJson {

std::optional<QString> string(const QJsonValue &value);
//! A whole number (never a Boolean); 12.0 counts, 12.5 does not.
std::optional<qint64> integer(const QJsonValue &value);
//! A new call id for a stream that gave none: upper-case hyphenated UUID text.
QString newCallId();

} // namespace StreamJson
