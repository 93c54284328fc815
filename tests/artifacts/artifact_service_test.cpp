/*
 * Exercises artifacts from the reply text they are cut from, through versions, saving and loading,
 * to edits made by a model. The plain cases hand strings or records straight to the text and
 * record functions; the fixture cases build a service over artifacts.json, act on it, and compare
 * both its memory and the file with what is expected. Loading and saving run in the background, so
 * where the file matters a case waits for isLoaded, calls flush, or lets the service go out of
 * scope before reading. Edit cases first seed an artifact through an ordinary capture, then run
 * aiEdit with a ModelLink that answers from memory or asks a local server.
 */
#include "TestSupport.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/SettingsKeys.h"
#include "models/JsonRecords.h"
#include "services/artifacts/ArtifactService.h"
#include "services/artifacts/ArtifactText.h"
#include "services/keys/KeyStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

namespace {

using testsupport::TempEnvTest;

// Takes the file name from the service, so the planted files, the existence check and the
// read-backs all address the file the service itself uses.
QString artifactsPath()
{
    return AppPaths::dataFile(ArtifactService::fileName());
}

// A missing, unreadable or malformed file comes back as an empty array, the same as a file holding
// an empty list. Callers therefore check the size before they index into it.
QJsonArray fileArray()
{
    return QJsonDocument::fromJson(AtomicFile::read(artifactsPath()).value_or(QByteArray()))
        .array();
}

//! `count` code lines ("line 1" …) between a fence with `tag` and a closing fence.
QString block(const QString &tag, int count, const QString &prefix = u"line "_s)
{
    QString text = u"```"_s + tag + u"\n"_s;
    for (int i = 1; i <= count; ++i)
        text += prefix + QString::number(i) + u"\n"_s;
    // No newline follows the closing fence. Two blocks joined directly meet as six backticks,
    // where the first three close one block and the next three open the other.
    return text + u"```"_s;
}

// The content a captured block() of the same count and prefix should have: join leaves no newline
// at the end, just as the capture drops the one before the closing fence.
QString lines(int count, const QString &prefix = u"line "_s)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << prefix + QString::number(i);
    return out.join(u'\n');
}

//! A Markdown reply of exactly `length` characters that starts with `heading`.
QString document(const QString &heading, qsizetype length)
{
    // The text around the heading takes 14 characters, so `length` must be at least the heading's
    // size plus 14; a negative fill count adds nothing and the result would be too long. For "#
    // Guide" and 1500 the start is 21 characters and 1479 fillers follow.
    QString text = heading + u"\n\nSome prose.\n"_s;
    return text + QString(length - text.size(), u'x');
}

// ---- capture corpus ------------------------------------------------------------------------

struct CaptureCase {
    const char *name;
    QString reply;
    // In the order the blocks stand in the reply. An empty list means the reply yields no
    // artifact.
    QList<ArtifactText::Piece> expected;
};

// Pins the limits from both sides. A fenced block qualifies with eleven lines or with 700
// characters, either being enough; a reply without such a block qualifies as a whole, as Markdown,
// from 1500 characters if some line of it is a heading. When changing a limit, move the cases on
// both sides of it together.
TEST(ArtifactCapture, CorpusOutcomes)
{
    // The smallest number of lines that qualifies while the text is far below 700 characters.
    const QString eleven = lines(11);
    const QString oneLine700(700, u'a');
    // One short of both limits at once. The lines "l1" to "l10" with their nine newlines take 30
    // characters, so 669 fillers go onto the tenth line and the line count stays at ten.
    const QString tenLines699 = [] {
        QString t = lines(10, u"l"_s); // 10 short lines, padded to 699 characters in all
        return t + QString(699 - t.size(), u'z');
    }();
    const QString longDoc = document(u"# Guide"_s, 1500);
    // What follows the opening fence counts as a tag only if it is one short word: with a space in
    // or after it, or at 24 characters, the whole line becomes the first line of the content and
    // the language stays empty. A tab after the tag is dropped, and capitals are lowered.
    const CaptureCase cases[] = {
        {"eleven tagged lines qualify", u"Here:\n"_s + block(u"python"_s, 11) + u"\nDone."_s,
            {{eleven, u"python"_s, ArtifactKind::code}}},
        {"ten short lines do not", block(u"python"_s, 10), {}},
        {"700 characters on one line", u"```\n"_s + oneLine700 + u"\n```"_s,
            {{oneLine700, QString(), ArtifactKind::code}}},
        {"699 characters in ten lines", u"```js\n"_s + tenLines699 + u"\n```"_s, {}},
        {"tag with a space is content", u"```python main.py\n"_s + lines(11) + u"\n```"_s,
            {{u"python main.py\n"_s + eleven, QString(), ArtifactKind::code}}},
        {"trailing space after tag is content", u"```go \n"_s + lines(11) + u"\n```"_s,
            {{u"go \n"_s + eleven, QString(), ArtifactKind::code}}},
        {"tab after tag is trimmed", u"```rust\t\n"_s + lines(11) + u"\n```"_s,
            {{eleven, u"rust"_s, ArtifactKind::code}}},
        {"capital tag lower-cased", block(u"Swift"_s, 11),
            {{eleven, u"swift"_s, ArtifactKind::code}}},
        {"html in any case is html", block(u"HTML"_s, 11),
            {{eleven, u"html"_s, ArtifactKind::html}}},
        {"tag of 24 characters is content",
            u"```abcdefghijklmnopqrstuvwx\n"_s + lines(11) + u"```"_s,
            {{u"abcdefghijklmnopqrstuvwx\n"_s + eleven, QString(), ArtifactKind::code}}},
        {"indentation of the first line survives",
            u"```c\n\n    int x;\n"_s + lines(10) + u"\n```"_s,
            {{u"    int x;\n"_s + lines(10), u"c"_s, ArtifactKind::code}}},
        {"two blocks in reply order",
            block(u"css"_s, 12, u"a"_s) + u"\ntext\n"_s + block(u"sql"_s, 12, u"b"_s),
            {{lines(12, u"a"_s), u"css"_s, ArtifactKind::code},
                {lines(12, u"b"_s), u"sql"_s, ArtifactKind::code}}},
        {"unclosed fence with long text", u"Intro ```\n"_s + lines(20),
            {{lines(20), QString(), ArtifactKind::code}}},
        {"four backticks split at the first three", u"````\n"_s + lines(12) + u"\n```"_s,
            {{lines(12), u"`"_s, ArtifactKind::code}}},
        {"1499-character document gives nothing", document(u"# Title"_s, 1499), {}},
        {"1500-character document", longDoc, {{longDoc, QString(), ArtifactKind::markdown}}},
        {"heading later in the text", u"Intro\n"_s + longDoc,
            {{u"Intro\n"_s + longDoc, QString(), ArtifactKind::markdown}}},
        {"long prose without a heading", QString(2000, u'p'), {}},
        {"long document with only a short block", longDoc + u"\n"_s + block(u"py"_s, 3),
            {{longDoc + u"\n"_s + block(u"py"_s, 3), QString(), ArtifactKind::markdown}}},
        {"emoji count as one character each",
            u"```\n"_s + QString::fromUcs4(U"\U0001F600").repeated(700) + u"\n```"_s,
            {{QString::fromUcs4(U"\U0001F600").repeated(700), QString(), ArtifactKind::code}}},
        {"no fence, short", u"Just an answer."_s, {}},
    };
    for (const CaptureCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<ArtifactText::Piece> got = ArtifactText::capturedPieces(c.reply);
        // Stops the test on a wrong count, since the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(got.size(), c.expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].content, c.expected[i].content);
            EXPECT_EQ(got[i].language, c.expected[i].language);
            EXPECT_EQ(got[i].kind, c.expected[i].kind);
        }
    }
}

// Code and HTML are titled from the conversation's title and the language. Markdown takes its
// first top-level heading, and falls back to the conversation's title only when it has no such
// line.
TEST(ArtifactCapture, Titles)
{
    const QString longTitle = u"A conversation title of forty-three chars!!"_s;
    // Guards the case below: the title must be longer than 30 characters, or cutting it to 30
    // would show nothing.
    ASSERT_EQ(longTitle.size(), 43);
    struct {
        const char *name;
        QString content, language;
        ArtifactKind kind;
        // `fallback` is the conversation's title. The Markdown case with an empty heading expects
        // an empty title, not the fallback: a heading line that is there wins even without words.
        QString fallback, expected;
    } const cases[] = {
        {"code, long title", u"x"_s, u"python"_s, ArtifactKind::code, longTitle,
            longTitle.left(30) + u" \u2014 python"_s},
        {"untagged code", u"x"_s, QString(), ArtifactKind::code, u"Chat"_s, u"Chat \u2014 code"_s},
        {"html", u"x"_s, u"html"_s, ArtifactKind::html, u"Page"_s, u"Page \u2014 html"_s},
        {"markdown heading", u"intro\n## Sub\n#  Main\t \nmore"_s, QString(),
            ArtifactKind::markdown, u"Chat"_s, u"Main"_s},
        {"markdown empty heading", u"# \ntext"_s, QString(), ArtifactKind::markdown, u"Chat"_s,
            QString()},
        {"markdown without heading", u"## Only sub"_s, QString(), ArtifactKind::markdown, u"Chat"_s,
            u"Chat \u2014 markdown"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ArtifactText::title(c.content, c.language, c.kind, c.fallback), c.expected);
    }
}

class ArtifactServiceTest : public TempEnvTest {
protected:
    // GoogleTest builds the fixture anew for each test, so every test has a conversation id of its
    // own, while the services created within one test share it.
    const QUuid conversation = QUuid::createUuid();
};

// An artifact is found again by conversation, kind and language. A match gains a version and keeps
// its title; without a match a new artifact is added at the end of the list.
TEST_F(ArtifactServiceTest, CaptureUpsertsByKindAndLanguage)
{
    ArtifactService service;
    EXPECT_FALSE(service.isOpen());
    // Two blocks of one language: one artifact, two versions, the second current.
    service.capture(block(u"py"_s, 12, u"a"_s) + block(u"py"_s, 12, u"b"_s), conversation, u"T"_s);
    ASSERT_EQ(service.artifacts().size(), 1);
    Artifact first = service.artifacts().first();
    EXPECT_EQ(first.versions.size(), 2);
    EXPECT_EQ(first.currentIndex, 1);
    // The second block is the current one because a new version is appended and the index moves to
    // it, from 0 to 1.
    EXPECT_EQ(first.current()->content, lines(12, u"b"_s));
    EXPECT_EQ(first.versions[0].note, u"generated"_s);
    EXPECT_EQ(first.title, u"T \u2014 py"_s);
    EXPECT_TRUE(service.isOpen());

    // Another language in a later reply: a second artifact, selected.
    service.capture(block(u"go"_s, 12), conversation, u"T"_s);
    ASSERT_EQ(service.artifacts().size(), 2);
    EXPECT_EQ(service.selectedArtifactID(), service.artifacts().last().id);

    // Same content as the current version: nothing changes, not even the selection, yet the
    // canvas opens again.
    service.setOpen(false);
    service.capture(block(u"py"_s, 12, u"b"_s), conversation, u"T"_s);
    EXPECT_EQ(service.artifacts().first().versions.size(), 2);
    EXPECT_EQ(service.selectedArtifactID(), service.artifacts().last().id);
    EXPECT_TRUE(service.isOpen());

    // Other conversations keep their own artifacts.
    const QUuid other = QUuid::createUuid();
    service.capture(block(u"py"_s, 12), other, u"Other"_s);
    EXPECT_EQ(service.artifacts(other).size(), 1);
    EXPECT_EQ(service.artifacts(conversation).size(), 2);
    // No conversation means no artifacts. It must not be taken for the call without an argument,
    // which lists those of all conversations.
    EXPECT_TRUE(service.artifacts(std::nullopt).isEmpty());

    // A second long Markdown reply becomes a version of the first Markdown artifact.
    service.capture(document(u"# One"_s, 1600), conversation, u"T"_s);
    service.capture(document(u"# Two"_s, 1600), conversation, u"T"_s);
    const QList<Artifact> mine = service.artifacts(conversation);
    // Python, Go and the one Markdown artifact. Its title stays "One" although the newer version
    // begins with "# Two", because a title is made only when the artifact is created.
    ASSERT_EQ(mine.size(), 3);
    EXPECT_EQ(mine.last().kind, ArtifactKind::markdown);
    EXPECT_EQ(mine.last().title, u"One"_s);
    EXPECT_EQ(mine.last().versions.size(), 2);
}

TEST_F(ArtifactServiceTest, CanvasSwitchedOffCapturesNothing)
{
    // Stored under the bare name, as further down, where the same key is given a string instead of
    // a Boolean.
    UserDefaults::standard().setValue(SettingsKeys::canvasEnabled.name, false);
    ArtifactService service;
    service.capture(block(u"py"_s, 20), conversation, u"T"_s);
    EXPECT_TRUE(service.artifacts().isEmpty());
    EXPECT_FALSE(service.isOpen());
    EXPECT_FALSE(QFile::exists(artifactsPath()));
    // Anything but a Boolean means on.
    UserDefaults::standard().setValue(SettingsKeys::canvasEnabled.name, u"no"_s);
    // The same service object captures now, so the setting is looked up at each capture and not
    // kept from construction.
    service.capture(block(u"py"_s, 20), conversation, u"T"_s);
    EXPECT_EQ(service.artifacts().size(), 1);
}

TEST_F(ArtifactServiceTest, VersionsBehaveLikeAnUndoHistory)
{
    ArtifactService service;
    service.capture(block(u"py"_s, 12), conversation, u"T"_s);
    const QUuid id = service.artifacts().first().id;
    service.commitManualEdit(id, u"v2"_s);
    service.commitManualEdit(id, u"v3"_s);
    EXPECT_EQ(service.artifact(id)->versions.size(), 3);
    EXPECT_EQ(service.artifact(id)->versions[2].note, u"manual edit"_s);

    // Out-of-range steps change and write nothing.
    service.flush();
    const quint64 writes = service.writeCount();
    const QByteArray before = AtomicFile::read(artifactsPath()).value_or(QByteArray());
    // With three versions the valid indexes are 0 to 2, so these are the nearest ones outside on
    // either side. They are ignored, not clamped: the index stays at 2.
    for (const qsizetype index : {qsizetype(-1), qsizetype(3)})
        service.goToVersion(id, index);
    service.commitManualEdit(id, u"v3"_s); // equal to the current version
    EXPECT_EQ(service.artifact(id)->currentIndex, 2);
    service.flush();
    // The second flush would write any change the steps had left behind, so an equal count shows
    // that nothing was marked for saving. Comparing the bytes as well covers a change made by
    // another way.
    EXPECT_EQ(service.writeCount(), writes);
    EXPECT_EQ(AtomicFile::read(artifactsPath()).value_or(QByteArray()), before);

    // Back to the first, then an edit: v2 and v3 are gone, the edit is last and current.
    service.goToVersion(id, 0);
    EXPECT_EQ(service.artifact(id)->current()->content, lines(12));
    service.commitManualEdit(id, u"fork"_s);
    const Artifact a = *service.artifact(id);
    // From [first, v2, v3] at index 0 the edit drops everything after the index and appends
    // itself, leaving [first, fork] at index 1.
    ASSERT_EQ(a.versions.size(), 2);
    EXPECT_EQ(a.currentIndex, 1);
    EXPECT_EQ(a.current()->content, u"fork"_s);
}

TEST_F(ArtifactServiceTest, DeleteClearsOnlyItsOwnSelection)
{
    ArtifactService service;
    service.capture(block(u"py"_s, 12) + block(u"go"_s, 12), conversation, u"T"_s);
    const QUuid py = service.artifacts()[0].id;
    const QUuid go = service.artifacts()[1].id;
    // A capture selects the last artifact it touched, here the Go one.
    EXPECT_EQ(service.selectedArtifactID(), go);
    service.remove(py);
    // Removing an artifact that is not selected must leave the selection alone, even though the
    // selected one moves up from position 1 to 0. The selection is an id, not a position.
    EXPECT_EQ(service.selectedArtifactID(), go);
    EXPECT_EQ(service.selected(conversation)->id, go);
    service.remove(go);
    EXPECT_EQ(service.selectedArtifactID(), std::nullopt);
    EXPECT_EQ(service.selected(conversation), std::nullopt);
}

// Checks the record alone, without a service: reading the current version tolerates any stored
// index, and the file extension follows from kind and language.
TEST(ArtifactRecords, CurrentAndExtension)
{
    Artifact a;
    EXPECT_EQ(a.current(), std::nullopt);
    a.versions = {{QUuid::createUuid(), u"one"_s, {}, u"generated"_s},
        {QUuid::createUuid(), u"two"_s, {}, u"generated"_s}};
    // Two versions make 0 and 1 valid. Any index outside, negative ones included, gives the last
    // version, so a stored index that does not fit still shows text; only a record without
    // versions has no current one.
    for (const qint64 index : {qint64(-1), qint64(2), qint64(99)}) {
        a.currentIndex = index;
        EXPECT_EQ(a.current()->content, u"two"_s);
    }
    a.currentIndex = 0;
    EXPECT_EQ(a.current()->content, u"one"_s);

    // Known languages are mapped to their usual extension, others are used as they are, and an
    // empty language gives "txt".
    const std::pair<QString, QString> extensions[] = {{u"c++"_s, u"cpp"_s}, {u"zsh"_s, u"sh"_s},
        {u"xml"_s, u"xml"_s}, {QString(), u"txt"_s}, {u"yaml"_s, u"yml"_s}, {u"py"_s, u"py"_s}};
    for (const auto &[language, extension] : extensions) {
        a.language = language;
        EXPECT_EQ(a.fileExtension(), extension) << language.toStdString();
    }
    // The HTML kind decides before the language is looked at, hence "html" even for "python".
    a.kind = ArtifactKind::html;
    a.language = u"python"_s;
    EXPECT_EQ(a.fileExtension(), u"html"_s);
}

TEST_F(ArtifactServiceTest, FileRoundTripsAndRelaunchStartsClosed)
{
    {
        // The inner scope matters: destroying the service writes what is still unsaved, so the
        // file can be read right after the brace without a flush.
        ArtifactService service;
        service.capture(block(u"py"_s, 12), conversation, u"T"_s);
        service.commitManualEdit(service.artifacts().first().id, u"edited"_s);
    }
    const QJsonArray array = fileArray();
    ASSERT_EQ(array.size(), 1);
    const QJsonObject object = array.first().toObject();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing the
    // whole list also catches a key that is added, not only one that is lost or renamed.
    EXPECT_EQ(object.keys(),
        (QStringList {u"conversationID"_s, u"currentIndex"_s, u"id"_s, u"kind"_s, u"language"_s,
            u"title"_s, u"versions"_s}));
    // Ids are written in capitals and without braces, unlike QUuid's default text. The comparison
    // is by exact text, so another form fails here even if it would still parse.
    EXPECT_EQ(object[u"conversationID"_s].toString(),
        conversation.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(object[u"versions"_s].toArray().first().toObject().keys(),
        (QStringList {u"content"_s, u"date"_s, u"id"_s, u"note"_s}));
    // Newlines inside the content are escaped in JSON, so a raw newline byte could only come from
    // indented output.
    EXPECT_FALSE(AtomicFile::read(artifactsPath())->contains('\n')); // compact

    ArtifactService again;
    // A new service returns before its file is read; without this wait the list could still be
    // empty. Open state and selection are checked too, as neither is among the stored keys.
    ASSERT_TRUE(testsupport::waitUntil([&] { return again.isLoaded(); }));
    EXPECT_FALSE(again.isOpen());
    EXPECT_EQ(again.selectedArtifactID(), std::nullopt);
    ASSERT_EQ(again.artifacts().size(), 1);
    EXPECT_EQ(again.artifacts().first().current()->content, u"edited"_s);
}

TEST_F(ArtifactServiceTest, DamagedFileIsKeptAside)
{
    // One record with a kind outside the three names spoils the whole file.
    const QByteArray damaged = R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                               R"("conversationID":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                               R"("title":"t","language":"","kind":"image","versions":[],)"
                               R"("currentIndex":0}])";
    QDir().mkpath(AppPaths::dataDir());
    ASSERT_TRUE(AtomicFile::write(artifactsPath(), damaged).ok());
    ArtifactService service;
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.isLoaded(); }));
    EXPECT_TRUE(service.artifacts().isEmpty());
    // The capture makes the service save again. The damaged file has to be moved aside before that
    // save, or its bytes would be replaced by the new list.
    service.capture(block(u"py"_s, 12), conversation, u"T"_s);
    service.flush();
    const QStringList aside
        = QDir(AppPaths::dataDir()).entryList({ArtifactService::fileName() + u".unreadable-*"_s});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(AppPaths::dataDir() + u"/"_s + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Kept byte for byte, not decoded and written again, while artifacts.json starts over with
    // just the new artifact.
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_EQ(fileArray().size(), 1);
}

// Counts the writes of artifacts.json, and those made on the GUI thread.
class WriteCounter {
public:
    WriteCounter()
    {
        // The hook holds a raw pointer to this object, so the counter has to outlive the writes it
        // watches: declare it before the service, as the destructor takes the hook out again.
        AtomicFile::setBeforeFirstWriteHook([this](const QString &tempPath) {
            // Other files may be written through AtomicFile too. The temporary path carries the
            // target's name, which is how the writes of this one file are told apart.
            if (!tempPath.contains(ArtifactService::fileName()))
                return;
            ++writes;
            // The application object lives on the GUI thread, so its thread stands for that thread
            // here.
            if (QThread::currentThread() == qApp->thread())
                ++onGuiThread;
        });
    }
    ~WriteCounter() { AtomicFile::setBeforeFirstWriteHook({}); }

    // Atomic because the hook runs on whichever thread does the write, while the test reads the
    // counts on its own.
    std::atomic<int> writes {0};
    std::atomic<int> onGuiThread {0};
};

TEST_F(ArtifactServiceTest, AReplyOfManyBlocksIsOneSaveOffTheGuiThread)
{
    // Each block once rewrote (and synced) the whole file on the GUI thread: a reply of a
    // thousand blocks froze the window for seconds.
    const QString languages[] = {u"py"_s, u"go"_s, u"rs"_s, u"js"_s, u"c"_s};
    QString reply;
    // The number in the prefix makes each block's text differ, so none is skipped as equal to the
    // current version. A thousand blocks over five languages make five artifacts of 200 versions
    // each.
    for (int i = 0; i < 1000; ++i)
        reply += block(languages[i % 5], 12, u"v%1 "_s.arg(i)) + u"\n"_s;
    WriteCounter counter;
    {
        ArtifactService service;
        QSignalSpy changed(&service, &ArtifactService::artifactsChanged);
        QSignalSpy selected(&service, &ArtifactService::selectedArtifactIDChanged);
        service.capture(reply, conversation, u"T"_s);
        // The canvas redraws once for the reply, not once per block.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(selected.count(), 1);
        ASSERT_EQ(service.artifacts().size(), 5);
        EXPECT_EQ(service.selectedArtifactID(), service.artifacts().last().id);
        EXPECT_EQ(service.artifacts().first().versions.size(), 200);
        // Waited for here: the flush at destruction may write on the thread that waits.
        ASSERT_TRUE(testsupport::waitUntil([&] { return service.writeCount() == 1; }));
    }
    // Checked after the service is gone, so a second write made by its destructor would count as
    // well. Once the one save is done, nothing is left to flush.
    EXPECT_EQ(counter.writes, 1);
    EXPECT_EQ(counter.onGuiThread, 0);
    const QJsonArray saved = fileArray();
    ASSERT_EQ(saved.size(), 5);
    EXPECT_EQ(saved.last()[u"versions"_s].toArray().size(), 200);
}

// The bytes of a file with one artifact, as the service stores it, with the last version current.
// `versions` must be at least 1, since 0 would store an index of -1.
QByteArray storedArtifact(const QUuid &conversation, const QString &language, int versions)
{
    Artifact a;
    a.id = QUuid::createUuid();
    a.conversationID = conversation;
    a.title = u"Stored"_s;
    a.language = language;
    for (int i = 0; i < versions; ++i)
        a.versions.append({QUuid::createUuid(), u"stored %1"_s.arg(i), {}, u"generated"_s});
    a.currentIndex = versions - 1;
    return JsonRecords::encode(QList<Artifact> {a}).value();
}

TEST_F(ArtifactServiceTest, TheFileLoadsInTheBackgroundAndKeepsEarlyCaptures)
{
    // A large file read at creation held the window back for as long as it took.
    QDir().mkpath(AppPaths::dataDir());
    ASSERT_TRUE(AtomicFile::write(artifactsPath(), storedArtifact(conversation, u"py"_s, 3)).ok());
    const QString early = block(u"py"_s, 12, u"early "_s);
    {
        ArtifactService service;
        // The file exists but is read later, so right after construction the list is empty and not
        // yet wrong.
        EXPECT_TRUE(service.artifacts().isEmpty());
        // A reply finished before the file is read: its block is a version of the stored
        // artifact, not a new one, and the load does not overwrite it.
        service.capture(early, conversation, u"T"_s);
        // The capture is held back until the file is read, so the list goes from empty to complete
        // in one step, and seeing any artifact is enough to go on.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !service.artifacts().isEmpty(); }));
        ASSERT_EQ(service.artifacts().size(), 1);
        const Artifact a = service.artifacts().first();
        EXPECT_EQ(a.title, u"Stored"_s);
        // Three stored versions and the early block. The title "Stored" shows that the block
        // joined the loaded artifact instead of creating one titled from "T".
        ASSERT_EQ(a.versions.size(), 4);
        EXPECT_EQ(a.current()->content, lines(12, u"early "_s));
        EXPECT_TRUE(service.isOpen());
        EXPECT_EQ(service.selectedArtifactID(), a.id);
    }
    const QJsonArray saved = fileArray();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first()[u"versions"_s].toArray().size(), 4);
}

TEST_F(ArtifactServiceTest, QuittingWhileTheFileLoadsLosesNothing)
{
    QDir().mkpath(AppPaths::dataDir());
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE(AtomicFile::write(artifactsPath(), storedArtifact(other, u"go"_s, 2)).ok());
    {
        ArtifactService service;
        // The conversation and language both differ from the stored artifact's, so nothing merges
        // and the file must end with two records.
        service.capture(block(u"py"_s, 12), conversation, u"T"_s);
        // Gone before the event loop ever ran: the load and the capture are both written.
    }
    const QJsonArray saved = fileArray();
    ASSERT_EQ(saved.size(), 2);
    // The order proves the sequence in the destructor: the loaded artifact comes first and the
    // waiting capture is applied after it, as in a normal start.
    EXPECT_EQ(saved[0][u"title"_s].toString(), u"Stored"_s);
    EXPECT_EQ(saved[0][u"versions"_s].toArray().size(), 2);
    EXPECT_EQ(saved[1][u"language"_s].toString(), u"py"_s);
}

// ---- AI edit -------------------------------------------------------------------------------

struct FakeModel {
    // Empty stands for a request that fails; a set but blank text is an answer the service has to
    // refuse itself.
    std::optional<QString> answer;
    QStringList prompts;
    bool conversationExists = true;

    // The functions returned point back to this object, so it has to outlive every edit started
    // with the link.
    ArtifactService::ModelLink link()
    {
        ArtifactService::ModelLink l;
        // No model for a conversation that is gone. The service must then give up before it asks,
        // which shows as an empty `prompts`.
        l.model = [this](const QUuid &) -> std::optional<std::pair<QString, QString>> {
            if (!conversationExists)
                return std::nullopt;
            return std::pair {u"anthropic"_s, u"claude"_s};
        };
        // A coroutine lambda reaches its captures through the lambda object, not through its own
        // frame. This one never suspends, and a QCoro task starts at once, so it is done before
        // the call returns. With a co_await added, the link would have to stay alive until the
        // end.
        l.ask = [this](QString, QString, QString prompt, int maxTokens,
                    CancelToken) -> QCoro::Task<Result<QString>> {
            EXPECT_EQ(maxTokens, 8000);
            // One entry per request, so the list serves both for checking the wording and for
            // counting how often the model was asked.
            prompts.append(prompt);
            if (!answer)
                co_return Result<QString>::failure(ServiceError::transport(u"no reply"_s));
            co_return Result<QString>::success(*answer);
        };
        return l;
    }
};

// The answer is trimmed, and if it is fenced only the inside counts: the tag line goes, words
// after the closing fence go, and indentation within stays. An answer with nothing left gives no
// value, so that an edit cannot replace text with emptiness.
TEST(ArtifactEditText, AnswerCleaning)
{
    const std::pair<QString, std::optional<QString>> cases[] = {
        {u"  plain answer \n"_s, u"plain answer"_s},
        {u"```python\nx = 1\n  y = 2\n```\nTrailing words"_s, u"x = 1\n  y = 2"_s},
        {u"```\nfirst\nsecond\n```"_s, u"first\nsecond"_s},
        {u"```x=1\ny=2\n```"_s, u"y=2"_s}, // code right after the fence reads as a tag
        {u"```a b\ny\n```"_s, u"a b\ny"_s}, // a line with a space is no tag
        {u"   \n\t "_s, std::nullopt},
        {u"```\n```"_s, std::nullopt},
        {u"```python\n```"_s, std::nullopt},
    };
    for (const auto &[answer, expected] : cases)
        EXPECT_EQ(ArtifactText::cleanedAnswer(answer), expected) << answer.toStdString();
}

class ArtifactEditTest : public ArtifactServiceTest {
protected:
    // Goes through a real capture, so `content` has to qualify by itself, with more than ten lines
    // or at least 700 characters; otherwise nothing is added and last() has no element to return.
    // In a loop over cases the artifact saved earlier is found again, and gains a version only if
    // its current text differs.
    QUuid seed(ArtifactService &service, const QString &content, const QString &language)
    {
        // An earlier case's file is read first; the capture would wait for it.
        EXPECT_TRUE(testsupport::waitUntil([&] { return service.isLoaded(); }));
        service.capture(u"```"_s + language + u"\n"_s + content + u"\n```"_s, conversation, u"T"_s);
        return service.artifacts().last().id;
    }
};

// A range counts UTF-16 units, as QString does, for the selection passed in and for the range
// returned, which covers the new text.
TEST_F(ArtifactEditTest, AnswersReplaceTheRangeInUtf16Units)
{
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString doc = u"head "_s + emoji + u" mid\r\nline\u00A0two\n"_s + QString(700, u'x');
    struct Case {
        const char *name;
        std::optional<TextRange> selection;
        QString answer;
        QString expectedText;
        TextRange expectedRange;
    };
    // "head " takes 5 units, the emoji 2 and the space 1, so this is 8; counted in whole
    // characters it would be 7, and the replacement would land one place too early.
    const qsizetype mid = doc.indexOf(u"mid"_s); // after a surrogate pair
    // The second case replaces the 2 units at 5 with another emoji and "!", 3 units in all, hence
    // {5, 3}. A selection of length 0 means the whole document, like no selection, so the result
    // starts at 0 and spans the cleaned answer: 7 for "all new", 5 for "whole".
    const Case cases[] = {
        {"selection replaced", TextRange {mid, 3}, u"MIDDLE"_s,
            QString(doc).replace(mid, 3, u"MIDDLE"_s), {mid, 6}},
        {"selection covering the emoji", TextRange {5, 2}, u"\U0001F680!"_s,
            QString(doc).replace(5, 2, QString::fromUcs4(U"\U0001F680!")), {5, 3}},
        {"empty selection edits everything", TextRange {3, 0}, u"```\nall new\n```"_s, u"all new"_s,
            {0, 7}},
        {"no selection edits everything", std::nullopt, u"whole"_s, u"whole"_s, {0, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ArtifactService service;
        const QUuid id = seed(service, doc, u"text"_s);
        FakeModel model;
        model.answer = c.answer;
        const auto range
            = testsupport::await(service.aiEdit(id, c.selection, u"do it"_s, model.link()));
        // Two layers of optional: the outer one is empty if the edit did not finish in time, the
        // inner one if it finished without changing anything.
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(*range, std::optional(c.expectedRange));
        const Artifact a = *service.artifact(id);
        EXPECT_EQ(a.current()->content, c.expectedText);
        EXPECT_EQ(a.current()->note, u"AI edit: do it"_s);
        EXPECT_FALSE(service.isEditingWithAI());
        // Text outside the selection is unchanged unit for unit.
        if (c.selection && c.selection->length > 0) {
            // The line break with a carriage return, the no-break space and the emoji lie outside
            // one selection or another. Any normalizing of the document on its way through would
            // show here.
            EXPECT_EQ(
                a.current()->content.left(c.selection->location), doc.left(c.selection->location));
            EXPECT_TRUE(a.current()->content.endsWith(doc.mid(c.selection->end())));
        }
    }
}

TEST_F(ArtifactEditTest, PromptCarriesContextAndPassage)
{
    ArtifactService service;
    // 6104 characters, longer than the 6000 sent as context, with the passage to revise beyond
    // that cut.
    const QString doc = QString(6100, u'a') + u"TAIL"_s;
    const QUuid id = seed(service, doc, QString());
    FakeModel model;
    model.answer = u"B"_s;
    testsupport::await(service.aiEdit(id, TextRange {6100, 4}, u"make it B"_s, model.link()));
    ASSERT_EQ(model.prompts.size(), 1);
    const QString prompt = model.prompts.first();
    EXPECT_TRUE(prompt.startsWith(u"You are editing a code artifact. Apply this instruction to "
                                  "ONLY the selected passage below, and reply with ONLY the "
                                  "revised text \u2014 no explanation"_s));
    // The context stops after 6000 characters, yet the passage is sent in full, so the model sees
    // "TAIL" although the context no longer reaches it.
    EXPECT_TRUE(prompt.contains(u"\n\nINSTRUCTION: make it B\n\nFULL DOCUMENT (context):\n"_s
        + QString(6000, u'a') + u"\n\nSELECTED PASSAGE TO REVISE:\nTAIL"_s));
    EXPECT_TRUE(prompt.endsWith(u"REVISE:\nTAIL"_s));

    model.prompts.clear();
    // Works on the result of the first edit, where "B" has replaced "TAIL". Without a selection
    // the document itself is the text to revise and is sent whole, all 6101 characters, since
    // cutting it would lose its end in the answer.
    testsupport::await(service.aiEdit(id, std::nullopt, u"x"_s, model.link()));
    EXPECT_TRUE(model.prompts.first().contains(u"the whole document below"_s));
    EXPECT_TRUE(model.prompts.first().endsWith(
        u"\n\nDOCUMENT TO REVISE:\n"_s + QString(6100, u'a') + u"B"_s));
}

TEST_F(ArtifactEditTest, FailuresChangeNothing)
{
    struct Case {
        const char *name;
        std::optional<QString> answer;
        bool conversationExists;
        // Length 0 stands for no selection and is turned into an empty optional at the call.
        TextRange selection;
        int expectedRequests;
    };
    // The first three fail after asking, the last two before: the conversation has no model, or
    // the selection ends at 840 in a text of 800 characters.
    const Case cases[] = {
        {"no answer", std::nullopt, true, {0, 0}, 1},
        {"whitespace answer", u"  \n "_s, true, {0, 0}, 1},
        {"empty fence pair", u"```\n```"_s, true, {0, 0}, 1},
        {"conversation deleted", u"x"_s, false, {0, 0}, 0},
        {"selection past the end", u"x"_s, true, {790, 50}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ArtifactService service;
        const QUuid id = seed(service, QString(800, u'q'), u"py"_s);
        // Noted per case, because the artifact is carried from one case to the next through the
        // file. The same text is captured again and equals the current version, so it adds none.
        const qsizetype versions = service.artifact(id)->versions.size();
        FakeModel model;
        model.answer = c.answer;
        model.conversationExists = c.conversationExists;
        QSignalSpy busy(&service, &ArtifactService::isEditingWithAIChanged);
        const auto range = testsupport::await(service.aiEdit(id,
            c.selection.length ? std::optional(c.selection) : std::nullopt, u"i"_s, model.link()));
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(*range, std::nullopt);
        EXPECT_EQ(model.prompts.size(), c.expectedRequests);
        // Two signals, on and off, for an edit that reached the model. One refused earlier must
        // not announce that it is busy at all.
        EXPECT_EQ(busy.count(), c.expectedRequests ? 2 : 0);
        EXPECT_FALSE(service.isEditingWithAI());
        EXPECT_EQ(service.artifact(id)->versions.size(), versions);
    }
}

TEST_F(ArtifactEditTest, EditAfterGoingBackAndLongInstruction)
{
    ArtifactService service;
    const QUuid id = seed(service, QString(800, u'q'), u"py"_s);
    service.commitManualEdit(id, u"second"_s);
    service.goToVersion(id, 0);
    FakeModel model;
    model.answer = u"edited"_s;
    // 53 characters, longer than the 40 that the version's note keeps of an instruction.
    const QString instruction = u"Please rewrite this whole thing in a much shorter way"_s;
    testsupport::await(service.aiEdit(id, std::nullopt, instruction, model.link()));
    const Artifact a = *service.artifact(id);
    // The edit applies to the first version and, like a manual one, drops those after it: [first,
    // second] at index 0 becomes [first, edited].
    ASSERT_EQ(a.versions.size(), 2);
    EXPECT_EQ(a.current()->note, u"AI edit: "_s + instruction.left(40));
}

// An edit whose model never answers ends when the service goes or the artifact is removed, and
// adds no version.
TEST_F(ArtifactEditTest, AnEditStillWaitingEndsWithTheServiceOrTheArtifact)
{
    testsupport::FakeHttpServer server;
    // Sends the real request code to the local server, so it must be set before the first edit
    // asks.
    tempEnv.env().set("TAVRINE_API_BASE", server.base());
    ASSERT_TRUE(KeyStore::setKey(u"sk-test"_s, KeyStore::providerKeyID(u"anthropic"_s)));
    ArtifactService::ModelLink link;
    link.model = [](const QUuid &) {
        return std::optional(std::pair {u"anthropic"_s, u"claude-haiku-4-5"_s});
    };
    // The real request function instead of FakeModel, so that ending an edit has a connection to
    // close.
    link.ask = OneShot::ask;
    const struct {
        const char *name;
        bool removeArtifact; // else the service goes
    } cases[] = {{"the artifact is removed", true}, {"the service goes", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is held back for 120 seconds while the wait below allows 20, so an edit that
        // ends in time was stopped and not answered.
        server.enqueue(testsupport::FakeHttpServer::Response::json(
            200, R"({"content":[{"type":"text","text":"late"}]})")
                           .delayFirst(120'000));
        // Held by pointer so that the service can be destroyed while the task of its edit is still
        // in the test's hands.
        auto service = std::make_unique<ArtifactService>();
        const QUuid id = seed(*service, QString(800, u'q'), u"py"_s);
        // The server serves both cases, so the request to wait for is counted from here and not
        // from zero.
        const qsizetype before = server.requestCount();
        QCoro::Task<std::optional<TextRange>> editing
            = service->aiEdit(id, std::nullopt, u"shorter"_s, link);
        // The removal must hit an edit that is already waiting for its answer; without this wait
        // it could come before the request was sent.
        ASSERT_TRUE(server.waitForRequests(before + 1));
        if (c.removeArtifact)
            service->remove(id);
        else
            service.reset();
        // Awaited even after the service is gone: the task has to finish by itself, with no range,
        // and without touching the destroyed service.
        const auto edited = testsupport::await(std::move(editing), 20s);
        ASSERT_TRUE(edited.has_value()) << "still asking";
        EXPECT_EQ(*edited, std::nullopt);
        // The connection has to close too, or the request would go on in the background after its
        // edit had ended.
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.openConnections() == 0; }, 20s));
        if (c.removeArtifact) {
            EXPECT_FALSE(service->isEditingWithAI());
            EXPECT_FALSE(service->artifact(id).has_value());
        } else {
            // A new service reads the file left by the destroyed one, which must hold the seeded
            // artifact with its single version and nothing from the edit.
            service = std::make_unique<ArtifactService>();
            ASSERT_TRUE(testsupport::waitUntil([&] { return service->isLoaded(); }));
            ASSERT_TRUE(service->artifact(id).has_value());
            EXPECT_EQ(service->artifact(id)->versions.size(), 1);
        }
    }
}

} // namespace
