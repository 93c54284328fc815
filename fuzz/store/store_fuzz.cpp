// The conversation store's coding, two ways from every input.
//
// The input as a file: a file that decodes must encode, and the encoding must decode to the same
// conversations. The fast coding must also agree with the plain record coding it stands in for:
// valid JSON the plain one reads, the fast one reads too, to the same conversations.
//
// The input as choices: conversations built from it, with integers of the whole 64-bit range,
// dates and doubles of every kind and texts of any UTF-16. What the store writes, it reads back:
// each coding writes exactly the records whose numbers are finite, and both codings read what
// either wrote as the same records.

#include "FuzzInput.h"

#include "models/FieldCoding.h"
#include "models/JsonRecords.h"
#include "services/store/StoreFileCoding.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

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
    // The store's reading keeps each conversation's bytes: they read back as its record, and a
    // save that copies them writes a file that reads back the same.
    QList<QByteArray> kept;
    const std::optional<QList<ChatConversation>> keeping
        = decodeConversations(bytes, clock, nullptr, &kept);
    FUZZ_CHECK(keeping == fast, "keeping the bytes reads the same conversations");
    if (keeping) {
        FUZZ_CHECK(kept.size() == keeping->size(), "one entry per conversation");
        ConversationBytesList entries;
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (!kept[i].isEmpty()) {
                const std::optional<QList<ChatConversation>> one
                    = decodeConversations("[" + kept[i] + "]", clock);
                FUZZ_CHECK(one && one->size() == 1 && one->first() == keeping->at(i),
                    "kept bytes read back as their conversation");
            }
            entries.append(std::make_shared<ConversationBytes>(kept[i]));
        }
        QByteArray copied;
        FUZZ_CHECK(encodeConversations(*keeping, entries,
                       [&](QByteArrayView piece) {
                           copied.append(piece);
                           return true;
                       }),
            "what was read can be written with its bytes");
        FUZZ_CHECK(decodeConversations(copied, clock) == keeping,
            "a file of copied bytes reads back the same");
    }
    if (!fast)
        return;
    const std::optional<QByteArray> encoded = encodeConversations(*fast);
    FUZZ_CHECK(encoded.has_value(), "what was read can be written");
    const std::optional<QList<ChatConversation>> again = decodeConversations(*encoded, clock);
    FUZZ_CHECK(again.has_value(), "what was written can be read");
    FUZZ_CHECK(*again == *fast, "writing and reading again keeps every conversation");
}

// Values a choice byte below the table's size picks; any other byte reads the bits instead.
constexpr std::array<qint64, 14> kIntegers
    = {0, 1, -1, 1200, 8'999'999'999'999'999, 9'000'000'000'000'000, (qint64(1) << 53) + 1,
        10'000'000'000'000'000, std::numeric_limits<qint64>::max(),
        std::numeric_limits<qint64>::max() - 1, std::numeric_limits<qint64>::min(),
        std::numeric_limits<qint64>::min() + 1, -(qint64(1) << 53), 1'000'000'000'000'000'000};
constexpr std::array<double, 16> kDoubles = {0.0, -0.0, 0.1 + 0.2, 732198650.123456789, 0.7,
    9.0e15 + 2, 1e16, 9223372036854775808.0, 1.7976931348623157e308, 4.9e-324, -1e-7, 123456.0,
    -732198650.5, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN()};

class RecordMaker {
public:
    explicit RecordMaker(fuzzinput::Input &input)
        : m_input(input)
    {
    }

    QList<ChatConversation> conversations()
    {
        QList<ChatConversation> out;
        for (int n = m_input.byte() % 4; n > 0; --n)
            out.append(conversation());
        return out;
    }

    bool finite() const { return m_finite; }

private:
    // Messages first, and token counts first in a message, so that a short input reaches them.
    ChatConversation conversation()
    {
        ChatConversation c(blankRecord);
        for (int n = m_input.byte() % 4; n > 0; --n)
            c.messages.append(message());
        c.id = uuid();
        c.title = text();
        c.provider = text();
        c.model = text();
        c.createdAt = Timestamp {number()};
        c.updatedAt = Timestamp {number()};
        c.favourite = m_input.byte() & 1;
        if (m_input.byte() & 1)
            c.folderID = uuid();
        c.style = ConversationStyle(m_input.byte() % 3);
        if (m_input.byte() & 1)
            c.customTemperature = number();
        if (m_input.byte() & 1)
            c.occupationID = uuid();
        if (m_input.byte() & 1)
            c.agentID = uuid();
        c.memoryEnabled = m_input.byte() & 1;
        c.titleWasAutoGenerated = m_input.byte() & 1;
        return c;
    }

    ClaudeChatMessage message()
    {
        ClaudeChatMessage m(blankRecord);
        m.inputTokens = integer();
        m.outputTokens = integer();
        m.cost = number();
        m.timestamp = Timestamp {number()};
        m.id = uuid();
        m.role = text();
        m.content = text();
        m.liked = m_input.byte() & 1;
        m.model = text();
        for (QStringList *list : {&m.attachmentNames, &m.imagePaths, &m.sources})
            for (int n = m_input.byte() % 3; n > 0; --n)
                list->append(text());
        return m;
    }

    quint64 bits()
    {
        quint64 v = 0;
        for (int i = 0; i < 8; ++i)
            v = v << 8 | m_input.byte();
        return v;
    }

    qint64 integer()
    {
        const uint8_t choice = m_input.byte();
        return choice < kIntegers.size() ? kIntegers[choice] : qint64(bits());
    }

    double number()
    {
        const uint8_t choice = m_input.byte();
        double d = 0;
        if (choice < kDoubles.size()) {
            d = kDoubles[choice];
        } else {
            const quint64 b = bits();
            std::memcpy(&d, &b, sizeof d);
        }
        m_finite = m_finite && std::isfinite(d);
        return d;
    }

    QUuid uuid()
    {
        uchar bytes[16];
        for (uchar &b : bytes)
            b = m_input.byte();
        return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
    }

    // Mostly ASCII (escapes and controls among it), then any unit below the surrogates,
    // surrogates (paired or not) and any unit at all.
    QString text()
    {
        QString out;
        for (int n = m_input.byte() % 24; n > 0; --n) {
            const uint8_t b = m_input.byte();
            if (b < 0x80)
                out += QChar(char16_t(b));
            else if (b < 0xC0)
                out += QChar(char16_t((b & 0x3F) << 8 | m_input.byte()));
            else if (b < 0xE0)
                out += QChar(char16_t(0xD800 | (b & 0x07) << 8 | m_input.byte()));
            else
                out += QChar(char16_t(m_input.byte() << 8 | m_input.byte()));
        }
        return out;
    }

    fuzzinput::Input &m_input;
    bool m_finite = true;
};

// A text as the fast writer writes it: a surrogate without its other half becomes U+FFFD.
QString paired(const QString &text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

// Every text of the records passed through `change`; true when some text changed.
template <typename Change> bool forEachText(QList<ChatConversation> &list, const Change &change)
{
    bool changed = false;
    const auto apply = [&](QString &text) {
        QString after = change(text);
        changed = changed || after != text;
        text = std::move(after);
    };
    for (ChatConversation &c : list) {
        for (QString *text : {&c.title, &c.provider, &c.model})
            apply(*text);
        for (ClaudeChatMessage &m : c.messages) {
            for (QString *text : {&m.role, &m.content, &m.model})
                apply(*text);
            for (QStringList *list : {&m.attachmentNames, &m.imagePaths, &m.sources})
                for (QString &text : *list)
                    apply(text);
        }
    }
    return changed;
}

void checkRecords(fuzzinput::Input &input, const Clock &clock)
{
    RecordMaker maker(input);
    const QList<ChatConversation> records = maker.conversations();
    const std::optional<QByteArray> fast = encodeConversations(records);
    const std::optional<QByteArray> plain = JsonRecords::encode(records);
    FUZZ_CHECK(fast.has_value() == maker.finite(), "the fast coding writes finite numbers only");
    FUZZ_CHECK(plain.has_value() == maker.finite(), "the plain coding writes finite numbers only");
    if (!fast || !plain)
        return;

    QByteArray streamed;
    FUZZ_CHECK(encodeConversations(records,
                   [&](QByteArrayView piece) {
                       streamed.append(piece);
                       return true;
                   }),
        "a streamed save writes the records");
    FUZZ_CHECK(streamed == *fast, "a streamed save writes the same bytes");

    // The fast writer turns a lone surrogate into U+FFFD; the plain one escapes it as it is, and
    // both readers read such an escape as U+FFFD.
    QList<ChatConversation> written = records;
    forEachText(written, paired);
    for (const QByteArray *bytes : {&*fast, &*plain}) {
        const std::optional<QList<ChatConversation>> viaPlain
            = JsonRecords::decode<ChatConversation>(*bytes, clock);
        FUZZ_CHECK(viaPlain && *viaPlain == written, "the plain coding reads what was written");
        const std::optional<QList<ChatConversation>> viaFast = decodeConversations(*bytes, clock);
        FUZZ_CHECK(viaFast && *viaFast == written, "the fast coding reads what was written");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const StillClock clock;
    checkFile(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), clock);
    fuzzinput::Input input(data, size);
    checkRecords(input, clock);
    return 0;
}
