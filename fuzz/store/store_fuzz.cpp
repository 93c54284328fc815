// The conversation store's coding. A file that decodes must encode, and the encoding must decode
// to the same conversations. The fast coding must also agree with the plain record coding it
// stands in for: valid JSON the plain one reads, the fast one reads too, to the same conversations.

#include "FuzzInput.h"

#include "models/ConversationCoding.h"
#include "models/FieldCoding.h"
#include "models/JsonRecords.h"

#include <set>
#include <string>
#include <vector>

namespace {

// Missing message dates take the clock's time: a clock that stands still keeps decodes equal.
class StillClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC); }
};

// Whether an object names one key twice; nothing when RapidJSON's plain reader refuses the bytes.
struct DuplicateKeys : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DuplicateKeys> {
    std::vector<std::set<std::string>> open;
    bool found = false;
    bool StartObject()
    {
        open.emplace_back();
        return true;
    }
    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        found = found || !open.back().insert(std::string(text, length)).second;
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        open.pop_back();
        return true;
    }
};

std::optional<bool> hasDuplicateKeys(QByteArrayView bytes)
{
    // Zero slack after the text for RapidJSON's SIMD scanning.
    QByteArray text(bytes.toByteArray());
    text.append(QByteArray(16, '\0'));
    rapidjson::StringStream in(text.constData());
    DuplicateKeys handler;
    rapidjson::Reader reader;
    if (!reader.Parse<rapidjson::kParseIterativeFlag>(in, handler)
        || in.Tell() != size_t(bytes.size()))
        return std::nullopt;
    return handler.found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const StillClock clock;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QList<ChatConversation>> fast = decodeConversations(bytes, clock);
    const std::optional<QList<ChatConversation>> plain
        = JsonRecords::decode<ChatConversation>(bytes, clock);
    // Qt's reader also takes text JSON forbids (raw control characters, unknown escapes, ".5"),
    // so the codings are compared on what RapidJSON's plain reader takes. An object naming a
    // key twice is left out: each coding keeps a different one of the two (JSON leaves it open).
    if (const std::optional<bool> duplicates = hasDuplicateKeys(bytes); duplicates && plain) {
        FUZZ_CHECK(fast.has_value(), "the fast coding reads what the plain one reads");
        if (!*duplicates)
            FUZZ_CHECK(*fast == *plain, "both codings read the same conversations");
    }
    if (!fast)
        return 0;
    const std::optional<QByteArray> encoded = encodeConversations(*fast);
    FUZZ_CHECK(encoded.has_value(), "what was read can be written");
    const std::optional<QList<ChatConversation>> again = decodeConversations(*encoded, clock);
    FUZZ_CHECK(again.has_value(), "what was written can be read");
    FUZZ_CHECK(*again == *fast, "writing and reading again keeps every conversation");
    return 0;
}
