// What an assistant card shows besides its text: generated images (fit, skipped files, menu and
// saving), the sources line (labels, which addresses open) and the info bar.

#include "TestSupport.h"

#include "OpenPopups.h"
#include "RenderingSupport.h"
#include "UrlRecorder.h"

#include "core/Clock.h"
#include "core/SettingsKeys.h"
#include "models/AIProviderCatalog.h"
#include "theme/ThemeManager.h"
#include "views/ThemeAccent.h"
#include "views/chat/MessageActions.h"
#include "views/widgets/MessageRow.h"
#include "views/widgets/ReplyExtras.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

using testsupport::openDialog;
using testsupport::TempEnvTest;
using testsupport::waitUntil;
using testsupport::whenOpen;

class ReplyExtrasTest : public TempEnvTest {
protected:
    // The row has no parent, so the returned pointer owns it, and with it the views a test creates
    // as its children. It is given the address of the fixture's theme; as a local of the test body
    // it is gone before the theme is.
    std::unique_ptr<MessageRow> row(const ClaudeChatMessage &message)
    {
        auto r = std::make_unique<MessageRow>(message, AIProviderCatalog::provider(u"anthropic"),
            QUuid::createUuid(), false, themeAccent(&theme));
        r->setPalette(rendering::palette(ColorScheme::light));
        return r;
    }

    // Writes a flat PNG into the temporary home and returns its path. PNG loses nothing, so tests
    // may compare pixels with the colour exactly. The check is an EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    QString image(const QString &name, QSize size, QColor color = Qt::darkCyan)
    {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(color);
        const QString path = QDir(tempEnv.home()).filePath(name);
        EXPECT_TRUE(picture.save(path, "PNG"));
        return path;
    }

    ThemeManager theme;
};

// --- Images -------------------------------------------------------------------------------------

struct FitCase {
    const char *name;
    QSize image;
    // The width offered by the card; the box is this wide or 440, whichever is less, and up to 440
    // high.
    int width;
    QSize shown;
};

// The scale is the smaller of box width / image width and box height / image height, and it may
// exceed 1. For 300 x 200 it is 440 / 300, so the height becomes 293.3 and is cut to 293; for 500
// x 1000 the height decides and the width becomes 220.
const FitCase kFitCases[] = {
    {"WideIsCutToTheWidth", {2048, 1024}, 700, {440, 220}},
    {"SmallIsEnlarged", {300, 200}, 700, {440, 293}},
    {"TallIsCutToTheHeight", {500, 1000}, 700, {220, 440}},
    {"SquareFillsTheBox", {1024, 1024}, 700, {440, 440}},
    {"NarrowCardLimitsTheWidth", {1024, 1024}, 300, {300, 300}},
    {"NarrowCardAndWideImage", {2048, 1024}, 200, {200, 100}},
};

// Needs no temporary home, since the cases hand over sizes and no files.
class FitTest : public ::testing::TestWithParam<FitCase> { };

TEST_P(FitTest, ImagesFitIn440By440KeepingTheirAspect)
{
    EXPECT_EQ(GeneratedImages::fitted(GetParam().image, GetParam().width), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FitTest, ::testing::ValuesIn(kFitCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReplyExtrasTest, ImagesStackInOrderAndUnreadableFilesTakeNoRoom)
{
    const QString wide = image(u"wide.png"_s, {2048, 1024});
    const QString small = image(u"small.png"_s, {300, 200});
    const QString broken = QDir(tempEnv.home()).filePath(u"broken.png"_s);
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();

    ClaudeChatMessage message = rendering::message(u"assistant"_s, u""_s);
    // Four paths of which two cannot be shown: one file does not exist, the other exists but is no
    // image. They stand between the good ones, so a gap left for them would move the second
    // picture.
    message.imagePaths = {wide, QDir(tempEnv.home()).filePath(u"gone.png"_s), broken, small};
    auto r = row(message);
    auto *images = new GeneratedImages(r.get(), {});
    r->setImagesView(images);
    EXPECT_EQ(images->shownPaths(), (QStringList {wide, small}));
    const QList<QRect> rects = images->imageRects(600);
    ASSERT_EQ(rects.size(), 2);
    EXPECT_EQ(rects[0], QRect(0, 0, 440, 220));
    // The second picture starts 6 pixels below the first: 220 + 6 = 226. Its own height of 293
    // then ends the view at 519, with no gap after the last one.
    EXPECT_EQ(rects[1], QRect(0, 226, 440, 293));
    EXPECT_EQ(images->heightForWidth(600), 519);

    rendering::render(r.get(), 700);
    // Asks whether the view would show if the row did, so the answer does not depend on the row
    // being on screen.
    EXPECT_TRUE(images->isVisibleTo(r.get()));
    EXPECT_EQ(images->height(), 519);
    // Rounded corners: the corner pixel is not the picture's, the middle is.
    const QImage shot = images->grab().toImage();
    EXPECT_NE(shot.pixelColor(0, 0).rgb(), QColor(Qt::darkCyan).rgb());
    // (220, 110) is the centre of the first picture's 440 x 220 rectangle. The alpha is left out
    // of both comparisons.
    EXPECT_EQ(shot.pixelColor(220, 110).rgb(), QColor(Qt::darkCyan).rgb());
}

TEST_F(ReplyExtrasTest, TheMenuCopiesTheImageAndSavesOverAnExistingFile)
{
    const QString source = image(u"img-1.png"_s, {64, 32}, Qt::red);
    ClaudeChatMessage message = rendering::message(u"assistant"_s, u""_s);
    message.imagePaths = {source};
    auto r = row(message);
    auto *images = new GeneratedImages(r.get(), {});
    r->setImagesView(images);
    // The index counts the shown pictures. The test deletes this menu itself at its end.
    QMenu *menu = images->menuFor(0);
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    // The order matters beyond the wording: this test and those below trigger the entries by
    // position, 0 for copying and 1 for saving.
    EXPECT_EQ(texts, (QStringList {u"Copy"_s, u"Save As\u2026"_s, u"Show in File Manager"_s}));

    menu->actions()[0]->trigger();
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(64, 32));

    // The proposed name is the file's own, as a PNG; a file already there is replaced (it was
    // confirmed).
    const QString target = QDir(tempEnv.home()).filePath(u"saved.png"_s);
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QString proposed;
    QStringList filters;
    // The answer is prepared before the menu entry is triggered, so it is ready when the dialog
    // appears. The returned flag tells that the second function has run.
    const auto answered = whenOpen([] { return openDialog<QFileDialog>() != nullptr; },
        [&] {
            QFileDialog *dialog = openDialog<QFileDialog>();
            // value(0) gives an empty string for an empty selection, so a missing proposal shows
            // up as a failed comparison and not as a crash.
            proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
            filters = dialog->nameFilters();
            // Without this, accepting a name that exists makes the dialog ask about replacing it,
            // and nobody is there to answer. It has to be set before accept().
            dialog->setOption(QFileDialog::DontConfirmOverwrite);
            dialog->selectFile(target);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog *>(dialog)->accept(); // as its Save button does
        });
    menu->actions()[1]->trigger();
    ASSERT_TRUE(waitUntil([&] { return *answered; }));
    EXPECT_EQ(proposed, u"img-1.png"_s);
    EXPECT_EQ(filters, QStringList {u"PNG image (*.png)"_s});
    QFile a(source), b(target);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // Equal bytes show both that the earlier "old" content is gone and that the picture arrived
    // complete.
    EXPECT_EQ(a.readAll(), b.readAll());
    delete menu;
}

// "Save As…" opened from a row whose conversation is switched away (a search that finishes
// sends its message there) before the user answers: the file is still saved, and a failure is
// told over the window.
struct SaveCase {
    const char *name;
    // The picture disappears after the row has taken it up, which makes the later copy fail.
    bool sourceRemoved;
};

const SaveCase kSaveCases[] = {
    {"TheCopyIsMade", false},
    {"AFailureIsToldOverTheWindow", true},
};

class SaveAsTest : public ReplyExtrasTest, public ::testing::WithParamInterface<SaveCase> { };

// The row is deleted while its dialog is open. The dialog must therefore not be destroyed with the
// row, and whatever runs after the answer must not need the row or its images view.
TEST_P(SaveAsTest, SaveAsOutlivesItsRow)
{
    const QString source = image(u"img-3.png"_s, {16, 16}, Qt::blue);
    ClaudeChatMessage message = rendering::message(u"assistant"_s, u""_s);
    message.imagePaths = {source};
    QWidget window;
    // Here the window owns the row, not a smart pointer, because the test deletes the row by hand
    // in the middle of the save.
    auto *r = new MessageRow(message, AIProviderCatalog::provider(u"anthropic"),
        QUuid::createUuid(), false, themeAccent(&theme), &window);
    auto *images = new GeneratedImages(r, {});
    r->setImagesView(images);
    window.show();
    // Done after setImagesView: a file missing from the start would not be shown, and there would
    // be no picture at index 0 to open a menu for.
    if (GetParam().sourceRemoved) {
        ASSERT_TRUE(QFile::remove(source));
    }

    const QString target = QDir(tempEnv.home()).filePath(u"kept.png"_s);
    const auto answered = whenOpen([] { return openDialog<QFileDialog>() != nullptr; },
        [&] {
            // The images view is a child of the row and goes with it, so `images` must not be used
            // from here on. Fetching the dialog after the delete shows that it is still open.
            delete r;
            QFileDialog *dialog = openDialog<QFileDialog>();
            dialog->selectFile(target);
            static_cast<QDialog *>(dialog)->accept();
        });
    images->menuFor(0)->actions()[1]->trigger();
    ASSERT_TRUE(waitUntil([&] { return *answered; }));
    EXPECT_EQ(QFile::exists(target), !GetParam().sourceRemoved);
    auto *box = openDialog<QMessageBox>();
    // A box must appear exactly when the source was removed; a successful save stays silent.
    ASSERT_EQ(box != nullptr, GetParam().sourceRemoved);
    if (box) {
        // The row is gone by now, so the message has to hang on the window that held it.
        EXPECT_EQ(box->parentWidget(), &window);
        EXPECT_TRUE(box->informativeText().contains(u"img-3.png"_s))
            << box->informativeText().toStdString();
        box->close();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveAsTest, ::testing::ValuesIn(kSaveCases),
    [](const auto &info) { return std::string(info.param.name); });

// Where the dialog starts: the folder saved to last, else Pictures, else home; never the
// folder the program was started from.
struct FolderCase {
    const char *name;
    bool pictures; // a Pictures folder exists
    QString savedTo; // saved there first (under home), then maybe removed
    bool savedToRemoved;
    QString expected; // under home
};

// The last two rows have both folders to choose from. The folder saved to wins over Pictures as
// long as it exists; once it is removed, the stale entry must be passed over and not opened.
const FolderCase kFolderCases[] = {
    {"HomeWithoutPictures", false, {}, false, u""_s},
    {"PicturesWhenItExists", true, {}, false, u"Pictures"_s},
    {"TheLastFolderSavedTo", true, u"renders"_s, false, u"renders"_s},
    {"PicturesAgainWhenTheLastFolderWent", true, u"renders"_s, true, u"Pictures"_s},
};

class SaveFolderTest : public ReplyExtrasTest, public ::testing::WithParamInterface<FolderCase> { };

TEST_P(SaveFolderTest, SaveAsStartsInTheLastFolderElsePicturesElseHome)
{
    const FolderCase &c = GetParam();
    const QDir home(tempEnv.home());
    // The folder is made before the dialog is opened, since its existence decides where the dialog
    // starts.
    if (c.pictures) {
        ASSERT_TRUE(home.mkpath(u"Pictures"_s));
    }
    ClaudeChatMessage message = rendering::message(u"assistant"_s, u""_s);
    message.imagePaths = {image(u"img-4.png"_s, {8, 8})};
    QWidget window;
    auto *r = new MessageRow(message, AIProviderCatalog::provider(u"anthropic"),
        QUuid::createUuid(), false, themeAccent(&theme), &window);
    auto *images = new GeneratedImages(r, {});
    r->setImagesView(images);
    // Runs one whole round: a new menu, its save entry, the given answer to the dialog, and a wait
    // until that answer was given. It is called up to twice per case, first to leave a last folder
    // behind and then to read where the dialog starts.
    const auto saveAs = [&](const std::function<void(QFileDialog *)> &answer) {
        // A QPointer turns null if the menu is destroyed while the dialog is being handled, which
        // makes the delete at the end harmless in that case too.
        QPointer<QMenu> menu = images->menuFor(0);
        const auto answered = whenOpen([] { return openDialog<QFileDialog>() != nullptr; },
            [&] { answer(openDialog<QFileDialog>()); });
        menu->actions()[1]->trigger();
        EXPECT_TRUE(waitUntil([&] { return *answered; }));
        delete menu;
    };
    if (!c.savedTo.isEmpty()) {
        ASSERT_TRUE(home.mkpath(c.savedTo));
        // The first save goes through the dialog as a user's would, so the folder is remembered by
        // the code under test and not planted by the test.
        saveAs([&](QFileDialog *dialog) {
            dialog->selectFile(home.filePath(c.savedTo + u"/copy.png"_s));
            static_cast<QDialog *>(dialog)->accept();
        });
        // Confirms that the save took place; otherwise the start folder checked below would prove
        // nothing about remembering.
        ASSERT_TRUE(QFile::exists(home.filePath(c.savedTo + u"/copy.png"_s)));
        if (c.savedToRemoved) {
            ASSERT_TRUE(QDir(home.filePath(c.savedTo)).removeRecursively());
        }
    }
    QString start;
    saveAs([&](QFileDialog *dialog) {
        start = dialog->directory().absolutePath();
        // The folder is read while the dialog is open, and then the dialog is rejected, as this
        // round needs no file.
        dialog->reject();
    });
    // cleanPath brings the expected path into the plain form that absolutePath() returns, without
    // doubled or trailing separators.
    EXPECT_EQ(start, QDir::cleanPath(home.filePath(c.expected)));
    EXPECT_NE(start, QDir::currentPath());
}

INSTANTIATE_TEST_SUITE_P(Folders, SaveFolderTest, ::testing::ValuesIn(kFolderCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReplyExtrasTest, AFailedSaveIsReported)
{
    const QString source = image(u"img-2.png"_s, {8, 8});
    // An empty result means success and a value means failure. The three calls cover a good copy,
    // a source that is missing, and a target folder that does not exist.
    EXPECT_EQ(GeneratedImages::saveCopy(source, QDir(tempEnv.home()).filePath(u"copy.png"_s)),
        std::nullopt);
    EXPECT_TRUE(GeneratedImages::saveCopy(
        QDir(tempEnv.home()).filePath(u"missing.png"_s), QDir(tempEnv.home()).filePath(u"x.png"_s))
                    .has_value());
    EXPECT_TRUE(GeneratedImages::saveCopy(source, u"/nonexistent-folder/x.png"_s).has_value());
}

// --- Sources ------------------------------------------------------------------------------------

struct ChipCase {
    const char *name;
    QString source;
    // No value means that the address gets no chip at all, unlike an address that is shown but
    // does not open.
    std::optional<QString> label;
    bool opens;
};

const ChipCase kChipCases[] = {
    {"HostWithoutWww", u"https://www.example.com/a?b=c"_s, u"example.com"_s, true},
    {"PlainHost", u"http://docs.qt.io/qt-6/"_s, u"docs.qt.io"_s, true},
    {"WwwInsideTheHostGoesToo", u"https://news.www.example.org/"_s, u"news.example.org"_s, true},
    {"MailtoHasNoHost", u"mailto:someone@example.com"_s, u"mailto:someone@example.com"_s, true},
    {"NoSchemeNoHost", u"example.com/page"_s, u"example.com/page"_s, false},
    {"FileAddressShowsButNeverOpens", u"file:///etc/passwd"_s, u"file:///etc/passwd"_s, false},
    {"ScriptShowsButNeverOpens", u"javascript:alert(1)"_s, u"javascript:alert(1)"_s, false},
    {"SpacesAreNoAddress", u"not a url"_s, std::nullopt, false},
    {"EmptyIsNoAddress", u""_s, std::nullopt, false},
};

class ChipTest : public TempEnvTest, public ::testing::WithParamInterface<ChipCase> { };

TEST_P(ChipTest, SourcesAreLabelledByHostAndOnlyWebAndMailAddressesOpen)
{
    const ChipCase &c = GetParam();
    EXPECT_EQ(SourcesLine::chipLabel(c.source), c.label);
    // The schemes that must not open are listed as well, so that an attempt to open one would be
    // counted. The recorder has to exist before the address is opened.
    UrlRecorder recorder({u"http"_s, u"https"_s, u"mailto"_s, u"file"_s, u"javascript"_s});
    SourcesLine::open(c.source);
    // open() is called for addresses without a label too, so the refusal does not rely on their
    // having no chip to click.
    EXPECT_EQ(recorder.opened.size(), c.opens ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, ChipTest, ::testing::ValuesIn(kChipCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReplyExtrasTest, EveryAddressGetsAChipInOrderAndAClickOpensIt)
{
    ClaudeChatMessage message = rendering::message(u"assistant"_s, u"Text"_s);
    // Four addresses give three chips: the one with spaces is dropped, while the repeated one
    // keeps both its places.
    message.sources = {
        u"https://www.a.com/1"_s, u"not a url"_s, u"https://www.a.com/1"_s, u"https://b.org/x"_s};
    auto r = row(message);
    auto *sources = new SourcesLine(r.get(), [] { return QColor(Qt::blue); });
    r->setSourcesView(sources);
    // Lays the row out at a width of 700, which gives the chips the rectangles that the order
    // check and the click below rely on.
    rendering::render(r.get(), 700);
    const QList<SourcesLine::Chip> chips = sources->chips();
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[0].label, u"a.com"_s);
    EXPECT_EQ(chips[1].label, u"a.com"_s);
    EXPECT_EQ(chips[2].label, u"b.org"_s);
    // Equal labels still get separate rectangles, side by side and without overlap, so a click can
    // be matched to one address.
    EXPECT_LT(chips[0].rect.right(), chips[1].rect.left());

    UrlRecorder recorder({u"https"_s});
    const QPoint at = chips[2].rect.center();
    QMouseEvent press(QEvent::MouseButtonPress, at, sources->mapToGlobal(at), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    // The release names the left button as the cause but lists no button as held, as a real
    // release does. sendEvent delivers at once, so the recorder can be read right after.
    QMouseEvent release(QEvent::MouseButtonRelease, at, sources->mapToGlobal(at), Qt::LeftButton,
        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(sources, &press);
    QCoreApplication::sendEvent(sources, &release);
    ASSERT_EQ(recorder.opened.size(), 1);
    // The full address is opened, path included, though the chip shows the host alone.
    EXPECT_EQ(recorder.opened[0], QUrl(u"https://b.org/x"_s));
}

// --- Info bar -----------------------------------------------------------------------------------

struct InfoCase {
    const char *name;
    QString model;
    qint64 input;
    qint64 output;
    double cost;
    QStringList texts;
    QStringList symbols;
    // Has a default so that rows in English can leave it out; it must stay the last field for
    // that.
    const char *language = "en";
};

// A cost from 0.01 up has three decimals, so 0.0123 gives $0.012 and 0.01 itself gives $0.010.
// Below that there are five, so 0.00456 stays readable and does not shrink to $0.005. A cost of
// zero or an empty model drops its entry along with the symbol, while the token entry stays even
// when one count is 0.
const InfoCase kInfoCases[] = {
    {"ModelTokensAndCost", u"claude-sonnet-4"_s, 1234, 56, 0.0123,
        {u"claude-sonnet-4"_s, u"1234 in \u00b7 56 out"_s, u"$0.012"_s},
        {u"cpu"_s, u"number"_s, u"dollarsign.circle"_s}},
    {"ACentIsShownWithThreeDecimals", u"m"_s, 1, 1, 0.01,
        {u"m"_s, u"1 in \u00b7 1 out"_s, u"$0.010"_s},
        {u"cpu"_s, u"number"_s, u"dollarsign.circle"_s}},
    {"BelowACentFiveDecimals", u"m"_s, 10, 20, 0.00456,
        {u"m"_s, u"10 in \u00b7 20 out"_s, u"$0.00456"_s},
        {u"cpu"_s, u"number"_s, u"dollarsign.circle"_s}},
    {"NoModelNoCost", u""_s, 0, 12, 0, {u"0 in \u00b7 12 out"_s}, {u"number"_s}},
    {"NoDigitGrouping", u"m"_s, 1234567, 0, 0, {u"m"_s, u"1234567 in \u00b7 0 out"_s},
        {u"cpu"_s, u"number"_s}},
    {"TokensInFrench", u"m"_s, 1234, 56, 0.0123,
        {u"m"_s, u"1234 en entr\u00e9e \u00b7 56 en sortie"_s, u"$0.012"_s},
        {u"cpu"_s, u"number"_s, u"dollarsign.circle"_s}, "fr"},
};

class InfoTest : public TempEnvTest, public ::testing::WithParamInterface<InfoCase> { };

TEST_P(InfoTest, TheInfoBarShowsModelTokensAndCost)
{
    const InfoCase &c = GetParam();
    // A locale with a decimal comma and digit grouping changes nothing.
    const QLocale before;
    // With this locale 1234 would be written as 1.234 and 0.012 as 0,012, so a text built with the
    // default locale would fail the comparison.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The language is set before the items are built because the token text is put together in
    // items().
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, QString::fromLatin1(c.language));
    ClaudeChatMessage message = rendering::message(u"assistant"_s, u"x"_s);
    message.model = c.model;
    message.inputTokens = c.input;
    message.outputTokens = c.output;
    message.cost = c.cost;
    QStringList texts, symbols;
    for (const InfoBar::Item &item : InfoBar::items(message)) {
        texts << item.text;
        symbols << item.symbol;
    }
    // The default locale belongs to the whole process. It is put back before the checks, and
    // nothing in between leaves the test early, so later tests do not run with the German one.
    QLocale::setDefault(before);
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(symbols, c.symbols);
}

INSTANTIATE_TEST_SUITE_P(Messages, InfoTest, ::testing::ValuesIn(kInfoCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReplyExtrasTest, TheInfoBarFollowsTheMessage)
{
    ClaudeChatMessage message = rendering::message(u"assistant"_s, u"x"_s);
    // With output tokens and neither model nor cost, the bar starts with a single entry.
    message.outputTokens = 3;
    auto r = row(message);
    auto *info = new InfoBar(r.get());
    r->setInfoBarView(info);
    rendering::render(r.get(), 700);
    EXPECT_TRUE(info->isVisibleTo(r.get()));
    message.cost = 0.5;
    r->setMessage(message);
    // The new cost adds a second entry through setMessage alone; the bar is not handed to the row
    // again. The size is asserted first because the next line reads index 1.
    ASSERT_EQ(info->shownItems().size(), 2);
    EXPECT_EQ(info->shownItems()[1].text, u"$0.500"_s);
}

// --- Screenshots --------------------------------------------------------------------------------

TEST_F(ReplyExtrasTest, ScreenshotOfAHoveredReplyWithEveryPiece)
{
    // The picture is 1024 x 640, larger than the 440 box, so the screenshot shows it scaled down.
    QImage art(1024, 640, QImage::Format_RGB32);
    QPainter painter(&art);
    QLinearGradient sky(0, 0, 0, 640);
    sky.setColorAt(0, QColor(0x2B, 0x3A, 0x67));
    sky.setColorAt(1, QColor(0xF2, 0x9E, 0x6C));
    painter.fillRect(art.rect(), sky);
    painter.setBrush(QColor(0xFF, 0xE0, 0x8A));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(512, 420), 120, 120);
    // Painting has to be finished before the image is saved.
    painter.end();
    const QString path = QDir(tempEnv.home()).filePath(u"img-sunset.png"_s);
    ASSERT_TRUE(art.save(path, "PNG"));

    // A new window is built for each scheme. The rows move into it when they are added to its
    // layout, so they are deleted with it at the end of the round.
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget window;
        window.setPalette(rendering::palette(scheme));
        window.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(22, 18, 22, 18);
        column->setSpacing(18);
        const QUuid conversation = QUuid::createUuid();
        auto *user = new MessageRow(rendering::message(u"user"_s, u"Paint me a sunset."_s),
            AIProviderCatalog::provider(u"openai"), conversation, false, themeAccent(&theme));
        ClaudeChatMessage reply = rendering::message(u"assistant"_s,
            u"Here is a sunset over the sea, with the sources I looked at for the colours."_s);
        reply.liked = true;
        reply.model = u"gpt-4o"_s;
        reply.inputTokens = 1234;
        reply.outputTokens = 56;
        reply.cost = 0.0123;
        reply.imagePaths = {path};
        reply.sources = {u"https://www.example.com/sunsets"_s,
            u"https://en.wikipedia.org/wiki/Sunset"_s, u"mailto:colours@example.org"_s};
        auto *row = new MessageRow(reply, AIProviderCatalog::provider(u"openai"), conversation,
            false, themeAccent(&theme));
        row->setImagesView(new GeneratedImages(row, {}));
        // The colour is asked for through a function, so the line can fetch the theme's accent
        // when it needs it and does not hold a copy made here.
        row->setSourcesView(new SourcesLine(row, [this] { return theme.accent(); }));
        row->setInfoBarView(new InfoBar(row));
        row->setActionBar(new MessageActionBar(row, {}, Sleeper::system()));
        user->setActionBar(new MessageActionBar(user, {}, Sleeper::system()));
        column->addWidget(user);
        column->addWidget(row);
        column->addStretch();
        // No pointer is involved, so the enter events are sent by hand. The action bars depend on
        // hovering, and both rows get the event so that the picture shows both bars.
        for (MessageRow *hovered : {user, row}) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(hovered, &enter);
        }
        // The text wraps, so the height depends on the width: the layout is asked how high it gets
        // at 760, margins included.
        window.resize(760, column->totalHeightForWidth(760));
        // Checked before the picture is taken, since a screenshot without the bar would not fail
        // by itself.
        EXPECT_TRUE(row->actionBar()->isVisibleTo(row));
        testsupport::saveScreenshot(&window,
            scheme == ColorScheme::light ? u"reply-extras-light"_s : u"reply-extras-dark"_s);
    }
}

TEST_F(ReplyExtrasTest, ScreenshotOfTheEditSheet)
{
    EditResendSheet sheet(u"Can you explain move semantics with an example?"_s, theme.accent(), {});
    sheet.setPalette(rendering::palette(ColorScheme::light));
    // The sheet has no layout parent or window to give it a size, so it takes its preferred one,
    // after the palette is set and before the picture is taken.
    sheet.adjustSize();
    testsupport::saveScreenshot(&sheet, u"edit-resend-sheet"_s);
}

} // namespace
