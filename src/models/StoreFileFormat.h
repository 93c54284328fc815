#pragma once

// What the store file's reader and writer (services/store/StoreFileCoding.h) share of its
// format: the parsed document, the text check, the plain whole-file reading and the writing of
// a stretch of the array. Nothing here starts a thread: the pieces, windows and pipelines that
// make a large file quick live beside the store.

#include "core/Clock.h"
#include "core/WholeCodePoints.h"
#include "models/ChatModels.h"
#include "models/ConversationCoding.h"
#include "models/FieldCoding.h"
#include "models/JsonScanner.h"
#include "models/PackedBytes.h"

#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>
#include <vector>

namespace StoreFormat {

// Strict UTF-8, as the Qt parser demands (no overlong forms, no surrogates, nothing above
// U+10FFFF), and no NUL byte.
bool isValidUtf8WithoutNul(const unsigned char *p, const unsigned char *end);

// Numbers come to StoreDocument::RawNumber as text: RapidJSON's own conversion reads "0e55" as
// 7.9e28.
constexpr unsigned kParseFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag
    | rapidjson::kParseNumbersAsStringsFlag;

// A lone high surrogate RapidJSON refuses; those are mended before the parse (see mended).
using StoreTextEncoding = WholeCodePoints<rapidjson::UTF8<>>;

// A parsed store file whose numbers are converted exactly (correctly rounded, as the writer's
// shortest form needs to come back bit for bit). A number too large for a double reads as
// null, so its key counts as missing rather than failing every conversation.
class StoreDocument : public rapidjson::Document {
public:
    StoreDocument() = default;
    explicit StoreDocument(rapidjson::MemoryPoolAllocator<> *allocator)
        : rapidjson::Document(allocator)
    {
    }

    //! Parses `text` in place; false when it is not JSON.
    bool parseInsitu(char *text)
    {
        run<kParseFlags>(*this, text);
        return m_parsed;
    }

    //! Parses the one value at the start of `text` in place and stops after it, whatever
    //! follows; false when it is not JSON. stopOffset() then tells where it ended.
    bool parseValueInsitu(char *text)
    {
        run<kParseFlags | rapidjson::kParseStopWhenDoneFlag>(*this, text);
        return m_parsed;
    }

    //! Reads the one value at `text` without changing the text, as parseValueInsitu would;
    //! where it ends, or nullptr when the scanner gave up (see JsonScanner).
    const char *scanValue(JsonScanner &scanner, const char *text, const char *end)
    {
        const char *stop = nullptr;
        const auto scan = [&](rapidjson::Document &) {
            stop = scanner.scan(*this, text, end);
            return stop != nullptr;
        };
        Populate(scan);
        return stop;
    }

    //! The RapidJSON error of the last parse.
    rapidjson::ParseErrorCode errorCode() const { return m_error; }
    //! Where the last parse ended in its text: past the value, or where it failed.
    size_t stopOffset() const { return m_stop; }

    //! A number, as its text.
    bool RawNumber(const Ch *text, rapidjson::SizeType length, bool);

private:
    template <unsigned Flags> static void run(StoreDocument &self, char *text)
    {
        struct Parse {
            StoreDocument &doc;
            char *text;
            bool operator()(rapidjson::Document &) const
            {
                // In place, RapidJSON writes unescaped texts in the source encoding.
                rapidjson::GenericReader<StoreTextEncoding, StoreTextEncoding> reader;
                rapidjson::InsituStringStream in(text);
                const rapidjson::ParseResult result = reader.Parse<Flags>(in, doc);
                doc.m_error = result.Code();
                doc.m_parsed = !result.IsError();
                doc.m_stop = doc.m_parsed ? in.Tell() : result.Offset();
                return doc.m_parsed;
            }
        } parse {self, text};
        self.Populate(parse);
    }

    bool m_parsed = false;
    rapidjson::ParseErrorCode m_error = rapidjson::kParseErrorNone;
    size_t m_stop = 0;
};

//! Reads a whole file's text (one JSON array of conversations) the plain way, mending what
//! RapidJSON refuses; `clock` dates messages without a timestamp, and `dropped`, when given,
//! counts the elements left out instead of failing the file. The text's UTF-8 (and its lack of
//! NUL bytes, which end the in-place parse early) is not checked here: the caller checks it and
//! drops the answer for a text that fails.
std::optional<QList<ChatConversation>> decodeUnchecked(
    QByteArrayView json, const Clock &clock, qsizetype *dropped);

// The bytes kept for conversation `i`, as they are held; empty data when none are.
PackedBytes keptBytes(const ConversationBytesList *kept, qsizetype i);

// Kept bytes to be written at an offset of a stretch's text, in the text's order.
using Splices = std::vector<std::pair<size_t, PackedBytes>>;

// Encodes conversations [begin, end) into `out` as a stretch of the file's array: the first
// stretch opens the array, the others continue it after a comma, and the last closes it, so
// the stretches need only be put end to end. A conversation with kept bytes is noted in
// `splices` (given with `kept`), to be written from where they are; the bytes of one encoded
// are kept in its entry. False when a number is not finite.
bool encodeRange(const QList<ChatConversation> &conversations, const ConversationBytesList *kept,
    qsizetype begin, qsizetype end, bool first, bool last, rapidjson::StringBuffer &out,
    Splices *splices = nullptr);

} // namespace StoreFormat
