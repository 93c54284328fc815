// One message row: the face by role, cutting long texts, the plain-text switch while streaming,
// the display settings and the places other views attach to.

#include "TestSupport.h"

#include "RenderingSupport.h"

#include "core/SettingsKeys.h"
#include "models/AIProviderCatalog.h"
#include "theme/ThemeManager.h"
#include "views/ThemeAccent.h"
#include "views/widgets/MessageRow.h"
#include "views/widgets/PictureStrip.h"
#include "views/widgets/PlainTextView.h"
#include "views/widgets/ToolCallRow.h"
#include "views/widgets/TypingDots.h"
#include "views/widgets/markdown/MarkdownText.h"
#include "views/widgets/markdown/RichTextView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTest>

namespace {

using testsupport::TempEnvTest;

// Builds single message row widgets from made-up messages and checks what they show, mostly
// without opening a window. The row() helper of the base fixture makes the widget,
// rendering::render lays it out and paints it at a given width, and the checks then read its child
// views, geometry or painted pixels. Table-driven tests take their inputs and expected results
// from case structs, while the other tests change one row step by step. Settings are written to
// the shared UserDefaults, which rows read when built and follow afterwards, so a test sets what
// it needs before the check that depends on it. Geometry is read after a render, since positions
// depend on the width.
const QString kFamily = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // one character
// Two regional indicators, each a surrogate pair, so one visible character takes 4 UTF-16 units.
// The family above takes 8: three pairs and two joiners. Limits counted with QString::size() would
// therefore give other results than limits counted in characters.
const QString kFlag = u"\U0001F1EB\U0001F1F7"_s; // one character
// A base letter and a combining accent: 2 units without any surrogate pair, so counting code
// points would also give 2 here instead of 1.
const QString kAccented = u"e\u0301"_s; // one character

// Repeats whole characters, so the result has exactly `times` visible characters whatever size()
// says: 1600 flags make 6400 units.
QString repeated(const QString &piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Common ground for the row tests. Rows are locals of the test body and so are destroyed before
// the fixture's theme, whose address their accent was made from.
class MessageRowTest : public TempEnvTest {
protected:
    // Each row gets a fresh id and the same provider, so differences between rows come from the
    // message, the streaming flag, the settings and the theme. The caller owns the row; a row has
    // no parent widget.
    std::unique_ptr<MessageRow> row(const ClaudeChatMessage &message, bool streaming = false)
    {
        auto r = std::make_unique<MessageRow>(message, AIProviderCatalog::provider(u"anthropic"),
            QUuid::createUuid(), streaming, themeAccent(&theme));
        // A fixed light palette keeps the colour checks independent of the desktop the tests run
        // on.
        r->setPalette(rendering::palette(ColorScheme::light));
        return r;
    }

    // Takes effect at once for rows that already exist too; several tests change a setting under a
    // live row and check it on the next line.
    static void setSetting(const SettingKey &key, const QJsonValue &value)
    {
        UserDefaults::standard().setValue(key, value);
    }

    // Sends the enter or leave event straight to the widget, so no real pointer is moved and the
    // widget need not be on screen. sendEvent returns after the event was handled, so the hover
    // state can be checked right away.
    static void hover(QWidget *widget, bool inside)
    {
        if (inside) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(widget, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(widget, &leave);
        }
    }

    ThemeManager theme;
};

// --- Faces -------------------------------------------------------------------------------------

struct FaceCase {
    // Ends up in the test's name through the lambda given to INSTANTIATE_TEST_SUITE_P, so it must
    // be unique within its table and hold only letters, digits and underscores. The same goes for
    // the other case structs.
    const char *name;
    const char16_t *role;
    MessageRow::Face face;
};

// Only the exact lower-case "tool" and "user" have faces of their own; anything else, the empty
// role included, falls back to the assistant's face.
const FaceCase kFaceCases[] = {
    {"Tool", u"tool", MessageRow::Face::tool},
    {"User", u"user", MessageRow::Face::user},
    {"Assistant", u"assistant", MessageRow::Face::assistant},
    {"SystemIsDrawnAsAssistant", u"system", MessageRow::Face::assistant},
    {"RolesAreCaseSensitive", u"User", MessageRow::Face::assistant},
    {"ToolInCapitalsIsNoTool", u"TOOL", MessageRow::Face::assistant},
    {"EmptyRole", u"", MessageRow::Face::assistant},
};

class MessageFaceTest : public MessageRowTest, public ::testing::WithParamInterface<FaceCase> { };

TEST_P(MessageFaceTest, TheRoleChoosesTheFace)
{
    const FaceCase &c = GetParam();
    // Every role gets the same tool record as its content, so the face can only come from the role
    // and not from content that looks like a tool call.
    const ToolCallRecord record {u"read_file"_s, u"{}"_s, u"done"_s, false};
    auto r = row(rendering::message(QString::fromUtf16(c.role), record.toJsonText()));
    rendering::render(r.get(), 700);
    EXPECT_EQ(r->face(), c.face);
    switch (c.face) {
    case MessageRow::Face::tool:
        ASSERT_NE(r->toolRow(), nullptr);
        EXPECT_EQ(r->markdownView(), nullptr);
        // A tool row has nothing above or below its call, so both heights must agree at the
        // rendered width.
        EXPECT_EQ(r->height(), r->toolRow()->heightForWidth(700));
        break;
    case MessageRow::Face::user:
        EXPECT_EQ(r->toolRow(), nullptr);
        // The bubble spans from 80 + 8 off the leading edge to the trailing edge.
        EXPECT_EQ(r->contentFrame().left(), 88);
        // QRect::right() is left + width - 1, so the last column of a 700-wide row is 699.
        EXPECT_EQ(r->contentFrame().right(), 699);
        break;
    case MessageRow::Face::assistant:
        EXPECT_EQ(r->toolRow(), nullptr);
        // The card follows the 28-point logo and 11 points of spacing; the record is shown as text.
        EXPECT_EQ(r->contentFrame().left(), 39);
        ASSERT_NE(r->markdownView(), nullptr);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Roles, MessageFaceTest, ::testing::ValuesIn(kFaceCases),
    [](const auto &info) { return std::string(info.param.name); });

// --- Cutting long messages ---------------------------------------------------------------------

struct CutCase {
    // Each case gives the role, text and setting that go in, and the displayed text and button
    // that must come out.
    const char *name;
    const char16_t *role;
    QString content;
    bool collapse;
    QString shown;
    bool button;
};

const QString kCut = u"\u2026"_s;

// The limit is 1600 visible characters, and the ellipsis comes on top of it: 1601 characters
// become 1600 plus the ellipsis. In the emoji boundary case, 1599 letters and the family make
// 1600, so the cut falls behind the family; a cut at 1600 UTF-16 units would split its first
// surrogate pair. 1600 flags are 6400 units and still stay whole.
std::vector<CutCase> cutCases()
{
    const QString a1600 = rendering::letters(1600);
    return {
        {"Exactly1600ShownWhole", u"assistant", a1600, true, a1600, false},
        {"Of1601CutWithEllipsisAndButton", u"assistant", a1600 + u"b"_s, true, a1600 + kCut, true},
        {"CollapsingOffShowsEverything", u"assistant", rendering::letters(5000), false,
            rendering::letters(5000), false},
        {"UserMessageCutWithoutButton", u"user", rendering::letters(5000), true, a1600 + kCut,
            false},
        {"EmojiAtTheBoundaryStaysWhole", u"assistant",
            rendering::letters(1599) + kFamily + u"bbb"_s, true,
            rendering::letters(1599) + kFamily + kCut, true},
        {"EmojiCountOncePerCharacter", u"assistant", repeated(kFlag, 1600), true,
            repeated(kFlag, 1600), false},
        {"AccentedLettersCountOnce", u"user", repeated(kAccented, 1601), true,
            repeated(kAccented, 1600) + kCut, false},
    };
}

class CutTest : public MessageRowTest, public ::testing::WithParamInterface<CutCase> { };

TEST_P(CutTest, LongTextsAreCutAt1600Characters)
{
    const CutCase &c = GetParam();
    setSetting(SettingsKeys::collapseLongMessages, c.collapse);
    auto r = row(rendering::message(QString::fromUtf16(c.role), c.content));
    EXPECT_EQ(r->displayContent(), c.shown);
    // The Markdown view must have received the cut text as well, not just the row's own accessor.
    EXPECT_EQ(r->markdownView()->content(), c.shown);
    // Compares presence with expectation in both directions, and stops the test on a mismatch
    // because the next check dereferences the button. User rows are cut too but get no button.
    ASSERT_EQ(r->collapseButton() != nullptr, c.button);
    if (c.button) {
        EXPECT_EQ(r->collapseButton()->text(), u"Show more"_s);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, CutTest, ::testing::ValuesIn(cutCases()),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessageRowTest, ShowMoreShowsTheWholeTextAndShowLessCutsItAgain)
{
    const QString text = rendering::letters(3000);
    auto r = row(rendering::message(u"assistant"_s, text));
    rendering::render(r.get(), 700);
    r->show();
    // Taken while the text is still cut, as the reference for the growth after the click.
    const int cutHeight = r->heightForWidth(700);
    QTest::mouseClick(r->collapseButton(), Qt::LeftButton);
    EXPECT_EQ(r->displayContent(), text);
    EXPECT_EQ(r->collapseButton()->text(), u"Show less"_s);
    // The displayed text changes with the click, but the height is waited for, up to 30 seconds,
    // instead of being read once. The margin of 50 keeps a change of a few pixels from passing for
    // the full text.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return r->heightForWidth(700) > cutHeight + 50; }, 30s));
    QTest::mouseClick(r->collapseButton(), Qt::LeftButton);
    EXPECT_EQ(r->displayContent(), rendering::letters(1600) + kCut);
    EXPECT_EQ(r->collapseButton()->text(), u"Show more"_s);
}

TEST_F(MessageRowTest, TheButtonTextsFollowTheFrenchTable)
{
    setSetting(SettingsKeys::appLanguage, u"fr"_s);
    auto r = row(rendering::message(u"assistant"_s, rendering::letters(2000)));
    EXPECT_EQ(r->collapseButton()->text(), u"Afficher plus"_s);
    // Expands without a mouse click; the button's text must change along with the state.
    r->setExpanded(true);
    EXPECT_EQ(r->collapseButton()->text(), u"R\u00e9duire"_s);
}

// --- Markdown and plain text -------------------------------------------------------------------

struct PlainCase {
    const char *name;
    QString content;
    bool streaming;
    bool plain;
};

// The plain-text limit is 12000 visible characters and applies to streaming rows only. 12000
// families are 96000 UTF-16 units and must still be Markdown. A stored text of 12001 stays
// Markdown, as the cut leaves it far shorter.
std::vector<PlainCase> plainCases()
{
    return {
        {"Streaming12000IsMarkdown", rendering::letters(12000), true, false},
        {"Streaming12001IsPlain", rendering::letters(12001), true, true},
        {"Stored12001IsMarkdown", rendering::letters(12001), false, false},
        {"Streaming12000EmojiIsMarkdown", repeated(kFamily, 12000), true, false},
        {"Streaming12001EmojiIsPlain", repeated(kFamily, 12001), true, true},
    };
}

class PlainSwitchTest : public MessageRowTest, public ::testing::WithParamInterface<PlainCase> { };

TEST_P(PlainSwitchTest, AStreamingTextPast12000CharactersIsPlain)
{
    const PlainCase &c = GetParam();
    auto r = row(rendering::message(u"assistant"_s, c.content), c.streaming);
    EXPECT_EQ(r->showsPlainText(), c.plain);
    // Exactly one of the two views exists at a time, so the plain one must be there just when the
    // Markdown one is not.
    EXPECT_EQ(r->plainView() != nullptr, c.plain);
    EXPECT_EQ(r->markdownView() != nullptr, !c.plain);
    // A streaming text is never cut; a stored one is.
    EXPECT_EQ(r->isCut(), !c.streaming);
}

INSTANTIATE_TEST_SUITE_P(Texts, PlainSwitchTest, ::testing::ValuesIn(plainCases()),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessageRowTest, AStreamingReplySwitchesToPlainTextOnceAndThenOnlyAppends)
{
    ClaudeChatMessage live = rendering::message(u"assistant"_s, u"# Title\n\n"_s);
    auto r = row(live, true);
    rendering::render(r.get(), 700);
    QString text = live.content;
    // Starts from the 9 characters of the title and adds lines of 34, which stops at 9 + 350 * 34
    // = 11909, just under the limit of 12000. The text is plain ASCII, so size() equals the number
    // of characters.
    while (text.size() < 11900)
        text += u"Some **streamed** words and more.\n"_s;
    live.content = text;
    r->setMessage(live);
    EXPECT_NE(r->markdownView(), nullptr);

    // 11909 + 200 = 12109 crosses the limit, so this one update must replace the Markdown view.
    text += rendering::letters(200);
    live.content = text;
    r->setMessage(live);
    ASSERT_NE(r->plainView(), nullptr);
    EXPECT_EQ(r->markdownView(), nullptr);
    // Remembered to show that later updates keep the same document. Replacing it with each piece
    // of the stream would change this pointer.
    const QTextDocument *document = r->plainView()->document();
    for (int i = 0; i < 5; ++i) {
        text += u" more"_s;
        live.content = text;
        r->setMessage(live);
    }
    EXPECT_EQ(r->plainView()->document(), document);
    EXPECT_EQ(r->plainView()->text(), text);
    // The markup stays as written.
    EXPECT_TRUE(r->plainView()->text().contains(u"**streamed**"_s));

    // The stored message that replaces the live row is Markdown again, and cut.
    auto stored = row(rendering::message(u"assistant"_s, text));
    EXPECT_NE(stored->markdownView(), nullptr);
    EXPECT_TRUE(stored->isCut());
}

TEST_F(MessageRowTest, WithMarkdownOffTheMarkupIsShownAndTextCanBeSelectedInBothModes)
{
    const QString text = u"a **bold** word"_s;
    setSetting(SettingsKeys::markdownEnabled, false);
    auto plain = row(rendering::message(u"assistant"_s, text));
    rendering::render(plain.get(), 700);
    ASSERT_NE(plain->plainView(), nullptr);
    EXPECT_EQ(plain->markdownView(), nullptr);
    plain->plainView()->selectAll();
    EXPECT_EQ(plain->plainView()->selectedText(), text);

    // The existing row must swap its views on the setting alone, without a new message.
    setSetting(SettingsKeys::markdownEnabled, true);
    ASSERT_NE(plain->markdownView(), nullptr);
    rendering::render(plain.get(), 700);
    // The Markdown view holds its text in inner text views, and the selection is made there.
    // Rendering first makes sure the content is laid out.
    auto *view = plain->markdownView()->findChild<RichTextView *>();
    ASSERT_NE(view, nullptr);
    view->selectAll();
    // The asterisks are gone from the selection, while the plain view above gave them back.
    EXPECT_EQ(view->selectedText(), u"a bold word"_s);
}

TEST_F(MessageRowTest, PlainUserTextIsAlignedToTheTrailingEdge)
{
    setSetting(SettingsKeys::markdownEnabled, false);
    auto user = row(rendering::message(u"user"_s, u"hi"_s));
    auto reply = row(rendering::message(u"assistant"_s, u"hi"_s));
    // Read from the document's default text option, so the check needs no rendering.
    const auto alignment
        = [](MessageRow *r) { return r->plainView()->document()->defaultTextOption().alignment(); };
    EXPECT_TRUE(alignment(user.get()) & Qt::AlignRight);
    EXPECT_TRUE(alignment(reply.get()) & Qt::AlignLeft);
}

// --- The live row ------------------------------------------------------------------------------

TEST_F(MessageRowTest, AnEmptyLiveReplyShowsDotsAndNoTime)
{
    auto live = row(rendering::message(u"assistant"_s, QString()), true);
    rendering::render(live.get(), 700);
    ASSERT_NE(live->placeholderDots(), nullptr);
    // isVisibleTo tells whether the dots would show if the row did, which works although the row
    // itself is never shown.
    EXPECT_TRUE(live->placeholderDots()->isVisibleTo(live.get()));
    EXPECT_EQ(live->trailingDots(), nullptr);
    EXPECT_TRUE(live->timeText().isEmpty());
    EXPECT_EQ(live->placeholderDots()->color(), QColor(0xD9, 0x77, 0x57));

    // The first text turns the waiting dots into dots behind the text: the placeholder goes away
    // and the trailing dots appear, in the same row.
    live->setMessage(rendering::message(u"assistant"_s, u"Hello"_s));
    rendering::render(live.get(), 700);
    EXPECT_EQ(live->placeholderDots(), nullptr);
    ASSERT_NE(live->trailingDots(), nullptr);
    // The dots follow the text.
    EXPECT_GT(live->trailingDots()->y(), live->markdownView()->geometry().bottom());

    // A stored reply without text (an image message) shows no dots at all.
    auto stored = row(rendering::message(u"assistant"_s, QString()));
    EXPECT_EQ(stored->placeholderDots(), nullptr);
    EXPECT_EQ(stored->trailingDots(), nullptr);
    EXPECT_EQ(stored->markdownView(), nullptr);
    EXPECT_FALSE(stored->timeText().isEmpty());
    // The time must not carry seconds: "9:41:07" would match the pattern, "9:41" does not.
    EXPECT_FALSE(stored->timeText().contains(QRegularExpression(u"\\d:\\d\\d:\\d\\d"_s)));
}

// The lit dot is the number of whole quarter seconds modulo the three dots. For 1000.3 seconds
// that is 4001 quarters, and 4001 = 3 * 1333 + 2, so dot 2. At 0.75 the light is back at dot 0.
TEST(TypingDotsTest, TheLightMovesOnFourTimesASecond)
{
    const std::pair<double, int> cases[]
        = {{0.0, 0}, {0.24, 0}, {0.25, 1}, {0.5, 2}, {0.75, 0}, {1.0, 1}, {1000.3, 2}};
    for (const auto &[seconds, dot] : cases)
        EXPECT_EQ(TypingDots::litDot(seconds), dot) << seconds;
}

// --- Looks -------------------------------------------------------------------------------------

struct LookCase {
    const char *name;
    const char16_t *mode;
    bool bubbles;
};

// The mode is compared with its case: only "bubbles" gives bubbles, and "Bubbles" counts as
// unknown text and falls back to compact.
const LookCase kLookCases[] = {
    {"Bubbles", u"bubbles", true},
    {"Compact", u"compact", false},
    {"AnyOtherTextIsCompact", u"Bubbles", false},
};

class LookTest : public MessageRowTest, public ::testing::WithParamInterface<LookCase> { };

TEST_P(LookTest, TheDisplayModeChoosesBubblesOrCompactRows)
{
    const LookCase &c = GetParam();
    theme.setThemeID(u"custom"_s);
    // Both custom colours get the same value, so there is a single colour to look for, whichever
    // of them the row paints with.
    theme.setCustomPrimaryHex(u"#0090FF"_s);
    theme.setCustomSecondaryHex(u"#0090FF"_s);
    setSetting(SettingsKeys::messageDisplayMode, QString::fromUtf16(c.mode));

    auto user = row(rendering::message(u"user"_s, u"Hello there"_s));
    const QImage image = rendering::render(user.get(), 700);
    // Counts the pixels of the frame that lie close to the accent. A filled bubble gives far more
    // than 500, while a compact row must not have a single one.
    const int accentPixels
        = rendering::countNear(image, user->contentFrame(), QColor(0x00, 0x90, 0xFF), 30);
    const QColor text = user->markdownView()->textColor();
    if (c.bubbles) {
        EXPECT_GT(accentPixels, 500);
        EXPECT_EQ(text, QColor(Qt::white));
    } else {
        EXPECT_EQ(accentPixels, 0);
        // Without a fill behind it, white text would be unreadable on a light window, so the
        // compact row uses the palette's text colour.
        EXPECT_EQ(text, user->palette().color(QPalette::WindowText));
    }

    auto reply = row(rendering::message(u"assistant"_s, u"Hello"_s));
    const QImage card = rendering::render(reply.get(), 700);
    // Inside the card, just below its top edge, away from the text: the card's fill or nothing.
    const QPoint inside(reply->contentFrame().right() - 20, reply->contentFrame().top() + 3);
    // Relies on the rendered image staying transparent where nothing is painted, so any alpha here
    // means that the card has a fill.
    EXPECT_EQ(card.pixelColor(inside).alpha() > 0, c.bubbles);
}

INSTANTIATE_TEST_SUITE_P(Modes, LookTest, ::testing::ValuesIn(kLookCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessageRowTest, AttachmentChipsSitAboveTheBubbleOnlyWhenThereAreAny)
{
    ClaudeChatMessage message = rendering::message(u"user"_s, u"See the file"_s);
    auto bare = row(message);
    rendering::render(bare.get(), 700);
    EXPECT_EQ(bare->contentFrame().top(), 0);

    message.attachmentNames = {u"report.pdf"_s};
    auto withChips = row(message);
    const QImage image = rendering::render(withChips.get(), 700);
    EXPECT_GT(withChips->contentFrame().top(), 10);
    // Looks for text-coloured pixels in the strip above the bubble, so empty space reserved for
    // the chips would not pass.
    EXPECT_GT(rendering::countNear(image, QRect(0, 0, 700, withChips->contentFrame().top()),
                  withChips->palette().color(QPalette::WindowText), 60),
        10);
}

// --- A user's own pictures ----------------------------------------------------------------------

struct PictureCase {
    const char *name;
    // Per file: its stored pixel size; an empty size is a missing file, a negative one a file
    // that is no picture. `turned` tags them to be shown turned a quarter, as a camera does.
    QList<QSize> files;
    bool turned;
    int width;
    QList<QRect> shown; // in the row, at `width`
};

// GoogleTest finds this by argument lookup and prints the case's name; otherwise it would dump the
// raw bytes of the struct.
void PrintTo(const PictureCase &c, std::ostream *out)
{
    *out << c.name;
}

// Pictures are scaled down to fit 200 by 200, never up: 800x400 becomes 200x100 at x = 700 - 200 =
// 500, and 300x900 becomes 66x200 at 634. In a 500-wide row the column is 412 wide, so two
// pictures of 200 and a gap of 6 fit (406, starting at 94) and the third wraps. The lower picture
// of a line stands on the line's bottom edge, at y = 100, and the next line starts at 200 + 6.
std::vector<PictureCase> pictureCases()
{
    // The column of a 700-wide row runs from 88 to 699.
    return {
        {"WideIsBoundedInWidth", {{800, 400}}, false, 700, {{500, 0, 200, 100}}},
        {"TallIsBoundedInHeight", {{300, 900}}, false, 700, {{634, 0, 66, 200}}},
        {"SmallIsNotEnlarged", {{40, 30}}, false, 700, {{660, 0, 40, 30}}},
        {"ATurnedPhotoIsShownTurned", {{400, 200}}, true, 700, {{600, 0, 100, 200}}},
        {"MissingFileTakesNoRoom", {{}}, false, 700, {}},
        {"UnreadableFileTakesNoRoom", {{-1, -1}}, false, 700, {}},
        {"OnlyTheReadableOnesShow", {{}, {300, 300}, {-1, -1}}, false, 700, {{500, 0, 200, 200}}},
        {"ALineOfTwoThenOneAtTheTrailingEdge", {{400, 400}, {400, 200}, {400, 400}}, false, 500,
            {{94, 0, 200, 200}, {300, 100, 200, 100}, {300, 206, 200, 200}}},
    };
}

class PictureTest : public MessageRowTest, public ::testing::WithParamInterface<PictureCase> {
protected:
    // Returns the paths in the order of the case's files, which is also the order in which the
    // pictures must appear.
    QStringList writeFiles(const PictureCase &c)
    {
        QStringList paths;
        for (qsizetype i = 0; i < c.files.size(); ++i) {
            const QSize size = c.files[i];
            const QString path = tempEnv.home() + u"/attached-%1.jpg"_s.arg(i);
            paths.append(path);
            if (size.isNull())
                continue;
            if (size.width() < 0) {
                // The extension promises a JPEG, so only reading the content can show that it is
                // none. The file is closed at the end of this block, so its bytes are written
                // before a row opens it.
                QFile file(path);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("not a picture at all");
                continue;
            }
            QImage image(size, QImage::Format_RGB32);
            image.fill(QColor(0x10, 0xC0, 0x40));
            QImageWriter writer(path, "jpeg");
            // For JPEG the turn is stored as metadata and the pixels stay 400x200. The row has to
            // apply it, giving 200x400, before scaling down to 100x200.
            if (c.turned)
                writer.setTransformation(QImageIOHandler::TransformationRotate90);
            EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        }
        return paths;
    }
};

TEST_P(PictureTest, TheUsersPicturesStandAboveTheBubbleAtTheTrailingEdge)
{
    const PictureCase &c = GetParam();
    ClaudeChatMessage message = rendering::message(u"user"_s, u"What is in this picture?"_s);
    message.imagePaths = writeFiles(c);
    auto r = row(message);
    rendering::render(r.get(), c.width);
    QList<QRect> shown;
    // Without a readable picture there may be no strip at all; the list then stays empty, as those
    // cases expect.
    if (PictureStrip *strip = r->picturesView()) {
        // The strip reports its rectangles in its own coordinates, so they are moved by its
        // position to compare them with the row's.
        for (const QRect &rect : strip->pictureRects(strip->width()))
            shown.append(rect.translated(strip->pos()));
        // Decoding at the displayed size keeps a large photo from being held in memory at full
        // resolution.
        for (qsizetype i = 0; i < strip->count(); ++i)
            EXPECT_EQ(strip->decodedSize(i), shown[i].size()) << "decoded at the size shown";
    }
    EXPECT_EQ(shown, c.shown);
    // The bubble follows the pictures, and the row's height counts them.
    int bottom = -1;
    for (const QRect &rect : shown)
        bottom = std::max(bottom, rect.bottom());
    // Since bottom is the last covered pixel row, + 1 steps past it and 4 is the gap. For the wide
    // picture that is 99 + 1 + 4 = 104; with two lines it is 405 + 1 + 4 = 410.
    EXPECT_EQ(r->contentFrame().top(), shown.isEmpty() ? 0 : bottom + 1 + 4);
    EXPECT_EQ(r->height(), r->contentFrame().bottom() + 1);
}

INSTANTIATE_TEST_SUITE_P(Files, PictureTest, ::testing::ValuesIn(pictureCases()),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessageRowTest, PicturesHaveRoundedCornersAndOnlyUserRowsShowThem)
{
    // PNG keeps the fill colour exact, so the pixel check below can use a tolerance as small as 8.
    const QString path = tempEnv.home() + u"/attached-green.png"_s;
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(QColor(0x10, 0xC0, 0x40));
    ASSERT_TRUE(image.save(path));
    ClaudeChatMessage message = rendering::message(u"user"_s, u"Look"_s);
    message.imagePaths = {path};
    message.attachmentNames = {u"notes.txt"_s};
    auto user = row(message);
    const QImage shot = rendering::render(user.get(), 700);
    ASSERT_NE(user->picturesView(), nullptr);
    const QRect picture = user->picturesView()
                              ->pictureRects(user->picturesView()->width())
                              .first()
                              .translated(user->picturesView()->pos());
    // 300x200 scaled to a width of 200 gives a height of 133.3, which is rounded down to 133.
    EXPECT_EQ(picture, QRect(500, 0, 200, 133));
    const QColor green(0x10, 0xC0, 0x40);
    // All 16 pixels of a 4x4 square at the centre must be green, which proves that the picture was
    // painted and not just given room.
    EXPECT_EQ(rendering::countNear(shot, QRect(picture.center(), QSize(4, 4)), green, 8), 16);
    // The corner pixels must be mostly transparent; a limit of half opacity leaves room for
    // antialiased edges.
    for (const QPoint corner :
        {picture.topLeft(), picture.topRight(), picture.bottomLeft(), picture.bottomRight()})
        EXPECT_LT(shot.pixelColor(corner).alpha(), 128) << corner.x() << "," << corner.y();
    // Then the document names, then the bubble.
    EXPECT_GT(user->contentFrame().top(), picture.bottom() + 20);

    message.role = u"assistant"_s;
    auto reply = row(message);
    rendering::render(reply.get(), 700);
    EXPECT_EQ(reply->picturesView(), nullptr);
    // The same row turned into a user message shows them.
    message.role = u"user"_s;
    // A change of role through setMessage must rebuild the parts that depend on the role, not just
    // the text.
    reply->setMessage(message);
    EXPECT_NE(reply->picturesView(), nullptr);
}

// One row goes through all the changes without setMessage or a new render. The steps build on each
// other: collapsing is off before Markdown is, so the plain view at the end must hold all 2000
// characters.
TEST_F(MessageRowTest, DisplaySettingsAreFollowedLive)
{
    auto r = row(rendering::message(u"assistant"_s, rendering::letters(2000)));
    EXPECT_DOUBLE_EQ(r->markdownView()->fontSize(), 13);
    setSetting(SettingsKeys::messageFontSize, 17.5);
    EXPECT_DOUBLE_EQ(r->markdownView()->fontSize(), 17.5);
    EXPECT_TRUE(r->isCut());
    setSetting(SettingsKeys::collapseLongMessages, false);
    EXPECT_FALSE(r->isCut());
    EXPECT_EQ(r->collapseButton(), nullptr);
    setSetting(SettingsKeys::markdownEnabled, false);
    EXPECT_NE(r->plainView(), nullptr);
    EXPECT_EQ(r->plainView()->text().size(), 2000);
}

// --- Attached pieces ---------------------------------------------------------------------------

class Piece : public QWidget {
public:
    // A fixed hint gives the layout something to place, so positions can be checked without the
    // real bars and views.
    QSize sizeHint() const override { return {120, 20}; }
};

struct PieceCase {
    const char *name;
    const char16_t *role;
    bool streaming;
    bool hovering;
    qint64 inputTokens;
    qint64 outputTokens;
    bool infoBarSetting;
    bool actionBar;
    bool images;
    bool sources;
    bool infoBar;
};

// The action bar needs hovering on a stored user or assistant row. Images show on assistant rows,
// live ones included, and sources on stored assistant rows. The info bar also needs its setting
// and at least one token count above zero: 0 and 12 show it, 0 and 0 do not.
const PieceCase kPieceCases[] = {
    {"StoredReplyHovered", u"assistant", false, true, 1234, 56, true, true, true, true, true},
    {"StoredReplyNotHovered", u"assistant", false, false, 1234, 56, true, false, true, true, true},
    {"OnlyOutputTokens", u"assistant", false, false, 0, 12, true, false, true, true, true},
    {"NoTokensNoInfoBar", u"assistant", false, false, 0, 0, true, false, true, true, false},
    {"InfoBarSwitchedOff", u"assistant", false, false, 5, 5, false, false, true, true, false},
    {"LiveReplyShowsOnlyImages", u"assistant", true, true, 5, 5, true, false, true, false, false},
    {"UserRowHoveredHasOnlyTheBar", u"user", false, true, 5, 5, true, true, false, false, false},
    {"ToolRowHasNone", u"tool", false, true, 5, 5, true, false, false, false, false},
};

class PieceTest : public MessageRowTest, public ::testing::WithParamInterface<PieceCase> { };

TEST_P(PieceTest, AttachedPiecesShowUnderTheirConditions)
{
    const PieceCase &c = GetParam();
    setSetting(SettingsKeys::showInfoBar, c.infoBarSetting);
    // The content is a valid tool record for every role, so that the tool case has something to
    // draw.
    ClaudeChatMessage message = rendering::message(
        QString::fromUtf16(c.role), ToolCallRecord {u"x"_s, u"{}"_s, u""_s, false}.toJsonText());
    message.inputTokens = c.inputTokens;
    message.outputTokens = c.outputTokens;
    message.imagePaths = {u"/tmp/img-1.png"_s};
    message.sources = {u"https://example.com/a"_s};
    auto r = row(message, c.streaming);
    // The pieces are created without a parent and never deleted here; the test hands them to the
    // row and keeps plain pointers for the checks.
    auto *bar = new Piece;
    auto *images = new Piece;
    auto *sources = new Piece;
    auto *info = new Piece;
    r->setActionBar(bar);
    r->setImagesView(images);
    r->setSourcesView(sources);
    r->setInfoBarView(info);
    hover(r.get(), c.hovering);
    // A tool row ignores the pointer, so its hover state stays off even after an enter event.
    EXPECT_EQ(r->hovering(), c.hovering && r->face() != MessageRow::Face::tool);
    rendering::render(r.get(), 700);
    EXPECT_EQ(bar->isVisibleTo(r.get()), c.actionBar);
    EXPECT_EQ(images->isVisibleTo(r.get()), c.images);
    EXPECT_EQ(sources->isVisibleTo(r.get()), c.sources);
    EXPECT_EQ(info->isVisibleTo(r.get()), c.infoBar);
    // True only for stored replies with an info bar, which have a Markdown view; a tool row has
    // none to compare with.
    if (c.images && c.sources && c.infoBar) {
        // Images under the header, then the text, then the sources and the info bar.
        EXPECT_LT(images->y(), r->markdownView()->y());
        EXPECT_GT(sources->y(), r->markdownView()->geometry().bottom());
        EXPECT_GT(info->y(), sources->geometry().bottom());
    }
    // The bar must go away with the pointer in every case, also where it was never shown.
    hover(r.get(), false);
    EXPECT_FALSE(bar->isVisibleTo(r.get()));
}

INSTANTIATE_TEST_SUITE_P(Conditions, PieceTest, ::testing::ValuesIn(kPieceCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessageRowTest, TheActionBarSitsUnderTheBubbleOrAtTheEndOfTheHeader)
{
    auto user = row(rendering::message(u"user"_s, u"Hello"_s));
    auto *userBar = new Piece;
    user->setActionBar(userBar);
    hover(user.get(), true);
    rendering::render(user.get(), 700);
    EXPECT_GT(userBar->y(), user->contentFrame().bottom());
    // The bar ends flush with the bubble's side of the row, at the last column.
    EXPECT_EQ(userBar->geometry().right(), 699);

    auto reply = row(rendering::message(u"assistant"_s, u"Hello"_s));
    auto *replyBar = new Piece;
    reply->setActionBar(replyBar);
    hover(reply.get(), true);
    rendering::render(reply.get(), 700);
    EXPECT_LT(replyBar->geometry().bottom(), reply->markdownView()->y());
    // Being 120 wide, the bar would start at 580 if it ended at the row's edge; more than 500
    // allows for some margin there but not for a place next to the name.
    EXPECT_GT(replyBar->x(), 500);
}

} // namespace
