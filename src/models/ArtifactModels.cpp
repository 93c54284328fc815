/*
 * Stores artifacts with their revisions as JSON and works out the current version and the file
 * extension from the loaded fields. Artifact::fromJson reads its own keys first, then resolves the
 * kind and hands each array element to ArtifactVersion::fromJson, and one bad element rejects the
 * artifact. The index is not compared with the list on loading, because current() copes with one
 * that is out of range.
 */
#include "models/ArtifactModels.h"

#include "core/JsonUtil.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

QString ArtifactKinds::name(ArtifactKind kind)
{
    // Without a default label, compilers can warn about a kind that has no case here.
    switch (kind) {
    case ArtifactKind::code:
        return u"code"_s;
    case ArtifactKind::html:
        return u"html"_s;
    case ArtifactKind::markdown:
        return u"markdown"_s;
    }
    return u"code"_s;
}

std::optional<ArtifactKind> ArtifactKinds::fromName(const QString &name)
{
    // Compares against name(), so the spellings stand in one place, but a new kind must join this
    // list too or its stored name is refused. Case matters: "HTML" gives nothing.
    for (const ArtifactKind kind : {ArtifactKind::code, ArtifactKind::html, ArtifactKind::markdown})
        if (ArtifactKinds::name(kind) == name)
            return kind;
    return std::nullopt;
}

std::optional<ArtifactVersion> ArtifactVersion::fromJson(const QJsonObject &object)
{
    JsonReader r(object);
    ArtifactVersion v;
    v.id = r.uuid(u"id");
    v.content = r.string(u"content");
    v.date = r.date(u"date");
    v.note = r.string(u"note");
    if (!r.ok())
        return std::nullopt;
    return v;
}

QJsonObject ArtifactVersion::toJson() const
{
    return {
        {u"id"_s, JsonUtil::uuidText(id)},
        {u"content"_s, content},
        {u"date"_s, JsonUtil::dateValue(date)},
        {u"note"_s, note},
    };
}

std::optional<ArtifactVersion> Artifact::current() const
{
    // Tested first because last() needs a list with at least one entry.
    if (versions.isEmpty())
        return std::nullopt;
    // With three versions, index 1 gives the second, while 3 or -1 falls through to the third.
    if (currentIndex >= 0 && currentIndex < versions.size())
        return versions.at(currentIndex);
    return versions.last();
}

QString Artifact::fileExtension() const
{
    // The kind outranks the language: an html artifact tagged "js" still gets "html".
    if (kind == ArtifactKind::html)
        return u"html"_s;
    if (kind == ArtifactKind::markdown)
        return u"md"_s;
    if (language.isEmpty())
        return u"txt"_s;
    static const QList<std::pair<QStringList, QString>> table {
        {{u"swift"_s}, u"swift"_s},
        {{u"python"_s, u"py"_s}, u"py"_s},
        {{u"javascript"_s, u"js"_s}, u"js"_s},
        {{u"typescript"_s, u"ts"_s}, u"ts"_s},
        {{u"jsx"_s}, u"jsx"_s},
        {{u"tsx"_s}, u"tsx"_s},
        {{u"json"_s}, u"json"_s},
        {{u"css"_s}, u"css"_s},
        {{u"sh"_s, u"bash"_s, u"zsh"_s}, u"sh"_s},
        {{u"rust"_s, u"rs"_s}, u"rs"_s},
        {{u"go"_s}, u"go"_s},
        {{u"java"_s}, u"java"_s},
        {{u"c"_s}, u"c"_s},
        {{u"cpp"_s, u"c++"_s}, u"cpp"_s},
        {{u"ruby"_s, u"rb"_s}, u"rb"_s},
        {{u"sql"_s}, u"sql"_s},
        {{u"yaml"_s, u"yml"_s}, u"yml"_s},
    };
    // Lowered for the lookup only: "C++" finds "cpp", but an unlisted "Kotlin" is returned below
    // as it was given.
    const QString lower = language.toLower();
    for (const auto &[names, extension] : table)
        if (names.contains(lower))
            return extension;
    return language;
}

std::optional<Artifact> Artifact::fromJson(const QJsonObject &object)
{
    JsonReader r(object);
    Artifact a;
    a.id = r.uuid(u"id");
    a.conversationID = r.uuid(u"conversationID");
    a.title = r.string(u"title");
    a.language = r.string(u"language");
    const QString kindName = r.string(u"kind");
    const QJsonArray versions = r.array(u"versions");
    a.currentIndex = r.integer(u"currentIndex");
    // Checked before the kind and the versions are looked at, so the steps below work only on
    // values that were read properly.
    if (!r.ok())
        return std::nullopt;
    const std::optional<ArtifactKind> kind = ArtifactKinds::fromName(kindName);
    if (!kind)
        return std::nullopt;
    a.kind = *kind;
    for (const QJsonValue &item : versions) {
        // toObject() would turn a value of another type into an empty object, so the type is
        // tested first. An empty array passes, and current() then gives nothing.
        if (!item.isObject())
            return std::nullopt;
        std::optional<ArtifactVersion> v = ArtifactVersion::fromJson(item.toObject());
        if (!v)
            return std::nullopt;
        a.versions.append(std::move(*v));
    }
    return a;
}

QJsonObject Artifact::toJson() const
{
    QJsonArray list;
    // Written in list order, as currentIndex counts positions in it.
    for (const ArtifactVersion &v : versions)
        list.append(v.toJson());
    return {
        {u"id"_s, JsonUtil::uuidText(id)},
        {u"conversationID"_s, JsonUtil::uuidText(conversationID)},
        {u"title"_s, title},
        {u"language"_s, language},
        {u"kind"_s, ArtifactKinds::name(kind)},
        {u"versions"_s, list},
        {u"currentIndex"_s, currentIndex},
    };
}
