#include "services/chat/SseEventParser.h"

#include "core/JsonUtil.h"

#include <QJsonDocument>
#include <QUuid>


using namespace Qt::StringLiterals;

bool SseEventParser::feed(const QString &line)
{
    if (m_stopped)
        return false;
    static constexpr QLatin1StringView kPrefix = "data: "_L1;
    if (!line.startsWith(kPrefix))
        return true;
    const QStringView payload = QStringView(line).sliced(kPrefix.size());
    if (isEndMarker(payload)) {
        stopReading();
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8());
    if (doc.isObject())
        handleEvent(doc.object());
    return !m_stopped;
}

StreamRoundResult SseEventParser::finish()
{
    if (!m_result)
        m_result = finishRound();
    return *m_result;
}

bool SseEventParser::isEndMarker(QStringView) const
{
    return false;
}

namespace StreamJson {

std::optional<QString> string(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Exact for integers beyond 2^53 too: an integral value gives the same result whatever the
    // fallback, anything else gives the fallback.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

QString newCallId()
{
    return JsonUtil::uuidText(QUuid::createUuid());
}

} // namespace StreamJson
