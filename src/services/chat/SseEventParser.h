#pragma once

#include "core/WholeCodePoints.h"
#include "services/chat/StreamRoundResult.h"
#include "services/chat/StreamTurnState.h"

#include <QString>
#include <QStringView>

#include <rapidjson/document.h>

#include <optional>

//! UTF-16 in which an escaped lone surrogate ("\udc00") reads as U+FFFD.
struct StreamJsonEncoding : WholeCodePoints<rapidjson::UTF16<char16_t>> { };

//! One parsed event. Values are read straight from the line's UTF-16 text, so a text piece goes
//! from the line into the turn's text without a conversion in between.
using StreamJsonValue = rapidjson::GenericValue<StreamJsonEncoding>;

//! The event-stream frame the three reply dialects share. Only lines that begin with "data: "
//! count; the rest of such a line must parse as one JSON object, anything else is skipped. Each
//! event is handled as soon as its line is fed, so every text piece reaches the turn state at
//! once. There is no network and no cancellation here: the caller tests cancellation before each
//! line, stops feeding, and calls `finish()` with what was gathered.
class SseEventParser {
public:
    //! One parser reads one round.
    explicit SseEventParser(StreamTurnState &state)
        : m_state(state)
    {
        m_state.beginRound();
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
    virtual void handleEvent(const StreamJsonValue &event) = 0;
    //! A payload that ends the stream as it stands (not JSON); none unless a dialect has one.
    virtual bool isEndMarker(QStringView payload) const;
    virtual StreamRoundResult finishRound() = 0;
    void stopReading() { m_stopped = true; }

    StreamTurnState &m_state;

private:
    bool m_stopped = false;
    std::optional<StreamRoundResult> m_result;
};

//! Field reads of stream events: a missing value and one of the wrong type are the same thing,
//! so reads chain without checks in between (`string(member(member(&e, u"a"), u"b"))`).
namespace StreamJson {

//! The member `key` of `object`; null when `object` is null, not an object, or has no such key.
const StreamJsonValue *member(const StreamJsonValue *object, const char16_t *key);
//! `value` when it is an object or a list, else null.
const StreamJsonValue *object(const StreamJsonValue *value);
const StreamJsonValue *array(const StreamJsonValue *value);
//! A view into the event: valid while the event is being handled.
std::optional<QStringView> string(const StreamJsonValue *value);
//! A whole number that fits 64 bits (never a Boolean); 12.0 counts, 12.5 does not.
std::optional<qint64> integer(const StreamJsonValue *value);
//! A token count a provider reported: a whole number, put into [0, 2^63 - 1] (a negative one
//! is none, one past 64 bits the largest), so that no absurd report is lost or wraps around.
std::optional<qint64> count(const StreamJsonValue *value);
//! A new call id for a stream that gave none: upper-case hyphenated UUID text.
QString newCallId();

} // namespace StreamJson
