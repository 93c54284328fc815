/*
 * Checks the JSON that messages, tool calls and tool results take in each dialect, and the reuse
 * of a history already encoded. Expected shapes are written as JSON text and parsed before
 * comparing, so spacing and key order do not count. The image cases write small files first and
 * put their base64 text into the expected JSON. The kept-history tests compare pieces reused or
 * spliced in with a fresh encoding, there down to the byte.
 */
#include "TestSupport.h"

#include "services/chat/StreamRequest.h"
#include "services/chat/WireEncoding.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QMap>

#include <functional>

namespace {

using testsupport::TempEnvTest;

// Three shapes over two protocols: Chat and Responses share the OpenAI-compatible one, so the
// encoder calls below pass a separate flag that is true for Responses only.
enum class Dialect { Anthropic, Chat, Responses };

using Form = WireEncoding::EncodedHistory::Form;
// The fields are the protocol, the flag for the Responses shapes and the flag for a local model.
const Form kAnthropicForm {AIWireProtocol::anthropic, false, false};

AIWireProtocol protocolOf(Dialect d)
{
    return d == Dialect::Anthropic ? AIWireProtocol::anthropic : AIWireProtocol::openAICompatible;
}

// A function that returns a value cannot use ASSERT, so bad JSON marks the test as failed and goes
// on with an empty object.
QJsonObject parse(const QString &json)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    return doc.object();
}

QByteArray pngBytes(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // A QImage made from a size holds undefined pixels until it is filled.
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Images named in a case: "red" and "blue" are small PNG files that go out byte for byte,
// "missing" does not exist and "broken" is text named like a PNG. In the expected JSON, {red}
// and {blue} stand for the base64 text of those files.
class WireImages : public TempEnvTest {
protected:
    void SetUp() override
    {
        // The two pictures differ in colour and size, so their base64 texts differ and a swapped
        // order shows up in the comparison. The same bytes go to the file and into the table, so
        // nothing depends on how the PNG writer packs them.
        write(u"red"_s, pngBytes(Qt::red, {4, 3}));
        write(u"blue"_s, pngBytes(Qt::blue, {2, 5}));
        write(u"broken"_s, "this is not an image");
    }

    // Gives a path for any name, whether or not a file was written there; that is how "missing"
    // gets one.
    QString path(const QString &name) const { return tempEnv.home() + u"/"_s + name + u".png"_s; }

    QStringList paths(const QStringList &names) const
    {
        QStringList out;
        for (const QString &name : names)
            out.append(path(name));
        return out;
    }

    // Works on its own copy of the text. Base64 has no braces, so a value put in cannot form a new
    // placeholder. `{note}` is no image name and stays for the caller to replace.
    QString expand(QString json) const
    {
        for (auto it = m_base64.cbegin(); it != m_base64.cend(); ++it)
            json.replace(u"{"_s + it.key() + u"}"_s, it.value());
        return json;
    }

private:
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        // ASSERT leaves only this helper, not SetUp, but the failure is recorded all the same. The
        // file is flushed and closed when `file` goes out of scope, before a test reads it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        m_base64.insert(name, QString::fromLatin1(bytes.toBase64()));
    }

    // Image name to the base64 text of its file, filled by write() and read by expand().
    QMap<QString, QString> m_base64;
};

// One message and the JSON it must become. The texts are plain pointers to literals, turned into
// QString only when the test runs; `images` holds short names, not paths.
struct EncodeCase {
    const char *name;
    Dialect dialect;
    bool isLocal;
    const char16_t *role;
    const char16_t *content;
    QStringList images;
    const char16_t *expected;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as the
// struct. Failures then show the case name instead of a dump of bytes.
void PrintTo(const EncodeCase &c, std::ostream *os)
{
    *os << c.name;
}

// The backslashes are doubled because the note goes into JSON text before parsing: there `\n` is
// an escape that becomes a line break, while a real line break inside a JSON string would not
// parse.
const QString kNote = u"\\n\\n[An image was attached, but this local model is text-only.]"_s;

// Images come before the text. With at least one readable image the content is an array, which
// keeps a text piece even when the text is empty; with none it falls back to a plain string.
// Images of an assistant message are left out in each dialect. A local model gets one note however
// many images there are, and gets it for a missing file too.
const EncodeCase kEncodeCases[] = {
    {"anthropic_text", Dialect::Anthropic, false, u"user", u"Hi", {},
        uR"({"role":"user","content":"Hi"})"},
    {"chat_assistant_text", Dialect::Chat, false, u"assistant", u"Hello.", {},
        uR"({"role":"assistant","content":"Hello."})"},
    {"responses_empty_user_text", Dialect::Responses, false, u"user", u"", {},
        uR"({"role":"user","content":""})"},
    {"anthropic_two_images_then_text", Dialect::Anthropic, false, u"user", u"Compare",
        {u"red"_s, u"blue"_s}, uR"({"role":"user","content":[
        {"type":"image","source":{"type":"base64","media_type":"image/png","data":"{red}"}},
        {"type":"image","source":{"type":"base64","media_type":"image/png","data":"{blue}"}},
        {"type":"text","text":"Compare"}]})"},
    {"chat_image_then_text", Dialect::Chat, false, u"user", u"What is it?", {u"red"_s},
        uR"({"role":"user","content":[
        {"type":"image_url","image_url":{"url":"data:image/png;base64,{red}"}},
        {"type":"text","text":"What is it?"}]})"},
    {"responses_image_then_text", Dialect::Responses, false, u"user", u"What is it?", {u"red"_s},
        uR"({"role":"user","content":[
        {"type":"input_image","image_url":"data:image/png;base64,{red}"},
        {"type":"input_text","text":"What is it?"}]})"},
    {"responses_image_with_empty_text", Dialect::Responses, false, u"user", u"", {u"blue"_s},
        uR"({"role":"user","content":[
        {"type":"input_image","image_url":"data:image/png;base64,{blue}"},
        {"type":"input_text","text":""}]})"},
    {"anthropic_missing_image_skipped", Dialect::Anthropic, false, u"user", u"Look",
        {u"missing"_s, u"red"_s}, uR"({"role":"user","content":[
        {"type":"image","source":{"type":"base64","media_type":"image/png","data":"{red}"}},
        {"type":"text","text":"Look"}]})"},
    {"chat_broken_image_skipped", Dialect::Chat, false, u"user", u"Look", {u"blue"_s, u"broken"_s},
        uR"({"role":"user","content":[
        {"type":"image_url","image_url":{"url":"data:image/png;base64,{blue}"}},
        {"type":"text","text":"Look"}]})"},
    {"anthropic_no_image_readable", Dialect::Anthropic, false, u"user", u"Look",
        {u"missing"_s, u"broken"_s}, uR"({"role":"user","content":"Look"})"},
    {"chat_no_image_readable", Dialect::Chat, false, u"user", u"Look", {u"missing"_s},
        uR"({"role":"user","content":"Look"})"},
    {"responses_no_image_readable", Dialect::Responses, false, u"user", u"Look", {u"broken"_s},
        uR"({"role":"user","content":"Look"})"},
    {"anthropic_assistant_images_ignored", Dialect::Anthropic, false, u"assistant", u"Here",
        {u"red"_s}, uR"({"role":"assistant","content":"Here"})"},
    {"chat_assistant_images_ignored", Dialect::Chat, false, u"assistant", u"Here", {u"red"_s},
        uR"({"role":"assistant","content":"Here"})"},
    {"responses_assistant_images_ignored", Dialect::Responses, false, u"assistant", u"Here",
        {u"red"_s}, uR"({"role":"assistant","content":"Here"})"},
    {"local_user_images_become_note", Dialect::Chat, true, u"user", u"Describe",
        {u"red"_s, u"blue"_s}, uR"({"role":"user","content":"Describe{note}"})"},
    {"local_note_without_reading_files", Dialect::Chat, true, u"user", u"Describe", {u"missing"_s},
        uR"({"role":"user","content":"Describe{note}"})"},
    {"local_empty_text_with_image", Dialect::Chat, true, u"user", u"", {u"red"_s},
        uR"({"role":"user","content":"{note}"})"},
    {"local_text_only", Dialect::Chat, true, u"user", u"Hi", {},
        uR"({"role":"user","content":"Hi"})"},
    {"local_assistant_images_ignored", Dialect::Chat, true, u"assistant", u"Here", {u"red"_s},
        uR"({"role":"assistant","content":"Here"})"},
};

// The image fixture already derives from the GoogleTest base class, so only the parameter
// interface is added; TestWithParam would bring in that base a second time.
class EncodeWireMessage : public WireImages, public ::testing::WithParamInterface<EncodeCase> { };

TEST_P(EncodeWireMessage, GivesTheDialectsShape)
{
    const EncodeCase &c = GetParam();
    const WireMessage message {
        QString::fromUtf16(c.role), QString::fromUtf16(c.content), paths(c.images)};
    // Placeholders are filled in while the JSON is still text; parsing comes last, since it needs
    // the finished strings.
    QString expected = expand(QString::fromUtf16(c.expected));
    expected.replace(u"{note}"_s, kNote);
    EXPECT_EQ(WireEncoding::encodeWireMessage(
                  message, protocolOf(c.dialect), c.dialect == Dialect::Responses, c.isLocal),
        parse(expected));
}

// The case name becomes part of the test name, so names must be unique within the table and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EncodeWireMessage, ::testing::ValuesIn(kEncodeCases),
    [](const auto &info) { return std::string(info.param.name); });

// The thread-pool form keeps the order of a mixed history and gives what the direct one does.
TEST_F(WireImages, HistoryEncodedOffTheGuiThreadKeepsOrder)
{
    // The messages differ in cost: two are plain, one has two readable pictures around a missing
    // file, and one has a picture that cannot be decoded. If results were gathered as they finish,
    // the order could change.
    const QList<WireMessage> history {
        {u"user"_s, u"First"_s, {}},
        {u"assistant"_s, u"Reply"_s, paths({u"red"_s})},
        {u"user"_s, u"Second"_s, paths({u"blue"_s, u"missing"_s, u"red"_s})},
        {u"user"_s, u"Third"_s, paths({u"broken"_s})},
    };
    for (const Dialect d : {Dialect::Anthropic, Dialect::Chat, Dialect::Responses}) {
        SCOPED_TRACE(int(d));
        const auto encoded = testsupport::await(WireEncoding::encodeWireMessagesAsync(
            history, protocolOf(d), d == Dialect::Responses, false));
        ASSERT_TRUE(encoded);
        // The sizes must agree before the loop indexes one list by the other's length.
        ASSERT_EQ(encoded->size(), history.size());
        for (qsizetype i = 0; i < history.size(); ++i) {
            EXPECT_EQ(encoded->at(i),
                WireEncoding::encodeWireMessage(
                    history[i], protocolOf(d), d == Dialect::Responses, false))
                << "message " << i;
        }
        EXPECT_EQ(encoded->at(2)[u"content"_s].toArray().size(), 3); // two images and the text
    }
}

// A history kept from the last turn gives the pieces of the messages it holds, and each piece
// is what encoding that message now gives, whatever changed in between.
TEST_F(WireImages, AKeptHistoryGivesOnlyWhatEncodingNowGives)
{
    const Form anthropic = kAnthropicForm;
    // Five messages, of which the third has a picture. The reuse counts below all follow from this
    // list.
    const QList<WireMessage> first {
        {u"user"_s, u"First"_s, {}},
        {u"assistant"_s, u"Reply"_s, {}},
        {u"user"_s, u"Look"_s, paths({u"red"_s})},
        {u"assistant"_s, u"A red square"_s, {}},
        {u"user"_s, u"Second"_s, {}},
    };
    // With no earlier history to draw on, nothing can be reused. Each case below starts from this
    // same result, so the counts do not build on one another.
    const auto start = WireEncoding::EncodedHistory::encode(first, anthropic, nullptr);
    EXPECT_EQ(start->reused, 0);

    // Changes a copy, so that the cases leave `first` and each other alone.
    const auto with = [&](const std::function<void(QList<WireMessage> &)> &change) {
        QList<WireMessage> history = first;
        change(history);
        return history;
    };
    // The message with the picture is encoded anew each time, so at most 4 of the 5 pieces are
    // reused. Editing one of the other messages leaves 3. Deleting the first also leaves 3,
    // although the rest have moved up by one, so pieces are matched by message and not by
    // position. Another form makes the old pieces useless: 0.
    const struct {
        const char *name;
        QList<WireMessage> history;
        Form form;
        qsizetype reused;
        // Runs just before the case is encoded, not when the table is built. The row that deletes
        // the red picture stands last, because a row after it would find no picture to read.
        std::function<void()> before = [] {};
    } cases[] {
        {"the next turn", with([](auto &h) {
             h << WireMessage {u"assistant"_s, u"Third"_s, {}}
               << WireMessage {u"user"_s, u"Fourth"_s, {}};
         }),
            anthropic, 4},
        {"an edited message", with([](auto &h) { h[1].content = u"Reply, edited"_s; }), anthropic,
            3},
        {"a deleted message", with([](auto &h) { h.removeAt(0); }), anthropic, 3},
        {"a regenerated reply", with([](auto &h) { h[3].content = u"A scarlet square"_s; }),
            anthropic, 3},
        {"hidden context around the last message",
            with([](auto &h) { h.last().content = u"<context>\nx\n</context>\nSecond"_s; }),
            anthropic, 3},
        {"another dialect", first, {AIWireProtocol::openAICompatible, false, false}, 0},
        {"the Responses shapes", first, {AIWireProtocol::openAICompatible, true, false}, 0},
        {"a local model", first, {AIWireProtocol::anthropic, false, true}, 0},
        // The picture is read again: one gone since leaves its message plain text.
        {"a picture removed since", first, anthropic, 4, [&] { QFile::remove(path(u"red"_s)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const auto kept = WireEncoding::EncodedHistory::encode(c.history, c.form, start);
        EXPECT_EQ(kept->reused, c.reused);
        ASSERT_EQ(kept->pieces.size(), c.history.size());
        for (qsizetype i = 0; i < c.history.size(); ++i) {
            // The expected piece is encoded now, after `before` has run, so a stale piece cannot
            // match. A piece is the compact JSON of one message, as bytes.
            EXPECT_EQ(kept->pieces.at(i),
                QJsonDocument(WireEncoding::encodeWireMessage(c.history.at(i), c.form.dialect,
                                  c.form.forResponses, c.form.isLocal))
                    .toJson(QJsonDocument::Compact))
                << "message " << i;
        }
    }
}

// A kept history followed by short new messages is finished at once, with exactly the pieces a
// whole encoding gives; anything a worker must do (pictures, a changed or cut history, another
// shape, a long paste) gives nothing.
TEST_F(WireImages, AKeptHistoryIsExtendedAtOnceOnlyByShortPlainMessages)
{
    const Form anthropic = kAnthropicForm;
    const QList<WireMessage> first {
        {u"user"_s, u"Caf\u00e9 \"quoted\""_s, {}},
        {u"assistant"_s, u"Line\nbreak \U0001F600"_s, {}},
        {u"user"_s, u"Second"_s, {}},
    };
    // What the last turn would have left behind: three plain messages, all encoded.
    const auto start = WireEncoding::EncodedHistory::encode(first, anthropic, nullptr);
    // The same history with a picture in its first message, kept as well, to show that a picture
    // among the old messages is enough to refuse, even when the new ones are plain.
    QList<WireMessage> pictured = first;
    pictured[0].imagePaths = paths({u"red"_s});
    const auto startPictured = WireEncoding::EncodedHistory::encode(pictured, anthropic, nullptr);

    const auto with = [&](const QList<WireMessage> &base,
                          const std::function<void(QList<WireMessage> &)> &change) {
        QList<WireMessage> history = base;
        change(history);
        return history;
    };
    // The new text holds quotes, braces, a backslash and something like a closing tag, so the
    // quick way must escape exactly as the full encoding does.
    const auto next = [](QList<WireMessage> &h) {
        h << WireMessage {u"assistant"_s, u"Third"_s, {}}
          << WireMessage {u"user"_s, u"{\"history-x\":true} \\ </context>"_s, {}};
    };
    // The history must begin with all the kept messages, unchanged and in the same form. Adding
    // nothing still counts as an extension, while dropping or editing a kept message does not. The
    // kept history may be null, which also gives nothing.
    const struct {
        const char *name;
        QList<WireMessage> history;
        std::shared_ptr<const WireEncoding::EncodedHistory> previous;
        Form form;
        bool atOnce;
    } cases[] {
        {"the next turn", with(first, next), start, anthropic, true},
        {"nothing new", first, start, anthropic, true},
        {"the next turn in another shape", with(first, next), start,
            {AIWireProtocol::openAICompatible, true, false}, false},
        {"nothing kept", with(first, next), nullptr, anthropic, false},
        {"an earlier message edited",
            with(first,
                [&](auto &h) {
                    h[1].content = u"Edited"_s;
                    next(h);
                }),
            start, anthropic, false},
        {"the oldest message cut off",
            with(first,
                [&](auto &h) {
                    h.removeFirst();
                    next(h);
                }),
            start, anthropic, false},
        {"a shorter history", with(first, [](auto &h) { h.removeLast(); }), start, anthropic,
            false},
        {"a picture in the new message",
            with(first,
                [&](auto &h) {
                    next(h);
                    h.last().imagePaths = paths({u"blue"_s});
                }),
            start, anthropic, false},
        {"a picture in the kept history", with(pictured, next), startPictured, anthropic, false},
        {"a long paste",
            with(first,
                [](auto &h) {
                    // Plain text without a picture, so its length alone rules it out.
                    h << WireMessage {u"user"_s, QString(70000, u'x'), {}};
                }),
            start, anthropic, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto extended = WireEncoding::EncodedHistory::extended(c.history, c.form, c.previous);
        // A wrong answer ends the test here. The check below therefore skips only the rows that
        // expect nothing, and `previous` is not null in the lines after it.
        ASSERT_EQ(extended != nullptr, c.atOnce);
        if (!extended)
            continue;
        // Encoded without a kept history, so the comparison does not lean on the pieces being
        // tested.
        const auto whole = WireEncoding::EncodedHistory::encode(c.history, c.form, nullptr);
        EXPECT_EQ(extended->form, c.form);
        EXPECT_EQ(extended->messages, c.history);
        EXPECT_EQ(extended->pieces, whole->pieces);
        // For the next turn that is 3 reused out of 5 pieces; with nothing new it is 3 out of 3.
        EXPECT_EQ(extended->reused, c.previous->messages.size());
    }
}

// The body with the kept history spliced in is, byte for byte, the body encoded whole.
TEST(EncodedHistory, SplicedIntoEachDialectsBodyEqualsTheWholeEncoding)
{
    // Accents, Japanese and an emoji take several bytes each in UTF-8, so counting characters
    // instead of bytes would cut in the wrong place. The last text is itself a JSON object; inside
    // a string its quotes are escaped, and it must come through as plain text.
    const QList<WireMessage> history {
        {u"user"_s, u"Caf\u00e9 \"quoted\" \u65e5\u672c"_s, {}},
        {u"assistant"_s, u"Line\nbreak \U0001F600"_s, {}},
        {u"user"_s, u"{\"history-x\":true}"_s, {}},
    };
    // Stands for a message of the current round, which comes after the history and is not part of
    // what was kept.
    const QJsonObject echo {{u"role"_s, u"assistant"_s}, {u"content"_s, u"calling"_s}};
    const struct {
        const char *provider;
        bool responses;
    } dialects[] {{"anthropic", false}, {"openai", false}, {"openai", true}};
    // Three dialects, with and without history, with and without an added message: twelve bodies
    // are compared.
    for (const auto &d : dialects) {
        SCOPED_TRACE(std::string(d.provider) + (d.responses ? " responses" : ""));
        const AIProviderSpec spec = AIProviderCatalog::provider(QString::fromLatin1(d.provider));
        const WireEncoding::EncodedHistory::Form form {spec.wire, d.responses, false};
        for (const QList<WireMessage> &messages : {history, QList<WireMessage> {}}) {
            const auto encoded = WireEncoding::EncodedHistory::encode(messages, form, nullptr);
            for (const QList<QJsonObject> &added :
                {QList<QJsonObject> {}, QList<QJsonObject> {echo}}) {
                QList<QJsonObject> whole;
                for (const WireMessage &m : messages)
                    whole.append(WireEncoding::encodeWireMessage(m, spec.wire, d.responses, false));
                whole += added;
                // The marker takes the place of the whole history at the front. With three
                // messages and the echo, `whole` has four entries and `marked` has two.
                QList<QJsonObject> marked = added;
                // An empty history gets no marker. Both lists are then equal, and splicing has to
                // hand the body back unchanged.
                if (!messages.isEmpty())
                    marked.prepend(WireEncoding::EncodedHistory::marker());
                // Both bodies are built from the same round, so they differ only in the message
                // list.
                const auto body = [&](const QList<QJsonObject> &wire) {
                    const StreamRequest::Round round {
                        u"m-1"_s, u"SYS"_s, std::nullopt, wire, {}, false, d.responses};
                    return QJsonDocument(StreamRequest::streamBody(spec, round))
                        .toJson(QJsonDocument::Compact);
                };
                EXPECT_EQ(encoded->spliced(body(marked)), body(whole));
            }
        }
    }
}

// Tool-call arguments as streamed, and what a tool runs with.
TEST(ToolCallArguments, OnlyAJsonObjectParses)
{
    // Whatever is not one complete object gives an empty object, the same as "{}", so the result
    // alone does not tell a failure from a call without arguments. Valid JSON of another type,
    // such as [1,2], counts as a failure, and an object followed by stray text is not read in
    // part.
    const struct {
        const char *name;
        QString text;
        QJsonObject expected;
    } cases[] = {
        {"empty_object", u"{}"_s, {}},
        {"object", u"{\"path\":\"/tmp/caf\u00e9.txt\",\"limit\":3}"_s,
            {{u"path"_s, u"/tmp/caf\u00e9.txt"_s}, {u"limit"_s, 3}}},
        {"nested", u"{\"q\":{\"terms\":[\"a\",\"b\"]},\"deep\":null}"_s,
            {{u"q"_s, QJsonObject {{u"terms"_s, QJsonArray {u"a"_s, u"b"_s}}}},
                {u"deep"_s, QJsonValue::Null}}},
        {"array", u"[1,2]"_s, {}},
        {"truncated", u"{\"path\":"_s, {}},
        {"empty_text", QString(), {}},
        {"number", u"42"_s, {}},
        {"text", u"\"hello\""_s, {}},
        {"null", u"null"_s, {}},
        {"trailing_garbage", u"{\"a\":1} x"_s, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((ToolCall {u"id"_s, u"tool"_s, c.text}.arguments()), c.expected);
    }
}

// One finished round, its text and its calls, and the assistant message that repeats it in the
// next request.
struct EchoCase {
    const char *name;
    Dialect dialect;
    QString text;
    QList<ToolCall> calls;
    const char16_t *expected;
};

void PrintTo(const EchoCase &c, std::ostream *os)
{
    *os << c.name;
}

// These lists must stay above the table that copies them: globals in one file are initialised from
// top to bottom.
const QList<ToolCall> kTwoCalls {
    {u"call_1"_s, u"read_file"_s, u"{\"path\":\"/tmp/a.txt\"}"_s},
    {u"call_2"_s, u"mcp__files__list"_s, u"{}"_s},
};

// Three ways for arguments to fail: valid JSON that is no object, an object cut off in the middle,
// and nothing at all.
const QList<ToolCall> kUnparsableCalls {
    {u"t1"_s, u"web_search"_s, u"[\"q\"]"_s},
    {u"t2"_s, u"web_search"_s, u"{\"query\":\"caf"_s},
    {u"t3"_s, u"list_files"_s, u""_s},
};

// Anthropic carries the arguments as a parsed object, Chat as the text that was streamed. The
// cut-off `{"query":"caf` therefore becomes an empty input in the first and goes out unchanged in
// the second. Without text, Anthropic gets no text block and Chat a null content; a lone line
// break counts as text and is kept. Chat has its list of calls even when that is empty.
const EchoCase kEchoCases[] = {
    {"anthropic_text_and_calls", Dialect::Anthropic, u"Let me look."_s, kTwoCalls,
        uR"({"role":"assistant","content":[
        {"type":"text","text":"Let me look."},
        {"type":"tool_use","id":"call_1","name":"read_file","input":{"path":"/tmp/a.txt"}},
        {"type":"tool_use","id":"call_2","name":"mcp__files__list","input":{}}]})"},
    {"anthropic_calls_only", Dialect::Anthropic, QString(), kTwoCalls,
        uR"({"role":"assistant","content":[
        {"type":"tool_use","id":"call_1","name":"read_file","input":{"path":"/tmp/a.txt"}},
        {"type":"tool_use","id":"call_2","name":"mcp__files__list","input":{}}]})"},
    {"anthropic_blank_text_kept", Dialect::Anthropic, u"\n"_s, {kTwoCalls[1]},
        uR"({"role":"assistant","content":[
        {"type":"text","text":"\n"},
        {"type":"tool_use","id":"call_2","name":"mcp__files__list","input":{}}]})"},
    {"anthropic_unparsable_arguments_empty", Dialect::Anthropic, QString(), kUnparsableCalls,
        uR"({"role":"assistant","content":[
        {"type":"tool_use","id":"t1","name":"web_search","input":{}},
        {"type":"tool_use","id":"t2","name":"web_search","input":{}},
        {"type":"tool_use","id":"t3","name":"list_files","input":{}}]})"},
    {"chat_text_and_calls", Dialect::Chat, u"Let me look."_s, kTwoCalls,
        uR"({"role":"assistant","content":"Let me look.","tool_calls":[
        {"id":"call_1","type":"function",
         "function":{"name":"read_file","arguments":"{\"path\":\"/tmp/a.txt\"}"}},
        {"id":"call_2","type":"function","function":{"name":"mcp__files__list","arguments":"{}"}}]})"},
    {"chat_calls_only_null_content", Dialect::Chat, QString(), kTwoCalls,
        uR"({"role":"assistant","content":null,"tool_calls":[
        {"id":"call_1","type":"function",
         "function":{"name":"read_file","arguments":"{\"path\":\"/tmp/a.txt\"}"}},
        {"id":"call_2","type":"function","function":{"name":"mcp__files__list","arguments":"{}"}}]})"},
    {"chat_unparsable_arguments_sent_as_streamed", Dialect::Chat, QString(), kUnparsableCalls,
        uR"({"role":"assistant","content":null,"tool_calls":[
        {"id":"t1","type":"function","function":{"name":"web_search","arguments":"[\"q\"]"}},
        {"id":"t2","type":"function","function":{"name":"web_search","arguments":"{\"query\":\"caf"}},
        {"id":"t3","type":"function","function":{"name":"list_files","arguments":""}}]})"},
    {"chat_tool_calls_key_always_present", Dialect::Chat, u"Done"_s, {},
        uR"({"role":"assistant","content":"Done","tool_calls":[]})"},
};

// Needs no files, so it does without the image fixture.
class AssistantEcho : public ::testing::TestWithParam<EchoCase> { };

TEST_P(AssistantEcho, RepeatsTheRoundsCalls)
{
    const EchoCase &c = GetParam();
    EXPECT_EQ(
        WireEncoding::assistantEcho(StreamRoundResult {c.text, c.calls}, protocolOf(c.dialect)),
        parse(QString::fromUtf16(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(Cases, AssistantEcho, ::testing::ValuesIn(kEchoCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ToolResultMessages, FollowTheDialect)
{
    // A result is the call with its record filled in: the record's third field is the content sent
    // back, and its last is the error flag.
    const QList<ToolCall> results {
        {u"call_1"_s, u"read_file"_s, u"{}"_s,
            ToolCallRecord {u"read_file"_s, u"{}"_s, u"file text"_s, false}},
        {u"call_2"_s, u"web_search"_s, u"{}"_s,
            ToolCallRecord {u"web_search"_s, u"{}"_s, u"Error: no key"_s, true}},
    };
    // Anthropic gathers all results in one user message, Chat sends one message per result. Chat
    // has no error flag, so there the text "Error: no key" is the only sign of the failure. No
    // results must give no message at all, not one with an empty list.
    const struct {
        const char *name;
        Dialect dialect;
        QList<ToolCall> results;
        QStringList expected;
    } cases[] = {
        {"anthropic_one_user_message", Dialect::Anthropic, results, {uR"({"role":"user","content":[
            {"type":"tool_result","tool_use_id":"call_1","content":"file text","is_error":false},
            {"type":"tool_result","tool_use_id":"call_2","content":"Error: no key","is_error":true}]})"_s}},
        {"chat_one_tool_message_each_without_flag", Dialect::Chat, results,
            {uR"({"role":"tool","tool_call_id":"call_1","content":"file text"})"_s,
                uR"({"role":"tool","tool_call_id":"call_2","content":"Error: no key"})"_s}},
        {"anthropic_nothing_for_no_results", Dialect::Anthropic, {}, {}},
        {"chat_nothing_for_no_results", Dialect::Chat, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QJsonObject> expected;
        for (const QString &json : c.expected)
            expected.append(parse(json));
        // Comparing the lists whole checks the number and order of the messages as well as their
        // content.
        EXPECT_EQ(WireEncoding::toolResultMessages(c.results, protocolOf(c.dialect)), expected);
    }
}

} // namespace
