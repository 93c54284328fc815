#include "OpenPopups.h"
#include "ShownTexts.h"
#include "TestSupport.h"

#include "core/AtomicFile.h"
#include "core/SettingsKeys.h"
#include "services/artifacts/ArtifactService.h"
#include "theme/ThemeManager.h"
#include "views/canvas/CanvasTextView.h"
#include "views/canvas/CanvasView.h"
#include "views/canvas/HTMLPreviewSurface.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureInterface>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <qcoro6/qcoro/qcorofuture.h>

namespace {

using testsupport::openMenu;
using testsupport::TempEnvTest;
using testsupport::waitUntil;
using testsupport::whenOpen;

// The line feed before the closing fence isn't part of the code: the tests expect the buffer to
// equal the body exactly.
QString codeBlock(const QString &tag, const QString &body)
{
    return u"```"_s + tag + u"\n"_s + body + u"\n```"_s;
}

QString longCode(const QString &word)
{
    QStringList lines;
    // The first arg() fills in the word and the second fills both places of %2, so word "a" and 1
    // give "def a_1():" and "return 1". The text has 28 lines.
    for (int i = 1; i <= 14; ++i)
        lines << u"def %1_%2():\n    return %2"_s.arg(word).arg(i);
    return lines.join(u'\n');
}

class CanvasViewTest : public TempEnvTest {
protected:
    const QUuid conversation = QUuid::createUuid();
    ArtifactService service;
    ThemeManager theme;
    // Declared last and so destroyed first, while the service and the theme it was given still
    // exist.
    std::unique_ptr<CanvasView> view;

    void SetUp() override
    {
        view = std::make_unique<CanvasView>(&service, nullptr, nullptr, &theme);
        view->setConversationID(conversation);
        view->resize(460, 620);
        view->show();
    }
    template <typename T> T *find(const QString &name) const { return view->findChild<T *>(name); }
    // isVisibleTo() asks whether the widget would show if the view does, so the answer doesn't
    // depend on the window being mapped. A name that finds no widget counts as not shown.
    bool shown(const QString &name) const
    {
        QWidget *w = find<QWidget>(name);
        return w && w->isVisibleTo(view.get());
    }
    // Returns the id of whatever is selected afterwards, which relies on a capture selecting its
    // new artifact. The reply has to yield one, as the result of selected() is dereferenced
    // unchecked.
    QUuid capture(const QString &reply)
    {
        service.capture(reply, conversation, u"Sorting helpers"_s);
        return service.selected(conversation)->id;
    }
    // Types at the editor's caret. Line breaks are sent as presses of Return between the pieces:
    // "note\n" splits into "note" and an empty piece, which gives four letters and one Return.
    void type(const QString &text)
    {
        const QStringList lines = text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(view->editor(), Qt::Key_Return);
            QTest::keyClicks(view->editor(), lines[i]);
        }
    }
};

TEST_F(CanvasViewTest, EmptyStateThenOneArtifactThenTabs)
{
    EXPECT_TRUE(shown(u"canvasEmptyState"_s));
    EXPECT_FALSE(shown(u"canvasToolbar"_s));
    EXPECT_FALSE(shown(u"canvasTitle"_s));

    capture(codeBlock(u"python"_s, longCode(u"a"_s)));
    EXPECT_FALSE(shown(u"canvasEmptyState"_s));
    EXPECT_TRUE(shown(u"canvasToolbar"_s));
    EXPECT_FALSE(shown(u"canvasTabs"_s)); // one artifact: no strip
    EXPECT_EQ(find<QLabel>(u"canvasTitle"_s)->text(), u"Sorting helpers \u2014 python"_s);
    EXPECT_EQ(view->buffer(), longCode(u"a"_s));
    EXPECT_EQ(view->editor()->text(), longCode(u"a"_s));

    const QUuid second = capture(codeBlock(u"go"_s, longCode(u"b"_s)));
    EXPECT_TRUE(shown(u"canvasTabs"_s));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the old strip
    const QList<QToolButton *> tabs
        = find<QScrollArea>(u"canvasTabs"_s)->widget()->findChildren<QToolButton *>();
    ASSERT_EQ(tabs.size(), 2);
    EXPECT_EQ(view->buffer(), longCode(u"b"_s));
    // The tabs stand in the order of capture, so the first one belongs to the Python artifact.
    tabs.first()->click();
    EXPECT_EQ(view->buffer(), longCode(u"a"_s));
    EXPECT_NE(service.selectedArtifactID(), second);

    // Closing the canvas goes through the service.
    service.setOpen(true);
    find<QAbstractButton>(u"canvasClose"_s)->click();
    EXPECT_FALSE(service.isOpen());
}

// Under French the canvas's own words are French, empty and with an artifact, a selection
// made; the artifact's title, tag and text stay as they are.
TEST_F(CanvasViewTest, TheCanvasReadsFrenchUnderFrench)
{
    // Builds a new service and a new view for each state, after the language is set, so that no
    // text made under the other language is left in them. The local `shown` hides the fixture's
    // method of that name.
    const auto texts = [this](const QString &language) {
        UserDefaults::standard().setValue(SettingsKeys::appLanguage, language);
        QStringList out;
        for (const bool withArtifact : {false, true}) {
            ArtifactService canvas;
            CanvasView shown(&canvas, nullptr, nullptr, &theme);
            shown.setConversationID(conversation);
            if (withArtifact) {
                canvas.capture(codeBlock(u"python"_s, longCode(u"sort"_s)), conversation,
                    u"Sorting helpers"_s);
                // A selection brings the selection's own labels on show, so that they are compared
                // too.
                shown.editor()->selectAll();
            }
            out << testsupport::shownTexts(&shown);
        }
        return out;
    };
    const QStringList english = texts(u"en"_s);
    const QStringList french = texts(u"fr"_s);
    // Makes sure that texts were gathered at all; two empty lists would have no leftovers either.
    EXPECT_TRUE(english.contains(u"No artifact yet"_s));
    EXPECT_EQ(
        testsupport::englishLeftovers(english, french, {u"Sorting helpers"_s}), QStringList());
    EXPECT_TRUE(french.contains(u"Canevas"_s)) << french.join(u" | "_s).toStdString();
}

TEST_F(CanvasViewTest, VersionStepsAndSaveEdit)
{
    const QUuid id = capture(codeBlock(u"python"_s, longCode(u"a"_s)));
    auto *back = find<QToolButton>(u"canvasBack"_s);
    auto *forward = find<QToolButton>(u"canvasForward"_s);
    auto *label = find<QToolButton>(u"canvasVersions"_s);
    // With a single version there is nowhere to step to in either direction.
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    EXPECT_EQ(label->text(), u"v1/1"_s);
    EXPECT_FALSE(shown(u"canvasSave"_s));

    // Typing shows Save edit; typing back to the stored text hides it.
    type(u"x"_s);
    // Dirty means that the buffer differs from the stored text, not that a key was pressed: the
    // Backspace below makes the view clean again.
    EXPECT_TRUE(view->isDirty());
    EXPECT_TRUE(shown(u"canvasSave"_s));
    QTest::keyClick(view->editor(), Qt::Key_Backspace);
    EXPECT_FALSE(shown(u"canvasSave"_s));

    // Hidden while the preview is on, even with unsaved typing.
    type(u"note\n"_s);
    view->setShowPreview(true);
    EXPECT_FALSE(shown(u"canvasSave"_s));
    view->setShowPreview(false);
    ASSERT_TRUE(shown(u"canvasSave"_s));
    const QString edited = view->buffer();
    find<QPushButton>(u"canvasSave"_s)->click();
    // Saving adds a version at the end and makes it current; the first version stays as it was.
    EXPECT_EQ(service.artifact(id)->versions.size(), 2);
    EXPECT_EQ(service.artifact(id)->current()->note, u"manual edit"_s);
    EXPECT_EQ(view->buffer(), edited);
    // The caret is back at the start after a save.
    EXPECT_EQ(view->selection(), (TextRange {0, 0}));
    EXPECT_EQ(label->text(), u"v2/2"_s);
    EXPECT_TRUE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());

    // Stepping back discards unsaved typing without a question.
    type(u"unsaved"_s);
    back->click();
    EXPECT_EQ(view->buffer(), longCode(u"a"_s));
    EXPECT_EQ(label->text(), u"v1/2"_s);
    EXPECT_TRUE(forward->isEnabled());
    // Forward shows the version as saved, without the word typed before stepping back.
    forward->click();
    EXPECT_EQ(view->buffer(), edited);
}

TEST_F(CanvasViewTest, PreviewSwitchOnlyForHtmlAndMarkdown)
{
    capture(codeBlock(u"python"_s, longCode(u"a"_s)));
    EXPECT_FALSE(shown(u"canvasPreviewSwitch"_s));
    QString markdown = u"# Release notes\n\n- **Faster** start\n- Fewer *crashes*\n\n"_s;
    // There is no fence in this reply, so the text as a whole becomes the artifact.
    markdown += QString(u"Some explanatory text. "_s).repeated(70);
    capture(markdown);
    ASSERT_TRUE(shown(u"canvasPreviewSwitch"_s));
    find<QToolButton>(u"canvasPreviewSwitch"_s)->click();
    EXPECT_TRUE(view->showPreview());
    EXPECT_TRUE(shown(u"canvasMarkdownPreview"_s));
    EXPECT_EQ(find<QToolButton>(u"canvasPreviewSwitch"_s)->toolTip(), u"Show source"_s);

    // The preview stays on for a code artifact, through the Markdown view, without a switch.
    const QUuid code = service.artifacts(conversation).first().id;
    // The switch is hidden for this artifact, but showPreview isn't reset by the selection, so the
    // Markdown view also shows code.
    service.setSelectedArtifactID(code);
    EXPECT_TRUE(shown(u"canvasMarkdownPreview"_s));
    EXPECT_FALSE(shown(u"canvasPreviewSwitch"_s));
}

// Ends without a line feed, so the page handed to the preview can be compared with this string as
// it is.
QString htmlPage(const QString &word)
{
    QString page = u"<!doctype html><html><body>\n"_s;
    for (int i = 1; i <= 14; ++i)
        page += u"<p>%1 %2</p>\n"_s.arg(word).arg(i);
    return page + u"</body></html>"_s;
}

//! Stands for the web view: records each page it is given to run.
class RecordingSurface : public HTMLPreviewSurface {
public:
    // The list belongs to the fixture, so what a surface recorded can still be read after the
    // surface is deleted.
    RecordingSurface(QWidget *parent, QStringList *runs)
        : HTMLPreviewSurface(parent)
        , runs(runs)
    {
    }
    void setHtml(const QString &html) override { runs->append(html); }
    QStringList *runs;
};

class CanvasHtmlPreviewTest : public CanvasViewTest {
protected:
    QStringList runs;
    // The pointers turn null when a surface is destroyed, while the length of the list still tells
    // how many were made.
    QList<QPointer<RecordingSurface>> made;

    void SetUp() override
    {
        // Set before the base class builds the view, so that a surface the view asks for comes
        // from here.
        HTMLPreviewSurface::setFactory([this](QWidget *parent) {
            auto *surface = new RecordingSurface(parent, &runs);
            made.append(surface);
            return surface;
        });
        CanvasViewTest::SetUp();
    }
    void TearDown() override
    {
        // The view goes first, while the factory that captures this fixture is still valid.
        // Clearing the factory afterwards keeps later tests from calling into a fixture that no
        // longer exists.
        view.reset();
        HTMLPreviewSurface::setFactory({});
    }
    //! The surfaces still alive once the pending deletions ran.
    qsizetype alive()
    {
        // Looks at `made` alone and not at the view, so it can be called after the view is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return std::count_if(made.cbegin(), made.cend(), [](const auto &s) { return !s.isNull(); });
    }
    bool running(const QString &html) const
    {
        // The newest surface must still exist, be on show and have been the last to get a page.
        // made.last() is tested for null before it is used, as the surface may be deleted already.
        return !made.isEmpty() && made.last() && made.last()->isVisibleTo(view.get())
            && !runs.isEmpty() && runs.last() == html;
    }
};

// A page's scripts run only for a version the user asked to preview; a page that is not on
// show, or that another page replaced, is gone rather than left running behind the editor.
TEST_F(CanvasHtmlPreviewTest, APageRunsOnlyWhenAskedForAndOnlyWhileShown)
{
    auto *toggle = find<QToolButton>(u"canvasPreviewSwitch"_s);
    capture(codeBlock(u"html"_s, htmlPage(u"first"_s)));
    // Capturing and selecting a page isn't a request to run it.
    EXPECT_TRUE(runs.isEmpty());
    toggle->click();
    ASSERT_TRUE(running(htmlPage(u"first"_s)));
    EXPECT_TRUE(view->showPreview());

    // A later reply adds a version while the preview is on: shown as source, not run.
    capture(codeBlock(u"html"_s, htmlPage(u"second"_s)));
    // The list still has its single entry, so the new version was neither run at once nor put into
    // the surface of the first.
    EXPECT_EQ(runs, QStringList {htmlPage(u"first"_s)});
    EXPECT_FALSE(view->showPreview());
    EXPECT_EQ(view->editor()->text(), htmlPage(u"second"_s));
    EXPECT_TRUE(view->editor()->isVisibleTo(view.get()));
    EXPECT_EQ(toggle->toolTip(), u"Preview"_s);
    EXPECT_EQ(alive(), 0);

    // Asked for: it runs, on a page of its own.
    toggle->click();
    ASSERT_TRUE(running(htmlPage(u"second"_s)));
    // Two surfaces were made and one is alive: the second page didn't inherit the first one's
    // surface.
    EXPECT_EQ(made.size(), 2);
    EXPECT_EQ(alive(), 1);

    // Another conversation's page comes with the selection, not with a click.
    const QUuid other = QUuid::createUuid();
    // Goes to the service directly, because the fixture's capture() files replies under its own
    // conversation.
    service.capture(codeBlock(u"html"_s, htmlPage(u"other"_s)), other, u"Other"_s);
    view->setConversationID(other);
    EXPECT_FALSE(runs.contains(htmlPage(u"other"_s)));
    EXPECT_FALSE(view->showPreview());
    EXPECT_EQ(alive(), 0);
    // Back to a page asked for before: the switch stayed on, so it runs again, afresh.
    view->setConversationID(conversation);
    ASSERT_TRUE(running(htmlPage(u"second"_s)));
    EXPECT_EQ(alive(), 1);

    // Switched off, a conversation without artifacts, or the pane closed: no page is left.
    toggle->click();
    EXPECT_EQ(alive(), 0);
    // Switched on again so that a page is running before the next two ways of losing it are tried.
    toggle->click();
    ASSERT_EQ(alive(), 1);
    view->setConversationID(QUuid::createUuid());
    EXPECT_EQ(alive(), 0);
    view->setConversationID(conversation);
    ASSERT_EQ(alive(), 1);
    view.reset();
    EXPECT_EQ(alive(), 0);
}

// The model writes the title (its first heading) and the fence's tag: shown as the text they are.
TEST_F(CanvasViewTest, TheHeaderShowsTitleAndTagAsPlainText)
{
    const QString title = u"<img src='/usr/share/pixmaps/debian-logo.png'>"_s
                          u"<font size=6 color=red>Big red</font>"_s;
    QString markdown = u"# "_s + title + u"\n\n"_s;
    markdown += QString(u"Some explanatory text. "_s).repeated(70);
    capture(markdown);
    capture(codeBlock(u"<b>tag</b>"_s, longCode(u"a"_s)));
    ASSERT_EQ(service.artifacts(conversation).size(), 2);
    // Builds a label with the same font, margins, style sheet and text, but in plain text format.
    // QLabel::text() returns the source string whether or not markup is rendered, so comparing
    // texts proves nothing; a label that renders the tags would have another size hint than this
    // one.
    const auto plainHint = [](const QLabel *label) {
        QLabel plain;
        plain.setFont(label->font());
        plain.setContentsMargins(label->contentsMargins());
        plain.setStyleSheet(label->styleSheet());
        plain.setTextFormat(Qt::PlainText);
        plain.setText(label->text());
        return plain.sizeHint();
    };
    auto *language = find<QLabel>(u"canvasLanguage"_s);
    auto *heading = find<QLabel>(u"canvasTitle"_s);
    EXPECT_EQ(language->text(), u"<b>tag</b>"_s);
    EXPECT_EQ(language->sizeHint(), plainHint(language));
    EXPECT_EQ(heading->sizeHint(), plainHint(heading));
    // The heading is measured twice: for the code artifact, whose tag holds markup, and here for
    // the Markdown artifact, whose title does.
    service.setSelectedArtifactID(service.artifacts(conversation).first().id);
    ASSERT_EQ(heading->text(), title);
    EXPECT_EQ(heading->sizeHint(), plainHint(heading));
}

TEST_F(CanvasViewTest, CopyAndExportTakeTheBuffer)
{
    capture(codeBlock(u"python"_s, longCode(u"a"_s)));
    // Left unsaved on purpose of the check: copy and export take what stands in the editor, not
    // the stored version.
    type(u"typed\n"_s);
    find<QToolButton>(u"canvasCopy"_s)->click();
    EXPECT_EQ(QApplication::clipboard()->text(), u"typed\n"_s + longCode(u"a"_s));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.py"_s);
    EXPECT_TRUE(view->writeExport(path));
    // The file is the UTF-8 form of the buffer, with no line feed added at the end.
    EXPECT_EQ(AtomicFile::read(path), (u"typed\n"_s + longCode(u"a"_s)).toUtf8());
}

TEST_F(CanvasViewTest, AFailedExportIsShownAndWritesNothing)
{
    capture(codeBlock(u"python"_s, longCode(u"a"_s)));
    find<QToolButton>(u"canvasExport"_s)->click();
    QFileDialog *panel = nullptr;
    // The dialog may appear after click() has returned, so the test waits for it.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        panel = view->window()->findChild<QFileDialog *>(u"canvasExportPanel"_s);
        return panel && panel->isVisible();
    }));
    QTemporaryDir dir;
    // Emitting the signal stands for the user's choice. The folder "gone" doesn't exist, which
    // makes the write fail.
    Q_EMIT panel->fileSelected(dir.filePath(u"gone/helpers.py"_s));
    panel->close();
    QMessageBox *box = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        box = view->window()->findChild<QMessageBox *>(u"canvasExportError"_s);
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->text(), u"The artifact could not be exported."_s);
    EXPECT_TRUE(box->informativeText().contains(u"helpers.py"_s))
        << box->informativeText().toStdString();
    testsupport::saveScreenshot(box, u"canvas_export_error"_s);
    box->close();
    // A failed export doesn't create the folder that was lacking.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"gone"_s)));
}

// A tab's menu stays usable when a reply that finishes meanwhile adds an artifact, which builds
// the tab strip again: "Delete" removes the artifact whose tab was right-clicked.
TEST_F(CanvasViewTest, TheTabMenuOutlivesItsTab)
{
    const QUuid first = capture(codeBlock(u"python"_s, longCode(u"a"_s)));
    const QUuid second = capture(codeBlock(u"go"_s, longCode(u"b"_s)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QToolButton *> tabs
        = find<QScrollArea>(u"canvasTabs"_s)->widget()->findChildren<QToolButton *>();
    ASSERT_EQ(tabs.size(), 2);
    // Turns null when the strip is built again, which shows below that the clicked tab really went
    // away.
    const QPointer<QToolButton> tab = tabs.first();

    QUuid third;
    // Set up before the event is sent, since the menu opens while that event is being handled and
    // the steps have to run with it open.
    const auto ran = whenOpen([] { return openMenu() != nullptr; },
        [&] {
            third = capture(codeBlock(u"rust"_s, longCode(u"c"_s)));
            // Deletes the old strip now, with its menu still open, instead of at some later turn
            // of the event loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QMenu *menu = openMenu();
            // Inside the lambda an ASSERT leaves just the lambda; the test itself goes on.
            ASSERT_NE(menu, nullptr);
            menu->setActiveAction(menu->actions().first());
            QTest::keyClick(menu, Qt::Key_Return);
        });
    const QPoint at(4, 4);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, tab->mapToGlobal(at));
    QApplication::sendEvent(tab, &event);
    ASSERT_TRUE(waitUntil([&] { return *ran; }));
    EXPECT_TRUE(tab.isNull());
    ASSERT_TRUE(waitUntil([&] { return service.artifacts(conversation).size() == 2; }));
    QList<QUuid> left;
    for (const Artifact &a : service.artifacts(conversation))
        left << a.id;
    // The artifact captured while the menu was open is still there, and the one whose tab was
    // clicked is gone.
    EXPECT_EQ(left, (QList<QUuid> {second, third}));
    EXPECT_FALSE(left.contains(first));
}

// The version list goes to the version of the row picked, and goes with the pane when the pane
// closes while the list is open.
TEST_F(CanvasViewTest, TheVersionListPicksByVersionAndGoesWithThePane)
{
    const QUuid id = capture(codeBlock(u"python"_s, longCode(u"a"_s)));
    type(u"x"_s);
    view->saveEdit();
    // Indexes count from zero, so 1 is the second version, the one just saved.
    ASSERT_EQ(service.artifact(id)->currentIndex, 1);
    auto *versions = find<QToolButton>(u"canvasVersions"_s);

    const auto picked = whenOpen([] { return openMenu() != nullptr; },
        [&] {
            QMenu *menu = openMenu();
            ASSERT_EQ(menu->actions().size(), 2); // newest first
            // The last row is the oldest version, index 0. Taking the row number for the version
            // index would stay on version 1 here.
            menu->setActiveAction(menu->actions().last());
            QTest::keyClick(menu, Qt::Key_Return);
        });
    versions->click();
    ASSERT_TRUE(waitUntil([&] { return *picked; }));
    EXPECT_EQ(service.artifact(id)->currentIndex, 0);
    EXPECT_EQ(view->buffer(), longCode(u"a"_s));

    const auto closed = whenOpen([] { return openMenu() != nullptr; },
        [&] {
            // From here on the view and its button are gone; the checks below use the service and
            // the open popup alone.
            view.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    versions->click();
    ASSERT_TRUE(waitUntil([&] { return *closed; }));
    EXPECT_EQ(openMenu(), nullptr);
    // Closing the pane picks nothing: the index is still the one chosen in the first half.
    EXPECT_EQ(service.artifact(id)->currentIndex, 0);
}

TEST(CanvasExportName, ProposedNames)
{
    // The artifact has no versions, as the content is passed to proposedFileName separately.
    const auto make = [](const QString &title, ArtifactKind kind, const QString &language) {
        Artifact a;
        a.title = title;
        a.kind = kind;
        a.language = language;
        return a;
    };
    const QString sixty = QString(u"abcdefghij"_s).repeated(6);
    // A slash becomes a dash, while leading dots, control characters and backslashes are dropped.
    // The cut at 40 leaves out the extension, so the second name has 43 characters. The kind html
    // wins over the language; an unknown language serves as the extension itself unless it holds a
    // separator or is too long, as the 11 letters here are.
    const struct {
        const char *name;
        Artifact artifact;
        QString expected;
    } cases[] = {
        {"slash", make(u"a/b notes"_s, ArtifactKind::code, u"py"_s), u"a-b notes.py"_s},
        {"cut to 40", make(sixty, ArtifactKind::code, u"rust"_s), sixty.left(40) + u".rs"_s},
        {"html", make(u"Page"_s, ArtifactKind::html, u"python"_s), u"Page.html"_s},
        {"unknown language kept", make(u"T"_s, ArtifactKind::code, u"xml"_s), u"T.xml"_s},
        {"extension with a separator", make(u"T"_s, ArtifactKind::code, u"../x"_s), u"T.txt"_s},
        {"extension too long", make(u"T"_s, ArtifactKind::code, u"abcdefghijk"_s), u"T.txt"_s},
        {"leading dots and controls", make(u"..\u0007hid\\den"_s, ArtifactKind::markdown, {}),
            u"hidden.md"_s},
        {"nothing left", make(u"..."_s, ArtifactKind::code, {}), u"artifact.txt"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CanvasView::proposedFileName(c.artifact, {}), c.expected) << c.name;

    // A page with a title of its own is saved under it, as a browser would name it.
    const Artifact page = make(u"Sorting helpers \u2014 html"_s, ArtifactKind::html, u"html"_s);
    // The title tag is found in any case and with attributes. Its white space is trimmed and
    // collapsed, entities are decoded, and the result goes through the same rules for slashes and
    // length. A blank title or none at all falls back to the artifact's title.
    const struct {
        const char *name;
        QString content;
        QString expected;
    } pages[] = {
        {"title", u"<html><head><TITLE lang=en>\n  Price  list\n</TITLE></head></html>"_s,
            u"Price list.html"_s},
        {"entities and a slash", u"<title>Q&amp;A &#8211; a/b</title>"_s, u"Q&A \u2013 a-b.html"_s},
        {"markup in the title stays text", u"<title>a <img src=x> b</title>"_s,
            u"a <img src=x> b.html"_s},
        {"cut to 40", u"<title>"_s + sixty + u"</title>"_s, sixty.left(40) + u".html"_s},
        {"empty title", u"<title> </title><h1>Big</h1>"_s, u"Sorting helpers \u2014 html.html"_s},
        {"no title", u"<h1>Big</h1>"_s, u"Sorting helpers \u2014 html.html"_s},
        {"only a title tag's name", u"<titles>No</titles>"_s,
            u"Sorting helpers \u2014 html.html"_s},
    };
    for (const auto &c : pages)
        EXPECT_EQ(CanvasView::proposedFileName(page, c.content), c.expected) << c.name;
    EXPECT_EQ(CanvasView::proposedFileName(
                  make(u"Notes"_s, ArtifactKind::markdown, {}), u"<title>Other</title>"_s),
        u"Notes.md"_s)
        << "only a page has a page's title";
}

// The export offers the artifact's own type in its dialog and proposes the name of the text on
// show: a page's own title, typing included.
TEST_F(CanvasViewTest, TheExportDialogFiltersByTheArtifactsType)
{
    // In the page case the title is typed and not saved, so it can come from the text on show
    // alone. In the last case filter and name differ: the filter falls back to plain text, while
    // the name keeps the unknown tag as its extension.
    const struct {
        const char *name;
        QString reply;
        QString typed;
        QString pattern;
        QString file;
    } cases[] = {
        {"python", codeBlock(u"python"_s, longCode(u"a"_s)), {}, u"*.py"_s,
            u"Sorting helpers \u2014 python.py"_s},
        {"page", codeBlock(u"html"_s, u"<p>x</p>\n"_s.repeated(12)), u"<title>Shop</title>"_s,
            u"*.html"_s, u"Shop.html"_s},
        {"unknown to the system", codeBlock(u"zzlang"_s, longCode(u"b"_s)), {}, u"*.txt"_s,
            u"Sorting helpers \u2014 zzlang.zzlang"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round adds an artifact to the same conversation and selects it, so the export is
        // about the newest one. An empty `typed` sends no keys.
        capture(c.reply);
        type(c.typed);
        find<QToolButton>(u"canvasExport"_s)->click();
        QFileDialog *panel = nullptr;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            panel = view->window()->findChild<QFileDialog *>(u"canvasExportPanel"_s);
            return panel && panel->isVisible();
        }));
        ASSERT_EQ(panel->nameFilters().size(), 1) << panel->nameFilters().join(u';').toStdString();
        EXPECT_TRUE(panel->nameFilters().first().contains(c.pattern))
            << panel->nameFilters().first().toStdString();
        ASSERT_EQ(panel->selectedFiles().size(), 1);
        EXPECT_EQ(QFileInfo(panel->selectedFiles().first()).fileName(), c.file);
        panel->close();
        // Removes the closed dialog, so that the next round's search by name can't find it again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(CanvasViewTest, AIEditSavesTypingFirstAndSelectsTheResult)
{
    const QUuid id = capture(codeBlock(u"python"_s, longCode(u"a"_s)));
    QStringList prompts;
    const QString answer = u"```python\nreturn 42\n```"_s;
    ArtifactService::ModelLink link;
    link.model = [](const QUuid &) { return std::optional(std::pair {u"anthropic"_s, u"m"_s}); };
    // The coroutine uses `prompts` and `answer` by reference, so both must live until the edit is
    // over; the wait below sees to that.
    link.ask
        = [&](QString, QString, QString prompt, int, CancelToken) -> QCoro::Task<Result<QString>> {
        prompts.append(prompt);
        co_return Result<QString>::success(answer);
    };
    view->setModelLink(link);
    auto *apply = find<QPushButton>(u"canvasApply"_s);
    auto *field = view->instructionField();

    // Only spaces: Apply stays disabled and Return does nothing.
    field->setText(u"   "_s);
    // The instruction is judged after trimming.
    EXPECT_FALSE(apply->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(prompts.isEmpty());

    type(u"X"_s); // unsaved typing at the start
    // Finds the first function, although "return 10" to "return 14" begin with the same text,
    // because it comes first.
    const qsizetype at = view->buffer().indexOf(u"return 1"_s);
    QTextCursor cursor = view->editor()->textCursor(); // the user selects "return 1"
    cursor.setPosition(int(at));
    cursor.setPosition(int(at + 8), QTextCursor::KeepAnchor);
    view->editor()->setTextCursor(cursor);
    EXPECT_EQ(view->selection(), (TextRange {at, 8}));
    EXPECT_EQ(find<QLabel>(u"canvasSelectionCount"_s)->text(), u"8 chars selected"_s);
    EXPECT_TRUE(field->placeholderText().startsWith(u"Edit the selection"_s));

    // The white space around the instruction is gone in the prompt and in the version's note.
    field->setText(u"  answer 42 \t"_s);
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !service.isEditingWithAI(); }));
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_TRUE(prompts.first().contains(u"INSTRUCTION: answer 42\n\n"_s));
    EXPECT_TRUE(field->text().isEmpty());

    const Artifact a = *service.artifact(id);
    // Three versions: the captured code, the typing saved before the edit, and the model's answer.
    ASSERT_EQ(a.versions.size(), 3);
    EXPECT_EQ(a.versions[1].note, u"manual edit"_s);
    EXPECT_EQ(a.versions[2].note, u"AI edit: answer 42"_s);
    EXPECT_EQ(view->buffer(), a.current()->content);
    EXPECT_TRUE(view->buffer().startsWith(u"X"_s));
    // The fence around the answer is removed and the 9 characters of "return 42" take the place of
    // the 8 selected ones; the text before them, with the typed X, keeps its positions.
    EXPECT_EQ(view->buffer().mid(at, 9), u"return 42"_s);
    EXPECT_EQ(view->selection(), (TextRange {at, 9}));
    EXPECT_EQ(view->editor()->textCursor().selectedText(), u"return 42"_s);
}

// An edit of the whole artifact leaves nothing selected: the next instruction goes to the whole
// artifact again, as the field says, not to a selection the user never made.
TEST_F(CanvasViewTest, AnEditOfTheWholeArtifactLeavesNothingSelected)
{
    capture(codeBlock(u"python"_s, longCode(u"a"_s)));
    QStringList prompts;
    ArtifactService::ModelLink link;
    link.model = [](const QUuid &) { return std::optional(std::pair {u"anthropic"_s, u"m"_s}); };
    link.ask
        = [&](QString, QString, QString prompt, int, CancelToken) -> QCoro::Task<Result<QString>> {
        prompts.append(prompt);
        // The number of prompts makes each answer different, so the second round can't pass on the
        // text of the first.
        co_return Result<QString>::success(u"print(%1)"_s.arg(prompts.size()));
    };
    view->setModelLink(link);
    auto *field = view->instructionField();
    // The second round is the point of the test: it starts from the state that the first edit left
    // behind.
    for (const QString &instruction : {u"shorten it"_s, u"and again"_s}) {
        SCOPED_TRACE(instruction.toStdString());
        field->setText(instruction);
        view->runAIEdit();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !service.isEditingWithAI(); }));
        // The prompt's wording shows which text the service was asked to edit, whatever the view
        // displays.
        EXPECT_TRUE(prompts.last().contains(u"to the whole document below"_s));
        EXPECT_EQ(view->buffer(), u"print(%1)"_s.arg(prompts.size()));
        EXPECT_EQ(view->selection().length, 0);
        EXPECT_FALSE(view->editor()->textCursor().hasSelection());
        EXPECT_TRUE(field->placeholderText().startsWith(u"Edit the whole artifact"_s));
        EXPECT_FALSE(shown(u"canvasSelectionCount"_s));
    }
}

TEST_F(CanvasViewTest, BusyStateSwapsApplyForTheSpinner)
{
    capture(codeBlock(u"python"_s, longCode(u"a"_s)));
    QFutureInterface<void> answer; // the model answers (with nothing) when it finishes
    // The future is started but not finished, so the model's coroutine stays suspended at its
    // co_await and the busy state can be looked at.
    answer.reportStarted();
    ArtifactService::ModelLink link;
    link.model = [](const QUuid &) { return std::optional(std::pair {u"p"_s, u"m"_s}); };
    link.ask = [&](QString, QString, QString, int, CancelToken) -> QCoro::Task<Result<QString>> {
        co_await answer.future();
        co_return Result<QString>::failure(ServiceError::transport(u"no answer"_s));
    };
    view->setModelLink(link);
    view->instructionField()->setText(u"go"_s);
    view->runAIEdit();
    EXPECT_TRUE(service.isEditingWithAI());
    EXPECT_TRUE(shown(u"canvasBusy"_s));
    EXPECT_FALSE(shown(u"canvasApply"_s));
    // Lets the coroutine go on, and it answers with a failure. The busy state has to end after a
    // failure as it does after a success.
    answer.reportFinished();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !service.isEditingWithAI(); }));
    EXPECT_TRUE(shown(u"canvasApply"_s));
    EXPECT_FALSE(shown(u"canvasBusy"_s));
}

TEST_F(CanvasViewTest, Screenshots)
{
    QString code
        = u"```swift\nimport Foundation\n\n/// Sorts the items in place.\n"_s
          u"func insertionSort(_ items: inout [Int]) {\n"_s
          u"    for i in 1..<items.count {\n        var j = i\n"_s
          u"        while j > 0 && items[j - 1] > items[j] {\n"_s
          u"            items.swapAt(j - 1, j)\n            j -= 1\n        }\n    }\n}\n\n"_s
          u"var numbers = [5, 2, 9, 1]\ninsertionSort(&numbers)\nprint(numbers)\n```"_s;
    capture(code);
    capture(codeBlock(u"python"_s, longCode(u"a"_s)));
    service.setSelectedArtifactID(service.artifacts(conversation).first().id);
    // The added line feed makes the content differ from the stored one, so there is a manual edit
    // to commit for the picture.
    service.commitManualEdit(service.artifacts(conversation).first().id,
        service.artifacts(conversation).first().current()->content + u"\n"_s);
    // Checks that a screenshot was saved, not what it looks like: there is no reference picture to
    // compare it with.
    EXPECT_FALSE(testsupport::saveScreenshot(view.get(), u"canvas-code"_s).isEmpty());

    QString markdown = u"# Release notes\n\nThis release makes the app **faster** and "_s
                       u"*steadier*.\n\n## Changes\n\n- Start-up in half the time\n"_s
                       u"- Fewer crashes when the network drops\n- A new `--quiet` flag\n\n"_s
                       u"## Upgrading\n\nNothing to do: settings are kept.\n\n"_s;
    markdown += QString(u"More details follow in the manual. "_s).repeated(45);
    capture(markdown);
    // The switch isn't clicked here; the preview is set directly, as the Markdown artifact was
    // selected by its capture.
    view->setShowPreview(true);
    EXPECT_FALSE(testsupport::saveScreenshot(view.get(), u"canvas-markdown-preview"_s).isEmpty());
}

} // namespace
