// The conversation store's coding. A file that decodes must encode, and the encoding must decode
// to the same conversations. The fast coding must also agree with the plain record coding it
// stands in for: valid JSON the plain one reads, the fast one reads too, to the same conversations.

#include "FuzzInput.h"

#include "models/ConversationCoding.h"
#include "models/FieldCoding.h"
#include "models/JsonRecords.h"

namespace {

// Missing message dates take the clock's time: a clock that stands still keeps decodes equal.
class StillClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC); }
};

// Whether RapidJSON's own reader takes the bytes as one JSON value.
bool rapidJsonTakes(QByteArrayView bytes)
{
    // Zero slack after the text for RapidJSON's SIMD scanning.
    QByteArray text(bytes.toByteArray());
    text.append(QByteArray(16, '\0'));
    rapidjson::StringStream in(text.constData());
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::Reader reader;
    return reader.Parse<rapidjson::kParseIterativeFlag>(in, handler)
        && in.Tell() == size_t(bytes.size());
}

void checkFile(QByteArrayView bytes, const Clock &clock)
{
    const std::optional<QList<ChatConversation>> fast = decodeConversations(bytes, clock);
    const std::optional<QList<ChatConversation>> plain
        = JsonRecords::decode<ChatConversation>(bytes, clock);
    // Qt's reader also takes text JSON forbids (raw control characters, unknown escapes, ".5"),
    // so the codings are compared on what RapidJSON's plain reader takes.
    if (plain && rapidJsonTakes(bytes)) {
        FUZZ_CHECK(fast.has_value(), "the fast coding reads what the plain one reads");
        FUZZ_CHECK(*fast == *plain, "both codings read the same conversations");
    }
    if (!fast)
        return;
    const std::optional<QByteArray> encoded = encodeConversations(*fast);
    FUZZ_CHECK(encoded.has_value(), "what was read can be written");
    const std::optional<QList<ChatConversation>> again = decodeConversations(*encoded, clock);
    FUZZ_CHECK(again.has_value(), "what was written can be read");
    FUZZ_CHECK(*again == *fast, "writing and reading again keeps every conversation");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const StillClock clock;
    checkFile(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), clock);
    return 0;
}
