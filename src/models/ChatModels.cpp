/*
 * Reads and writes the chat records as Qt JSON objects in two ways. Messages and conversations go
 * through the shared readMessage, readConversation and their writing counterparts, with a Qt
 * reader or writer plugged in. Folders, prompt templates and occupations name their keys here, and
 * their fromJson gives nothing unless the reader is still ok() at the end.
 */
#include "models/ChatModels.h"

#include "models/ConversationFields.h"

using namespace Qt::StringLiterals;

std::optional<ClaudeChatMessage> ClaudeChatMessage::fromJson(
    const QJsonObject &object, const Clock &clock)
{
    QtFieldReader r(object);
    // The clock is passed as a callable, so the time can be taken when a message turns out to lack
    // a timestamp.
    return readMessage(r, [&clock] { return clock.timestamp(); });
}

QJsonObject ClaudeChatMessage::toJson() const
{
    QtFieldWriter w;
    writeMessage(w, *this);
    return w.object();
}

std::optional<ChatConversation> ChatConversation::fromJson(
    const QJsonObject &object, const Clock &clock)
{
    QtFieldReader r(object);
    // The store's RapidJSON reading calls this same function with another reader, so a key changed
    // there changes both paths.
    return readConversation(r, [&clock] { return clock.timestamp(); });
}

QJsonObject ChatConversation::toJson() const
{
    QtFieldWriter w;
    writeConversation(w, *this);
    return w.object();
}

std::optional<ChatFolder> ChatFolder::fromJson(const QJsonObject &object)
{
    JsonReader r(object);
    ChatFolder f(blankRecord);
    f.id = r.uuid(u"id");
    f.name = r.string(u"name");
    f.parentID = r.optUuid(u"parentID");
    f.createdAt = r.date(u"createdAt");
    if (!r.ok())
        return std::nullopt;
    return f;
}

QJsonObject ChatFolder::toJson() const
{
    QJsonObject o {
        {u"id"_s, JsonUtil::uuidText(id)},
        {u"name"_s, name},
        {u"createdAt"_s, JsonUtil::dateValue(createdAt)},
    };
    // A folder without a parent gets no key at all, which optUuid reads back as unset.
    if (parentID)
        o.insert(u"parentID"_s, JsonUtil::uuidText(*parentID));
    return o;
}

std::optional<PromptTemplate> PromptTemplate::fromJson(
    const QJsonObject &object, const Clock &clock)
{
    JsonReader r(object);
    PromptTemplate t(blankRecord);
    t.id = r.uuid(u"id");
    t.name = r.string(u"name");
    t.content = r.string(u"content");
    // The record's own emoji and category serve as fallbacks, so a template lacking these keys
    // still loads.
    t.emoji = r.string(u"emoji", t.emoji);
    t.category = r.string(u"category", t.category);
    const std::optional<Timestamp> createdAt = r.optDate(u"createdAt");
    // Only a template without a date takes the current time. toJson then writes that date, so it
    // stays the same on later loads.
    t.createdAt = createdAt ? *createdAt : clock.timestamp();
    if (!r.ok())
        return std::nullopt;
    return t;
}

QJsonObject PromptTemplate::toJson() const
{
    return {
        {u"id"_s, JsonUtil::uuidText(id)},
        {u"name"_s, name},
        {u"content"_s, content},
        {u"emoji"_s, emoji},
        {u"category"_s, category},
        {u"createdAt"_s, JsonUtil::dateValue(createdAt)},
    };
}

std::optional<AIOccupation> AIOccupation::fromJson(const QJsonObject &object)
{
    JsonReader r(object);
    AIOccupation o;
    o.id = r.uuid(u"id");
    o.name = r.string(u"name");
    o.emoji = r.string(u"emoji");
    o.systemPrompt = r.string(u"systemPrompt");
    // No fallback here, unlike the template's emoji: an occupation without this key is rejected.
    o.builtIn = r.boolean(u"builtIn");
    if (!r.ok())
        return std::nullopt;
    return o;
}

QJsonObject AIOccupation::toJson() const
{
    return {
        {u"id"_s, JsonUtil::uuidText(id)},
        {u"name"_s, name},
        {u"emoji"_s, emoji},
        {u"systemPrompt"_s, systemPrompt},
        {u"builtIn"_s, builtIn},
    };
}
