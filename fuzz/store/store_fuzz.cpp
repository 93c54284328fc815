// The conversation store's coding. A file that decodes must encode, and the encoding must decode
// to the same conversations. The fast coding must also agree with the plain record coding it
// stands in for: a file the plain one reads, the fast one reads too, to the same conversations.

#include "FuzzInput.h"

#include "models/ConversationCoding.h"
#include "models/FieldCoding.h"
#include "models/JsonRecords.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Missing message dates take the clock's time: a clock that stands still keeps decodes equal.
class StillClock : public Clock {
public:
    QDateTime now() const override
    {
        return QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    }
};

// An object naming one key twice: each coding keeps a different one of the two (JSON leaves it
// open), so such files are left out of the comparison. Nothing when the bytes do not parse.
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
    const std::optional<QList<ChatConversation>> plain =
        JsonRecords::decode<ChatConversation>(bytes, clock);
    // Qt's reader lets raw control characters through, which JSON forbids and the fast coding
    // refuses; for valid JSON both must agree.
    const bool rawControl = std::any_of(bytes.begin(), bytes.end(), [](char c) {
        return uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
    });
    if (plain && !rawControl)
        FUZZ_CHECK(fast.has_value(), "the fast coding reads what the plain one reads");
    if (plain && fast && hasDuplicateKeys(bytes) == false)
        FUZZ_CHECK(*fast == *plain, "both codings read the same conversations");
    if (!fast)
        return 0;
    const std::optional<QByteArray> encoded = encodeConversations(*fast);
    FUZZ_CHECK(encoded.has_value(), "what was read can be written");
    const std::optional<QList<ChatConversation>> again = decodeConversations(*encoded, clock);
    FUZZ_CHECK(again.has_value(), "what was written can be read");
    FUZZ_CHECK(*again == *fast, "writing and reading again keeps every conversation");
    return 0;
}
