/*
 * Writes small files into a temporary home, has AttachmentService::extract turn them into text and
 * compares name and text exactly; an empty optional means that the file gives no attachment. Plain
 * files come first, with their decoding and then the cut at the length limit, both driven by
 * tables of cases. PDF files follow, where the texts of the pages are strung together under the
 * same limit. The last parts await the asynchronous variant and check how contextBlock lays out
 * attachments, which needs no files.
 */
#include "TestSupport.h"

#include "AttachmentFiles.h"
#include "core/TextUtil.h"
#include "services/attachments/AttachmentService.h"

#include <QDir>

namespace {

using attachfiles::handmadePdf;
using attachfiles::writeBytes;
using attachfiles::writePdf;
using AttachmentService::Attachment;
using AttachmentService::maxTextLength;

// 1048576 bytes. Nothing ties this number to the reader, so it has to be changed together with it,
// or the split character below no longer lies across a chunk boundary.
constexpr qsizetype kChunk = 1 << 20; // the reader's chunk size, to put things across it

// Four emoji held together by three zero width joiners: 4 * 2 + 3 = 11 UTF-16 units, yet one
// character to the user. That tells a cut by characters from a cut by units.
const QString kFamily = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s;
// Two regional indicators, four UTF-16 units, make one flag. In a row of flags the indicators pair
// up from the front.
const QString kFlagFrance = u"\U0001F1EB\U0001F1F7"_s;

class AttachmentTextTest : public testsupport::TempEnvTest {
protected:
    QString path(const QString &name) const { return tempEnv.home() + u'/' + name; }
};

// --- plain files: decoding ------------------------------------------------------------------

struct DecodeCase {
    const char *name;
    QByteArray bytes;
    std::optional<QString> text; // nothing: no attachment
};

class FileDecoding : public AttachmentTextTest,
                     public ::testing::WithParamInterface<DecodeCase> { };

TEST_P(FileDecoding, TextOrNothing)
{
    const DecodeCase &c = GetParam();
    const QString file = path(u"notes.txt"_s);
    writeBytes(file, c.bytes);
    const std::optional<Attachment> attachment = AttachmentService::extract(file);
    if (!c.text) {
        EXPECT_EQ(attachment, std::nullopt);
        return;
    }
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->name, u"notes.txt"_s);
    EXPECT_EQ(attachment->text, *c.text);
}

// Built from hex so that its zero bytes survive. It stands above the table because objects at
// namespace scope are initialised in the order of their definitions, and the table copies it.
const QByteArray kGzipStart = QByteArray::fromHex("1f8b0800000000000003cb48cdc9c95728cf2fca490100");

// The rule behind the table: bytes that are valid UTF-8 from start to end are read as UTF-8,
// without a leading byte order mark; otherwise each byte becomes the code point of the same value,
// so 0x93 gives U+0093 and not a curly quote. A file with no text left gives no attachment. The
// case with a NUL passes its length, since a plain literal would end at the NUL.
const DecodeCase kDecodeCases[] = {
    {"utf8", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80\n", u"caf\u00e9 \u2713 \U0001F600\n"_s},
    {"utf8_bom_dropped", "\xef\xbb\xbfhello", u"hello"_s},
    {"windows_1252_is_latin1", "caf\xe9 \x93quoted\x94", u"caf\u00e9 \u0093quoted\u0094"_s},
    {"truncated_sequence_at_end", "abc\xc3", u"abc\u00c3"_s},
    {"overlong_encoding", "a\xc0\xafz", u"a\u00c0\u00afz"_s},
    {"compressed_bytes", kGzipStart, QString::fromLatin1(kGzipStart)},
    {"nul_bytes_kept", QByteArray("a\0b", 3), QStringView(u"a\0b", 3).toString()},
    {"empty", QByteArray(), std::nullopt},
    {"bom_only", "\xef\xbb\xbf", std::nullopt},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Attachments, FileDecoding, ::testing::ValuesIn(kDecodeCases),
    [](const auto &info) { return std::string(info.param.name); });

// The bad byte lies past 3 MiB, far behind the 24000 characters that are kept, so the reader can't
// settle the encoding from the part it returns. Read as Latin-1, the two bytes of the first letter
// show up as two characters.
TEST_F(AttachmentTextTest, OneBadByteAnywhereMakesTheWholeFileLatin1)
{
    // Valid UTF-8 for the first megabytes, one stray byte near the end.
    QByteArray bytes = "\xc3\xa9t\xc3\xa9 ";
    bytes += QByteArray(3 * kChunk, 'a');
    bytes += "\xff";
    const QString file = path(u"late.log"_s);
    writeBytes(file, bytes);
    const auto attachment = AttachmentService::extract(file);
    ASSERT_TRUE(attachment);
    EXPECT_TRUE(attachment->text.startsWith(u"\u00c3\u00a9t\u00c3\u00a9 aaa"_s));
    EXPECT_EQ(attachment->text.size(), maxTextLength);
}

TEST_F(AttachmentTextTest, CharacterSplitAcrossReadChunksStaysUtf8)
{
    QByteArray bytes = "\xc3\xa9";
    // The letter takes 2 bytes and the filler 1048576 - 2 - 2, so the emoji starts at offset
    // 1048574 and has two bytes on either side of the boundary.
    bytes += QByteArray(kChunk - bytes.size() - 2, 'a');
    bytes += "\xf0\x9f\x98\x80"; // its first two bytes end the first chunk
    bytes += "tail";
    const QString file = path(u"split.txt"_s);
    writeBytes(file, bytes);
    const auto attachment = AttachmentService::extract(file);
    ASSERT_TRUE(attachment);
    // The emoji itself is cut away with the rest past the limit. A wrong decision about the
    // encoding shows at the start, where the first letter would become two characters.
    EXPECT_TRUE(attachment->text.startsWith(u"\u00e9aaa"_s)) << "read as Latin-1";
}

TEST_F(AttachmentTextTest, UnreadableFilesGiveNothing)
{
    // A folder whose name looks like a text file, so the name alone can't rule it out.
    QDir(tempEnv.home()).mkdir(u"folder.txt"_s);
    EXPECT_EQ(AttachmentService::extract(path(u"missing.txt"_s)), std::nullopt);
    EXPECT_EQ(AttachmentService::extract(path(u"folder.txt"_s)), std::nullopt);
    // This device opens and delivers bytes without end; reading until the end of the file would
    // not return.
    EXPECT_EQ(AttachmentService::extract(u"/dev/zero"_s), std::nullopt);
}

// --- the cut at 24000 characters ---------------------------------------------------------

struct CutCase {
    const char *name;
    QString text;
    // Can be longer than 24000 UTF-16 units: 23999 letters and the family emoji are 24010 units
    // but 24000 characters.
    QString kept;
};

class TextCut : public AttachmentTextTest, public ::testing::WithParamInterface<CutCase> { };

TEST_P(TextCut, KeepsWholeCharacters)
{
    const CutCase &c = GetParam();
    const QString file = path(u"cut.md"_s);
    writeBytes(file, c.text.toUtf8());
    const auto attachment = AttachmentService::extract(file);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->text.size(), c.kept.size());
    EXPECT_EQ(attachment->text, c.kept);
    // The limit counts graphemes, so size() may exceed it while this count may not.
    EXPECT_LE(TextUtil::graphemeCount(attachment->text), maxTextLength);
}

// One byte, one UTF-16 unit and one character per letter, so whatever is appended starts at an
// exact position in all three counts.
QString as(qsizetype n)
{
    return QString(n, u'a');
}

// The limit falls between graphemes. An accent after the 24000th letter belongs to that letter and
// stays, a CR LF pair counts once, and of two flags after 23999 letters the second is character
// 24001 and goes.
const CutCase kCutCases[] = {
    {"exactly_at_limit", as(24000), as(24000)},
    {"one_over_limit", as(24001), as(24000)},
    {"family_emoji_is_the_last_character", as(23999) + kFamily + u"tail"_s, as(23999) + kFamily},
    {"emoji_just_past_the_limit", as(24000) + kFamily, as(24000)},
    {"combining_mark_joins_the_last_letter", as(24000) + u"\u0301b"_s, as(24000) + u"\u0301"_s},
    {"stacked_marks_at_the_limit", as(23999) + u"e\u0301\u0323\u0308x"_s,
        as(23999) + u"e\u0301\u0323\u0308"_s},
    {"flag_pair_at_the_limit", as(23999) + kFlagFrance + kFlagFrance, as(23999) + kFlagFrance},
    {"crlf_is_one_character", as(23999) + u"\r\nb"_s, as(23999) + u"\r\n"_s},
    {"long_file_over_many_chunks", QString(3 * kChunk, u'\u00e9'), QString(24000, u'\u00e9')},
};

INSTANTIATE_TEST_SUITE_P(Attachments, TextCut, ::testing::ValuesIn(kCutCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AttachmentTextTest, Latin1FilesAreCutByCharactersToo)
{
    // 0xE9 alone is not UTF-8; CR LF pairs are one character each.
    const QByteArray bytes = "\xe9" + QByteArray("\r\n").repeated(2 * kChunk);
    const QString file = path(u"crlf.csv"_s);
    writeBytes(file, bytes);
    const auto attachment = AttachmentService::extract(file);
    ASSERT_TRUE(attachment);
    // One letter and 23999 line breaks make 24000 characters, which are 47999 UTF-16 units.
    EXPECT_EQ(attachment->text, u"\u00e9"_s + QString(u"\r\n"_s).repeated(23999));
}

// --- PDF documents -------------------------------------------------------------------------

// `count` lines of 100 characters starting with `tag`; poppler ends each line with a line feed.
QStringList linesOf(const QString &tag, int count)
{
    QStringList lines;
    // For the tag "one-" the eighth line is "one-7 " filled up with x to 100 characters. The
    // number keeps the lines distinct, so a lost or swapped line shows.
    for (int i = 0; i < count; ++i)
        lines.append((tag + QString::number(i) + u' ').leftJustified(100, u'x'));
    return lines;
}

TEST_F(AttachmentTextTest, PdfPagesAreReadUntilTheLimitIsCrossed)
{
    // Two pages of about 15000 characters cross the limit, so the third is never read.
    const QString file = path(u"report.PDF"_s);
    // A page is 150 lines of 101 characters with their line feeds, 15150 in all, so the cut falls
    // 8850 characters into the second page.
    writePdf(file, {linesOf(u"one-"_s, 150), linesOf(u"two-"_s, 150), {u"THIRD PAGE"_s}});
    const auto attachment = AttachmentService::extract(file);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->name, u"report.PDF"_s);
    // No line feed is added after the second page here, as it would lie behind the cut anyway.
    const QString expected
        = (linesOf(u"one-"_s, 150).join(u'\n') + u'\n' + linesOf(u"two-"_s, 150).join(u'\n'))
              .left(maxTextLength);
    EXPECT_EQ(attachment->text, expected);
    EXPECT_FALSE(attachment->text.contains(u"THIRD"_s));
}

TEST_F(AttachmentTextTest, PdfPagesUnderTheLimitAreAllRead)
{
    const QString file = path(u"short.pdf"_s);
    // Two pages of 10100 characters and a last one of 13 give 20213, below the limit, so the line
    // feed after the last page is kept too.
    writePdf(file, {linesOf(u"one-"_s, 100), linesOf(u"two-"_s, 100), {u"Third page \u2713"_s}});
    const auto attachment = AttachmentService::extract(file);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->text,
        linesOf(u"one-"_s, 100).join(u'\n') + u'\n' + linesOf(u"two-"_s, 100).join(u'\n') + u'\n'
            + u"Third page \u2713\n"_s);
}

TEST_F(AttachmentTextTest, PdfOutcomes)
{
    const QString blank = path(u"blank.pdf"_s);
    writePdf(blank, {{}, {}, {}});
    const QString dangling = path(u"dangling.pdf"_s);
    // The page tree announces two pages, but neither object 7 nor object 8 is among the objects
    // given.
    writeBytes(dangling,
        handmadePdf({"<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [7 0 R 8 0 R] /Count 2 >>"}));
    const QString mixed = path(u"mixed.pdf"_s);
    writePdf(mixed, {{u"first"_s}, {}, {u"third"_s}});
    const QString broken = path(u"broken.pdf"_s);
    writeBytes(broken, QByteArray("%PDF-1.7\n") + QByteArray(500, '\x01'));
    const QString locked = path(u"locked.pdf"_s);
    writeBytes(locked, attachfiles::lockedPdf());
    const QString textNamedPdf = path(u"notes.pdf"_s);
    writeBytes(textNamedPdf, "just text, not a PDF");

    // Blank pages and pages that can't be obtained differ: three blank ones still give three line
    // feeds, which is a text, while a document without a single obtainable page gives no
    // attachment.
    const struct {
        const char *name;
        QString file;
        std::optional<QString> text;
    } cases[] = {
        {"blank_pages_still_add_their_line_feed", blank, u"\n\n\n"_s},
        {"no_page_can_be_obtained", dangling, std::nullopt},
        {"blank_page_between_two", mixed, u"first\n\nthird\n"_s},
        {"broken", broken, std::nullopt},
        {"password_protected", locked, std::nullopt},
        {"text_named_pdf", textNamedPdf, std::nullopt},
        {"missing", path(u"gone.pdf"_s), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto attachment = AttachmentService::extract(c.file);
        if (!c.text) {
            EXPECT_EQ(attachment, std::nullopt) << c.name;
            continue;
        }
        ASSERT_TRUE(attachment) << c.name;
        EXPECT_EQ(attachment->text, *c.text) << c.name;
    }
}

TEST_F(AttachmentTextTest, ExtractCanBeAwaitedOffTheGuiThread)
{
    const QString file = path(u"a.py"_s);
    writeBytes(file, "print('hi')\n");
    const auto result = testsupport::await(AttachmentService::extractAsync(file));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Attachment {u"a.py"_s, u"print('hi')\n"_s}));
}

// --- hidden context ------------------------------------------------------------------------

TEST(AttachmentContext, BlockText)
{
    // A block is a header line and the text, and blocks are joined by "\n\n". The text isn't
    // trimmed, so its own line feeds at the end stay.
    const struct {
        const char *name;
        QList<Attachment> attachments;
        QString block;
    } cases[] = {
        {"none", {}, QString()},
        {"one", {{u"a.txt"_s, u"x"_s}}, u"--- Attached document: a.txt ---\nx"_s},
        {"two_joined_by_a_blank_line", {{u"a.txt"_s, u"x"_s}, {u"b.md"_s, u"y"_s}},
            u"--- Attached document: a.txt ---\nx\n\n--- Attached document: b.md ---\ny"_s},
        {"text_kept_as_it_is", {{u"r\u00e9sum\u00e9.pdf"_s, u"line\n\n"_s}},
            u"--- Attached document: r\u00e9sum\u00e9.pdf ---\nline\n\n"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AttachmentService::contextBlock(c.attachments), c.block) << c.name;
}

} // namespace
