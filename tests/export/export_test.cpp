/*
 * Tests the export of a conversation to Markdown, ShareGPT JSON and PDF, from the generated bytes
 * up to the save dialog. The text formats are compared with exact strings or parsed back, while
 * PDFs are read again through poppler and judged by their text and word boxes. Further tests cover
 * proposed file names and writing, including writes that must fail without leaving anything
 * behind. The last tests drive the real menus and answer the dialog by emitting its signal, then
 * wait on the event loop, because the file is written after the signal has returned.
 */
#include "LigatureFont.h"
#include "TestSupport.h"

#include "../composer/ComposerFixture.h"

#include "core/AtomicFile.h"
#include "platform/PdfText.h"
#include "services/export/ExportService.h"
#include "views/sidebar/Sidebar.h"
#include "views/widgets/RoundSymbolButton.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>

namespace {

using composertest::message;

// Sets just the four fields the exporters are tested on; everything else in the conversation keeps
// its default.
ChatConversation conversation(const QString &title, const QString &provider, const QString &model,
    const QList<ClaudeChatMessage> &messages)
{
    ChatConversation c;
    c.title = title;
    c.provider = provider;
    c.model = model;
    c.messages = messages;
    return c;
}

// ---- Markdown

TEST(ExportMarkdown, GoldenTexts)
{
    // The tool message's content is expected in the output verbatim, braces and all, so the same
    // string serves as input and as expected text.
    const QString toolJson
        = u"{\"toolName\":\"read_file\",\"arguments\":\"{}\",\"result\":\"ok\",\"isError\":false}"_s;
    // In the first row the costs 0.01 and 0.0032 add up to $0.0132. In the last row the total of
    // 0.00004 rounds to $0.0000 but is still printed, since the cost part is left out only when
    // the total is zero.
    const struct {
        const char *name;
        ChatConversation conversation;
        QString expected;
    } cases[] = {
        {"costs add up after the provider line; tool messages read as the provider's",
            conversation(u"Plan A/B"_s, u"anthropic"_s, u"claude-sonnet-5"_s,
                {message(u"user"_s, u"Hello *there*"_s), message(u"assistant"_s, u"# Hi"_s, 0.01),
                    message(u"tool"_s, toolJson, 0.0032)}),
            u"# Plan A/B\n\n_Anthropic \u00B7 claude-sonnet-5_ \u00B7 $0.0132\n\n---\n\n"
            "## You\n\nHello *there*\n\n## Anthropic\n\n# Hi\n\n## Anthropic\n\n"_s
                + toolJson + u"\n\n"_s},
        {"no cost part when every cost is 0",
            conversation(u"Free"_s, u"openai"_s, u"gpt-x"_s,
                {message(u"user"_s, u"Q"_s), message(u"assistant"_s, u"A"_s)}),
            u"# Free\n\n_OpenAI \u00B7 gpt-x_\n\n---\n\n## You\n\nQ\n\n## OpenAI\n\nA\n\n"_s},
        {"an unknown provider is named as the first of the catalogue; only \"user\" is You",
            conversation(u"Odd"_s, u"nowhere"_s, u"m"_s, {message(u"User"_s, u"shout"_s)}),
            u"# Odd\n\n_Anthropic \u00B7 m_\n\n---\n\n## Anthropic\n\nshout\n\n"_s},
        {"no messages: it ends with the rule", conversation(u"Empty"_s, u"anthropic"_s, u"m"_s, {}),
            u"# Empty\n\n_Anthropic \u00B7 m_\n\n---\n\n"_s},
        {"small totals keep four decimals",
            conversation(
                u"Cheap"_s, u"anthropic"_s, u"m"_s, {message(u"assistant"_s, u"x"_s, 4e-5)}),
            u"# Cheap\n\n_Anthropic \u00B7 m_ \u00B7 $0.0000\n\n---\n\n## Anthropic\n\nx\n\n"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExportService::markdown(c.conversation), c.expected);
    }
}

// ---- ShareGPT

TEST(ExportShareGPT, ReadsBackAsTitleAndItems)
{
    // Mixes what JSON has to escape (quotes, newline, tab, backslash) with accented letters and an
    // emoji outside the basic plane, so a fault in escaping or encoding changes the value read
    // back.
    const QString tricky = u"Line \"one\"\n\ttab \\ back/slash \u00E9t\u00E9 \U0001F600"_s;
    const ChatConversation c = conversation(u"Round \"trip\""_s, u"anthropic"_s, u"m"_s,
        {message(u"user"_s, u"Hi"_s), message(u"assistant"_s, tricky),
            message(u"tool"_s, u"{\"toolName\":\"x\"}"_s), message(u"system"_s, u"s"_s)});
    const QByteArray bytes = ExportService::shareGPT(c);
    // A raw newline can only come from indentation here, because newlines inside JSON strings are
    // escaped.
    EXPECT_TRUE(bytes.contains("\n    \"")) << "pretty-printed";

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << bytes.toStdString();
    const QJsonObject top = document.object();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and says nothing
    // about the order in the file. Comparing the whole list also rules out extra keys.
    EXPECT_EQ(top.keys(), (QStringList {u"items"_s, u"title"_s}));
    EXPECT_EQ(top[u"title"_s].toString(), c.title);
    const QJsonArray items = top[u"items"_s].toArray();
    ASSERT_EQ(items.size(), 4);
    // Only the user role maps to "human"; assistant, tool and system messages all become "gpt".
    const QStringList from {u"human"_s, u"gpt"_s, u"gpt"_s, u"gpt"_s};
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject item = items[i].toObject();
        EXPECT_EQ(item.keys(), (QStringList {u"from"_s, u"value"_s}));
        EXPECT_EQ(item[u"from"_s].toString(), from[i]) << i;
        EXPECT_EQ(item[u"value"_s].toString(), c.messages[i].content) << i;
    }

    const QJsonDocument empty
        = QJsonDocument::fromJson(ExportService::shareGPT(conversation(u"E"_s, {}, {}, {})));
    // Checked before the emptiness, because toArray() gives an empty array for a missing or
    // mistyped value too.
    ASSERT_TRUE(empty.object()[u"items"_s].isArray());
    EXPECT_TRUE(empty.object()[u"items"_s].toArray().isEmpty());
}

// ---- PDF

struct PdfPage {
    // Text in the order poppler extracts it, with its own line breaks and spacing.
    QString text;
    poppler::rectf size;
    //! The union of every word's box, in points from the page's top left.
    poppler::rectf inked;
    // While this is false, inked is a default rectangle and must not be compared with the margins.
    bool hasText = false;
};

//! Each page of a PDF as poppler reads it; nothing when it is no PDF.
std::optional<QList<PdfPage>> readPdf(const QByteArray &bytes)
{
    // Poppler does not copy raw data, so the bytes have to outlive the document. They do here,
    // since the results are copied into PdfPage before the function returns.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.constData(), int(bytes.size())));
    if (!document)
        return std::nullopt;
    QList<PdfPage> pages;
    for (int i = 0; i < document->pages(); ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        // One unreadable page fails the whole read, so callers get either every page or nothing
        // and can trust the page count.
        if (!page)
            return std::nullopt;
        PdfPage p;
        // The byte array is not null-terminated, which is why its size is passed along.
        const poppler::byte_array utf8 = page->text().to_utf8();
        p.text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        p.size = page->page_rect(poppler::media_box);
        // Starts inside out, so that the first word box replaces all four edges.
        double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
        for (const poppler::text_box &box : page->text_list()) {
            const poppler::rectf r = box.bbox();
            left = std::min(left, r.left());
            top = std::min(top, r.top());
            right = std::max(right, r.right());
            bottom = std::max(bottom, r.bottom());
            p.hasText = true;
        }
        // Without a single word the edges are still inside out and would give a rectangle with a
        // negative width.
        if (p.hasText)
            p.inked = poppler::rectf(left, top, right - left, bottom - top);
        pages.append(p);
    }
    return pages;
}

// Lets a marker or a long word be found even where line wrapping or text extraction put whitespace
// inside it.
QString withoutSpaces(QString text)
{
    text.remove(QRegularExpression(u"\\s+"_s));
    return text;
}

// Letter size is 612 by 792 points and the margin is 48. With the tolerances below, ink may lie
// from 47 to 565 across and from 45 to 747 down.
void expectLetterPagesInsideTheMargins(const QList<PdfPage> &pages)
{
    for (qsizetype i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_DOUBLE_EQ(pages[i].size.width(), 612);
        EXPECT_DOUBLE_EQ(pages[i].size.height(), 792);
        // A page without words has no box to compare, but its size has been checked by now.
        if (!pages[i].hasText)
            continue;
        // Glyph boxes may reach a little past the line box (accents, descenders).
        EXPECT_GE(pages[i].inked.left(), 48 - 1);
        EXPECT_GE(pages[i].inked.top(), 48 - 3);
        EXPECT_LE(pages[i].inked.right(), 612 - 48 + 1);
        EXPECT_LE(pages[i].inked.bottom(), 792 - 48 + 3);
    }
}

TEST(ExportPdf, AConversationWithoutMessagesIsOnePage)
{
    const auto pages = readPdf(
        ExportService::pdf(conversation(u"Lonely title"_s, u"openai"_s, u"gpt-lonely"_s, {})));
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1);
    expectLetterPagesInsideTheMargins(*pages);
    EXPECT_TRUE(pages->first().text.contains(u"Lonely title"_s))
        << pages->first().text.toStdString();
    EXPECT_TRUE(pages->first().text.contains(u"OpenAI \u00B7 gpt-lonely"_s));
}

TEST(ExportPdf, ALongConversationFillsPagesInOrderWithEveryLineOnce)
{
    QList<ClaudeChatMessage> messages;
    constexpr int kCount = 40;
    for (int i = 0; i < kCount; ++i) {
        // The full stop right after the number keeps markers apart: "Begin1." does not occur in
        // "Begin10.", so counting a marker gives exactly its own uses.
        QString body = u"Begin%1. "_s.arg(i);
        for (int line = 0; line < 8; ++line)
            body += u"Some words that wrap across the width of the text area of the page. "_s;
        body += u"\nEnd%1."_s.arg(i);
        messages.append(message(i % 2 ? u"assistant"_s : u"user"_s, body));
    }
    // A word with no break in it wraps inside the area too.
    messages.append(message(u"assistant"_s, QString(3000, u'W') + u" Final"_s));
    const ChatConversation c = conversation(u"Long one"_s, u"anthropic"_s, u"m"_s, messages);

    const auto pages = readPdf(ExportService::pdf(c));
    ASSERT_TRUE(pages);
    ASSERT_GE(pages->size(), 3);
    expectLetterPagesInsideTheMargins(*pages);

    // Every marker once, in order; a page shows no line of another page twice.
    QString all;
    // The bar marks the page boundary, so the end of one page and the start of the next cannot
    // join into a marker that neither of them holds.
    for (const PdfPage &page : *pages)
        all += withoutSpaces(page.text) + u'|';
    // Moves forward to each marker found, so a marker that appears only before its predecessor is
    // not found and the test stops there.
    qsizetype at = 0;
    for (int i = 0; i < kCount; ++i) {
        for (const QString &marker : {u"Begin%1."_s.arg(i), u"End%1."_s.arg(i)}) {
            SCOPED_TRACE(marker.toStdString());
            EXPECT_EQ(all.count(marker), 1);
            const qsizetype found = all.indexOf(marker, at);
            ASSERT_GE(found, 0);
            at = found;
        }
    }
    // The body sentences, markers and title hold no capital W, so the count belongs to the long
    // word alone. A letter lost or repeated at a line or page break changes it.
    EXPECT_EQ(all.count(u'W'), 3000) << "every letter of the long word, once";
    EXPECT_TRUE(pages->last().text.contains(u"Final"_s));
    // Pages are filled before the next begins.
    for (qsizetype i = 0; i + 1 < pages->size(); ++i)
        EXPECT_GT((*pages)[i].inked.bottom(), 792 - 48 - 60) << "page " << i + 1;
}

// Code and prose copy out of the PDF letter for letter, whatever font the desktop gives: a
// ligature would come back as one character ("#\uFB00ecd2").
TEST(ExportPdf, TextCopiesOutLetterForLetter)
{
    // The colour stands once as inline code and once in a code block, hence the count of 2 below,
    // and "office" brings the same letter pair into prose.
    const QString content = u"Set `#ffecd2` as the office colour:\n\n```css\n.card { background: "
                            "#ffecd2; }\n```"_s;
    const ChatConversation c = conversation(u"Colours"_s, u"openai"_s, u"gpt-x"_s,
        {message(u"user"_s, u"Which shade?"_s), message(u"assistant"_s, content)});
    // The first font depends on the machine and may have no ligatures at all; the second one joins
    // ff, so the test has something to catch everywhere.
    const struct {
        const char *name;
        QFont font;
    } fonts[] = {
        {"the desktop's font", ExportService::pdfFont()},
        {"a font that joins ff", testsupport::ligatureFont()},
    };
    for (const auto &font : fonts) {
        SCOPED_TRACE(font.name);
        const auto pages = readPdf(ExportService::pdf(c, font.font));
        ASSERT_TRUE(pages);
        ASSERT_EQ(pages->size(), 1);
        const QString text = pages->first().text;
        EXPECT_EQ(text.count(u"#ffecd2"_s), 2) << text.toStdString();
        EXPECT_TRUE(text.contains(u"office"_s)) << text.toStdString();
        // U+FB00 to U+FB06 are the Latin ligature characters, from ff to st.
        static const QRegularExpression ligatures(u"[\uFB00-\uFB06]"_s);
        EXPECT_FALSE(text.contains(ligatures)) << text.toStdString();
    }
}

// ---- file names and writing

TEST(ExportFiles, ProposedFileNames)
{
    // One visible character made of three emoji and two joiners, 8 UTF-16 units in all. Titles are
    // cut at 40 such characters, so 45 copies shrink to 40 whole families, which is 320 units.
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
    // Slashes turn into dashes and leading dots go: "../../etc/passwd" becomes "..-..-etc-passwd"
    // and then "-..-etc-passwd". Backslashes, control characters, direction marks and lone
    // surrogates are dropped without a replacement, while the non-joiner U+200C stays because it
    // affects how Arabic letters connect. A title with nothing left falls back to "Conversation".
    const struct {
        QString title;
        ExportFormat format;
        QString expected;
    } cases[] = {
        {u"Plan A/B"_s, ExportFormat::markdown, u"Plan A-B.md"_s},
        {u"a/b/c"_s, ExportFormat::pdf, u"a-b-c.pdf"_s},
        {QString(50, u'x'), ExportFormat::pdf, QString(40, u'x') + u".pdf"_s},
        {QString(40, u'y'), ExportFormat::sharegpt, QString(40, u'y') + u".json"_s},
        {family.repeated(45), ExportFormat::markdown, family.repeated(40) + u".md"_s},
        {u"e\u0301"_s.repeated(41), ExportFormat::markdown, u"e\u0301"_s.repeated(40) + u".md"_s},
        // Titles can come from the model: nothing in the name hides it, disguises its
        // extension or leads out of the folder the dialog shows.
        {QString(), ExportFormat::sharegpt, u"Conversation.json"_s},
        {u"   "_s, ExportFormat::markdown, u"Conversation.md"_s},
        {u"..."_s, ExportFormat::markdown, u"Conversation.md"_s},
        {u".hidden"_s, ExportFormat::markdown, u"hidden.md"_s},
        {u"../../etc/passwd"_s, ExportFormat::markdown, u"-..-etc-passwd.md"_s},
        {u"a\\b"_s, ExportFormat::markdown, u"ab.md"_s},
        {u"one\ntwo\r\tthree"_s, ExportFormat::markdown, u"onetwothree.md"_s},
        {u"nul"_s + QChar(u'\0') + u"byte"_s, ExportFormat::pdf, u"nulbyte.pdf"_s},
        {u"invoice\u202Efdp.exe"_s, ExportFormat::markdown, u"invoicefdp.exe.md"_s},
        {u"\u2066isolate\u2069 \u200Emark\u200F \u202Aembed\u202C"_s, ExportFormat::markdown,
            u"isolate mark embed.md"_s},
        {u"line\u2028para\u2029end"_s, ExportFormat::markdown, u"lineparaend.md"_s},
        {u"zero\u200Bwidth\uFEFF"_s, ExportFormat::markdown, u"zerowidth.md"_s},
        {u"half "_s + QChar(0xD800) + u"pair"_s, ExportFormat::markdown, u"half pair.md"_s},
        {u"\u0628\u200C\u0627 caf\u00E9 \U0001F600"_s, ExportFormat::markdown,
            u"\u0628\u200C\u0627 caf\u00E9 \U0001F600.md"_s},
    };
    // Just the title is set, so each expected name follows from the title and the format alone.
    for (const auto &c : cases) {
        ChatConversation conversation;
        conversation.title = c.title;
        EXPECT_EQ(ExportService::proposedFileName(conversation, c.format), c.expected)
            << c.title.toStdString();
    }
}

TEST(ExportFiles, WritesEachFormatAndReportsAFailedWrite)
{
    QTemporaryDir dir;
    const ChatConversation c = conversation(u"T"_s, u"anthropic"_s, u"m"_s,
        {message(u"user"_s, u"Hi"_s), message(u"assistant"_s, u"Hello"_s, 0.5)});
    const struct {
        ExportFormat format;
        // The first bytes that identify the format, enough to tell that the old content is gone.
        QByteArray starts;
    } formats[] = {
        {ExportFormat::markdown, "# T\n"},
        {ExportFormat::pdf, "%PDF-"},
        {ExportFormat::sharegpt, "{"},
    };
    for (const auto &f : formats) {
        SCOPED_TRACE(fileExtension(f.format).toStdString());
        const QString path = dir.filePath(u"out."_s + fileExtension(f.format));
        // An existing file is replaced.
        ASSERT_TRUE(AtomicFile::write(path, "old"));
        const AtomicFile::Result result = ExportService::write(c, f.format, path);
        ASSERT_TRUE(result) << result.error->text.toStdString();
        // A failed read turns into empty bytes, which fail the check below instead of
        // dereferencing an empty optional.
        const QByteArray written = AtomicFile::read(path).value_or(QByteArray());
        EXPECT_TRUE(written.startsWith(f.starts));
        // The two text formats must match contents() byte for byte; for the PDF the signature is
        // enough here, as its pages are examined in the tests above.
        if (f.format != ExportFormat::pdf) {
            EXPECT_EQ(written, ExportService::contents(c, f.format));
        }
    }

    // A folder that does not exist, and a folder in the file's place: an error, nothing written.
    const QString missing = dir.filePath(u"missing/out.md"_s);
    // The missing parent folder is not created on the way; the check further down confirms it.
    AtomicFile::Result result = ExportService::write(c, ExportFormat::markdown, missing);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->kind, ServiceError::Kind::io);
    EXPECT_FALSE(result.error->text.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"missing"_s)));

    const QString folder = dir.filePath(u"taken.pdf"_s);
    // A directory now occupies the target path, so the write has to fail and the directory has to
    // survive it.
    ASSERT_TRUE(QDir().mkdir(folder));
    result = ExportService::write(c, ExportFormat::pdf, folder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->kind, ServiceError::Kind::io);
    EXPECT_FALSE(result.error->text.isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Hidden entries are listed too, so that a leftover dot file would show. The list comes sorted
    // by name: the three files from the loop and the folder made above.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList {u"out.json"_s, u"out.md"_s, u"out.pdf"_s, u"taken.pdf"_s}))
        << "no temporary file is left behind";
}

// ---- the save dialog, from the toolbar and the sidebar

class ExportPanelTest : public composertest::ComposerTest {
protected:
    // Polls for a visible dialog and returns null after a timeout, so callers assert the result
    // before using it. The wait is an EXPECT because a fatal assertion can only be used in a
    // function returning void.
    QFileDialog *openPanel()
    {
        // A closed panel lingers until its deferred deletion.
        QFileDialog *panel = nullptr;
        EXPECT_TRUE(testsupport::waitUntil([&] {
            for (QFileDialog *d : view().window()->findChildren<QFileDialog *>(u"exportPanel"_s))
                if (d->isVisible())
                    panel = d;
            return panel != nullptr;
        }));
        return panel;
    }
};

// Exports one conversation twice: from the toolbar as Markdown into an existing folder, then from
// the sidebar as PDF into a missing one, which brings up the error box.
TEST_F(ExportPanelTest, BothMenusProposeTheNameAndWriteWhereTheUserChose)
{
    QTemporaryDir dir;
    const QUuid id = addConversation(u"openai"_s,
        {message(u"user"_s, u"Question"_s), message(u"assistant"_s, u"Answer"_s)}, u"gpt-4o"_s);
    // The slash in the title shows that both menus pass it through the file name rules: "A/B" is
    // proposed as "A-B".
    chat->store.renameConversation(id, u"Notes on A/B testing"_s);
    // Taken after the renaming, so its title matches what gets exported. The "this->" is needed
    // because the new variable already hides the method of the same name in its own initializer.
    const ChatConversation stored = this->stored(id);

    ASSERT_TRUE(toolbar().exportButton()->isVisibleTo(&toolbar()));
    composertest::choose(toolbar().exportMenu(), u"Markdown (.md)"_s);
    QFileDialog *panel = openPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(panel->defaultSuffix(), u"md"_s);
    // value(0) gives an empty string when nothing is selected, so the comparison fails cleanly
    // rather than reading past the list.
    EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).fileName(), u"Notes on A-B testing.md"_s);
    testsupport::saveScreenshot(panel, u"export_panel"_s);
    const QString path = dir.filePath(u"notes.md"_s);
    // Stands in for the user's choice: whatever is connected to the signal runs with this path.
    // Closing the panel afterwards keeps openPanel() from picking it up again for the second
    // export.
    Q_EMIT panel->fileSelected(path);
    panel->close();
    // Written on a worker, whole or not at all.
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(path); }));
    EXPECT_EQ(AtomicFile::read(path), ExportService::markdown(stored).toUtf8());

    auto *sidebar = qobject_cast<Sidebar *>(view().sidebar());
    ASSERT_TRUE(sidebar);
    // The test owns the menu it is given. The Export submenu and its actions are used only while
    // this pointer is alive.
    std::unique_ptr<QMenu> menu(sidebar->conversationMenu(id));
    ASSERT_TRUE(menu);
    QMenu *exportMenu = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == u"Export"_s)
            exportMenu = a->menu();
    ASSERT_TRUE(exportMenu);
    // If no action has this label nothing is triggered, and the failure shows up as a timeout in
    // openPanel().
    for (QAction *a : exportMenu->actions())
        if (a->text() == u"PDF (.pdf)"_s)
            a->trigger();
    panel = openPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->defaultSuffix(), u"pdf"_s);
    EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).fileName(), u"Notes on A-B testing.pdf"_s);

    // A failed write is shown, and leaves nothing.
    Q_EMIT panel->fileSelected(dir.filePath(u"gone/notes.pdf"_s));
    panel->close();
    QMessageBox *box = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        // The box may not exist during the first polls, so the pointer is tested before its
        // visibility.
        box = view().window()->findChild<QMessageBox *>(u"exportError"_s);
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->text(), u"The conversation could not be exported."_s);
    EXPECT_TRUE(box->informativeText().contains(u"notes.pdf"_s))
        << box->informativeText().toStdString();
    testsupport::saveScreenshot(box, u"export_error"_s);
    box->close();
    // The folder named in the chosen path must not have been created by the failed attempt.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"gone"_s)));
}

// A long conversation's PDF takes seconds: the window goes on handling events (here a timer)
// while it is made, shows that it is busy, and the file appears whole at the end.
TEST_F(ExportPanelTest, APdfIsMadeWhileTheWindowGoesOn)
{
    QTemporaryDir dir;
    QList<ClaudeChatMessage> messages;
    // 40 messages of 60 sentences each make a document long enough to keep the export busy for a
    // while and to fill more than three pages.
    for (int i = 0; i < 40; ++i)
        messages << message(i % 2 ? u"assistant"_s : u"user"_s,
            u"Paragraph %1 with words enough to wrap. "_s.arg(i).repeated(60));
    addConversation(u"openai"_s, messages, u"gpt-4o"_s);
    composertest::choose(toolbar().exportMenu(), u"PDF (.pdf)"_s);
    QFileDialog *panel = openPanel();
    ASSERT_TRUE(panel);

    // Counts timer events handled by this thread's event loop; it would stand still if the PDF
    // were made on this thread.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    // The lambda refers to ticks, which is declared before the timer and therefore outlives it
    // when the test ends.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    const QString path = dir.filePath(u"long.pdf"_s);
    Q_EMIT panel->fileSelected(path);
    panel->close();
    EXPECT_FALSE(QFileInfo::exists(path)) << "the PDF is not made inside the dialog's answer";
    // Looked up without waiting, so the progress dialog must already exist when the signal
    // returns. The QPointer becomes null once the dialog is deleted, which the wait near the end
    // relies on.
    const QPointer<QProgressDialog> progress
        = view().window()->findChild<QProgressDialog *>(u"exportProgress"_s);
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
    testsupport::saveScreenshot(progress, u"export_pdf_progress"_s);
    int ticksWhileMaking = 0;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            // Keeps the last count seen while the file was still missing, so ticks that come after
            // the file has appeared do not count as progress during the export.
            if (!QFileInfo::exists(path))
                ticksWhileMaking = ticks;
            return QFileInfo::exists(path);
        },
        std::chrono::seconds(120)));
    EXPECT_GT(ticksWhileMaking, 0);
    // The dialog may go a little later than the file appears. Being hidden and being deleted both
    // end the wait.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !progress || !progress->isVisible(); }));
    const auto pages = readPdf(*AtomicFile::read(path));
    ASSERT_TRUE(pages);
    EXPECT_GT(pages->size(), 3);
    // Messages are numbered 0 to 39, so finding 39 on the last page shows that the file was
    // complete when it was read.
    EXPECT_TRUE(pages->last().text.contains(u"Paragraph 39"_s));
}

} // namespace
