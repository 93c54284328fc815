#include "services/chat/SseEventParser.h"

#include "core/JsonUtil.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

using Encoding = StreamJsonEncoding;
using Allocator = rapidjson::MemoryPoolAllocator<>;
using Document = rapidjson::GenericDocument<Encoding, Allocator, Allocator>;

// Iterative: a hostile line of nested brackets cannot exhaust the stack.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;

} // namespace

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

    // Events are small: both pools start in buffers on the stack, so most lines parse without
    // a heap allocation; a larger event spills into pool chunks freed with the pools.
    alignas(std::max_align_t) char valueBuffer[4096];
    alignas(std::max_align_t) char parseBuffer[1024];
    Allocator valueAllocator(valueBuffer, sizeof valueBuffer);
    Allocator parseAllocator(parseBuffer, sizeof parseBuffer);
    Document doc(&valueAllocator, sizeof parseBuffer, &parseAllocator);
    // utf16() ends in a NUL, which the string stream reads as the end; a NUL inside the line
    // also stops the parser, hence the check that it read everything.
    rapidjson::GenericStringStream<Encoding> in(
        reinterpret_cast<const char16_t *>(line.utf16()) + kPrefix.size());
    doc.ParseStream<kParseFlags, Encoding>(in);
    if (doc.HasParseError() || in.Tell() != size_t(payload.size()) || !doc.IsObject())
        return true;
    handleEvent(doc);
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

const StreamJsonValue *member(const StreamJsonValue *object, const char16_t *key)
{
    if (!object || !object->IsObject())
        return nullptr;
    const auto it = object->FindMember(key);
    return it == object->MemberEnd() ? nullptr : &it->value;
}

const StreamJsonValue *object(const StreamJsonValue *value)
{
    return value && value->IsObject() ? value : nullptr;
}

const StreamJsonValue *array(const StreamJsonValue *value)
{
    return value && value->IsArray() ? value : nullptr;
}

std::optional<QStringView> string(const StreamJsonValue *value)
{
    if (!value || !value->IsString())
        return std::nullopt;
    return QStringView(value->GetString(), qsizetype(value->GetStringLength()));
}

std::optional<qint64> integer(const StreamJsonValue *value)
{
    if (!value || !value->IsNumber())
        return std::nullopt;
    if (value->IsInt64())
        return value->GetInt64();
    if (!value->IsDouble())
        return std::nullopt; // an unsigned value beyond the signed range
    return JsonUtil::wholeNumber(value->GetDouble());
}

std::optional<qint64> count(const StreamJsonValue *value)
{
    if (!value || !value->IsNumber())
        return std::nullopt;
    if (value->IsInt64())
        return std::max<qint64>(value->GetInt64(), 0);
    if (value->IsUint64())
        return std::numeric_limits<qint64>::max();
    const double d = value->GetDouble();
    if (std::trunc(d) != d)
        return std::nullopt;
    return JsonUtil::wholeNumber(d).value_or(d < 0 ? 0 : std::numeric_limits<qint64>::max());
}

QString newCallId()
{
    return JsonUtil::uuidText(QUuid::createUuid());
}

} // namespace StreamJson
