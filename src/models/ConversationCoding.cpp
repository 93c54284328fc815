#include "models/ConversationCoding.h"

#include "models/ConversationFields.h"

#include <cstring>

std::optional<QList<ChatConversation>> decodeConversations(QByteArrayView json,
                                                           const Clock &clock)
{
    // Parsed in place in a private copy: strings are unescaped where they lie instead of
    // being copied again. The iterative parser keeps a deeply nested file from exhausting the
    // stack; full precision keeps every date bit for bit.
    // A NUL byte would end the in-place parse early and hide whatever follows it.
    if (!json.isEmpty() && std::memchr(json.data(), 0, size_t(json.size())))
        return std::nullopt;
    QByteArray buffer(json.data(), json.size());
    rapidjson::Document doc;
    constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag
        | rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;
    doc.ParseInsitu<kFlags>(buffer.data());
    if (doc.HasParseError() || !doc.IsArray())
        return std::nullopt;

    QList<ChatConversation> out;
    out.reserve(doc.Size());
    for (const rapidjson::Value &item : doc.GetArray()) {
        if (!item.IsObject())
            return std::nullopt;
        RapidFieldReader r(item);
        std::optional<ChatConversation> c = readConversation(r, clock);
        if (!c)
            return std::nullopt;
        out.append(std::move(*c));
    }
    return out;
}

std::optional<QByteArray> encodeConversations(const QList<ChatConversation> &conversations)
{
    rapidjson::StringBuffer buffer;
    RapidFieldWriter::Writer writer(buffer);
    RapidFieldWriter fields(writer);
    writer.StartArray();
    for (const ChatConversation &c : conversations) {
        writer.StartObject();
        writeConversation(fields, c);
        writer.EndObject();
        if (!fields.ok())
            return std::nullopt;
    }
    writer.EndArray();
    return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
}
