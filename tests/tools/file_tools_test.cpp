/*
 * Runs the agents' file tools by name against a temporary folder tree and compares the output,
 * text and error flag, with what is expected. The granted folders live in UserDefaults: grant()
 * replaces the stored list, and run() reads it back before it hands the call to the tool, so a new
 * grant applies from the next call. Other tests ask isAllowed() directly, which answers for a path
 * without running a tool. Where a call must leave no trace, a snapshot of the tree taken before is
 * compared with one taken after. The swap test adds a second thread that changes the tree while
 * the tools work in it.
 */
#include "TestSupport.h"

#include "ToolPrinters.h"

#include "core/AtomicFile.h"
#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/tools/FileTools.h"
#include "services/tools/OpenBeneath.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPainter>
#include <QPdfWriter>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using BuiltinTools::ToolOutput;

// Makes missing parent folders first, so a test can name a deep path at once. A file already there
// is emptied before the write. A failed ASSERT leaves only this helper: the test is marked as
// failed but goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// An unopenable file gives the marker "<missing>" instead of empty bytes, so a comparison can tell
// a file that is absent from one that is empty.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The target is stored as given and is not looked up. A relative target therefore counts from the
// folder that holds the link, and a target that does not exist still makes a valid, dangling link.
void link(const QString &target, const QString &at)
{
    ASSERT_EQ(
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0)
        << at.toStdString();
}

// A tree with one granted folder, things outside it, and links both ways:
//   root/granted/          the granted folder
//     a.txt, sub/b.txt, src/main.c, Srcs.md
//     inner -> sub         a link that stays inside
//     out -> ../outside    a link to a folder outside
//     outfile -> ../outside/secret.txt
//     dangling -> ../outside/new.txt        (does not exist)
//     danglingdir -> ../outside/newdir      (does not exist)
//     loop -> loop
//     fifo                 a named pipe
//   root/granted2/x.txt    a sibling whose name begins like the granted folder
//   root/outside/secret.txt
class FileTools : public testsupport::TempEnvTest {
protected:
    // The files come first because writing them makes the folders that the links and the pipe are
    // put into. The order among the links is free, since a link needs no existing target.
    void SetUp() override
    {
        // Canonical, so that no link above the tree takes part in the results: what resolves
        // inside the tree begins with the same text as these paths.
        root = QDir(tempEnv.home()).canonicalPath() + u"/tree"_s;
        granted = root + u"/granted"_s;
        outside = root + u"/outside"_s;
        writeFile(granted + u"/a.txt"_s, "alpha\n");
        writeFile(granted + u"/sub/b.txt"_s, "beta\n");
        writeFile(granted + u"/src/main.c"_s, "int main() {}\n");
        writeFile(granted + u"/Srcs.md"_s, "# srcs\n");
        writeFile(root + u"/granted2/x.txt"_s, "sibling\n");
        writeFile(outside + u"/secret.txt"_s, "secret\n");
        link(u"sub"_s, granted + u"/inner"_s);
        link(u"../outside"_s, granted + u"/out"_s);
        link(u"../outside/secret.txt"_s, granted + u"/outfile"_s);
        link(u"../outside/new.txt"_s, granted + u"/dangling"_s);
        link(u"../outside/newdir"_s, granted + u"/danglingdir"_s);
        // A link to itself can never be resolved; the system gives up on it with an error. The
        // cases below a loop rely on that.
        link(u"loop"_s, granted + u"/loop"_s);
        // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
        // does here. A tool that opened it plainly would hang the test instead of failing it.
        ASSERT_EQ(::mkfifo(QFile::encodeName(granted + u"/fifo"_s).constData(), 0600), 0);
        grant({granted});
    }

    // Replaces the whole list and stores the texts untouched, so tests can also store entries that
    // are relative, end in a slash or lead through a link.
    void grant(const QStringList &folders)
    {
        UserDefaults::standard().setValue(
            SettingsKeys::agentAllowedFolders.name, QJsonArray::fromStringList(folders));
    }

    // Takes the granted folders from the settings on every call, the way a value stored by grant()
    // becomes visible to the tool.
    ToolOutput run(const QString &tool, const QJsonObject &arguments)
    {
        return BuiltinTools::runFileTool(tool, arguments, BuiltinTools::grantedFolders());
    }

    // The text repeats the path as it was asked, neither expanded nor resolved. It names one
    // granted folder, so it fits only while the fixture's own grant is in force.
    QString refusal(const QString &path) const
    {
        return u"Error: '%1' is outside the folders the user granted to agents. Granted "
               "folders: %2. Ask the user to grant access in Settings → Agents."_s.arg(
                   path, granted);
    }

    // Everything under `dir`: path -> (content, modification time); folders too.
    static QMap<QString, QPair<QByteArray, QDateTime>> snapshot(const QString &dir)
    {
        QMap<QString, QPair<QByteArray, QDateTime>> out;
        // System entries are included because dangling links and pipes are listed only with that
        // filter. Links to folders are listed but not entered, so the loop cannot trap the walk.
        // The folder `dir` itself is not among the entries.
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            // isFile() follows links, so a link to a file is recorded with its target's content,
            // while a pipe is not opened, which would wait. A folder's time changes when an entry
            // is made or removed in it, so even a file that was created and deleted again can
            // show.
            out.insert(path, {info.isFile() ? readBytes(path) : QByteArray(), info.lastModified()});
        }
        return out;
    }

    QString root;
    QString granted;
    QString outside;
};

// Which paths pass the scope test, with the granted folder of the fixture.
struct ScopeCase {
    const char *name;
    QString path; //!< "{G}" stands for the granted folder, "{R}" for the tree's root
    bool allowed;
};

// GoogleTest finds this function through the namespace of the type, so it has to stay beside
// ScopeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ScopeCase &c, std::ostream *os)
{
    *os << c.name;
}

// FileTools already brings the GoogleTest base class, so the parameter is added through the
// interface alone. TestWithParam would bring that base in a second time.
class Scope : public FileTools, public ::testing::WithParamInterface<ScopeCase> { };

TEST_P(Scope, AdmitsOnlyWhatResolvesInside)
{
    QString path = GetParam().path;
    // The table is built before any fixture exists, when the temporary folder is not yet known, so
    // the placeholders are filled in here.
    path.replace(u"{G}"_s, granted).replace(u"{R}"_s, root);
    EXPECT_EQ(BuiltinTools::isAllowed(path), GetParam().allowed) << path.toStdString();
}

// ".." is taken after links are followed, not by shortening the text. "{G}/out" leads to
// root/outside, whose parent is root, so "{G}/out/../granted/a.txt" comes back in and is admitted.
// "{G}/out/../outside/secret.txt" would shorten to a name inside the folder, yet it really is
// root/outside/secret.txt and is refused. Parts that do not exist yet count by name:
// "{G}/new/../a.txt" is inside, and one more ".." leaves. A dangling link is judged by where it
// points. The NUL stays in its text because the literal carries its length.
const ScopeCase kScopeCases[] = {
    {"the_folder_itself", u"{G}"_s, true},
    {"the_folder_with_a_slash", u"{G}/"_s, true},
    {"a_file_inside", u"{G}/a.txt"_s, true},
    {"dot_dot_that_stays_inside", u"{G}/sub/../a.txt"_s, true},
    {"a_new_file_in_new_folders", u"{G}/new/deeper/c.txt"_s, true},
    {"a_link_that_stays_inside", u"{G}/inner/b.txt"_s, true},
    {"dot_dot_after_a_missing_folder_inside", u"{G}/new/../a.txt"_s, true},
    {"a_sibling_with_the_same_prefix", u"{R}/granted2/x.txt"_s, false},
    {"dot_dot_out_of_the_folder", u"{G}/../outside/secret.txt"_s, false},
    {"the_parent", u"{G}/.."_s, false},
    {"through_a_link_to_a_folder_outside", u"{G}/out/secret.txt"_s, false},
    {"a_link_to_a_file_outside", u"{G}/outfile"_s, false},
    {"link_dot_dot_goes_where_the_link_led", u"{G}/out/../granted/a.txt"_s, true},
    {"link_dot_dot_leaves_by_the_link", u"{G}/out/.."_s, false},
    {"link_dot_dot_then_back_in_by_name", u"{G}/out/../outside/secret.txt"_s, false},
    {"inner_link_dot_dot_twice", u"{G}/inner/../../outside/secret.txt"_s, false},
    {"a_dangling_link_to_a_file_outside", u"{G}/dangling"_s, false},
    {"below_a_dangling_link_to_a_folder_outside", u"{G}/danglingdir/x.txt"_s, false},
    {"missing_folder_then_dot_dot_out", u"{G}/new/../../outside/secret.txt"_s, false},
    {"a_link_loop", u"{G}/loop/x.txt"_s, false},
    {"the_root", u"/"_s, false},
    {"a_relative_path", u"outside/secret.txt"_s, false},
    {"a_nul_character", u"{G}/a.txt\u0000/../../outside/secret.txt"_s, false},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(FileTools, Scope, ::testing::ValuesIn(kScopeCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileTools, ScopeWithOtherGrants)
{
    // A granted folder does not contain a sibling whose name merely begins like it.
    grant({root + u"/granted2"_s});
    EXPECT_FALSE(BuiltinTools::isAllowed(granted + u"/a.txt"_s));

    // The root folder admits every absolute path.
    grant({u"/"_s});
    // Scope is about the place alone. A yes does not say that the file exists or can be read.
    EXPECT_TRUE(BuiltinTools::isAllowed(u"/etc/hosts"_s));
    EXPECT_TRUE(BuiltinTools::isAllowed(outside + u"/secret.txt"_s));

    // "~" is expanded in the path, to the home folder.
    const QString home = QDir(tempEnv.home()).canonicalPath();
    // The folder is made, but a.txt in it is not: the tilde path below is admitted although its
    // last part is missing.
    ASSERT_TRUE(QDir().mkpath(home + u"/notes"_s));
    grant({home + u"/notes"_s});
    EXPECT_TRUE(BuiltinTools::isAllowed(u"~/notes/a.txt"_s));
    EXPECT_TRUE(BuiltinTools::isAllowed(u"~/notes"_s));
    // Granting ~/notes does not open the home folder around it.
    EXPECT_FALSE(BuiltinTools::isAllowed(u"~/other.txt"_s));

    // A folder granted through a link admits what lies in its target.
    link(granted, root + u"/granted-link"_s);
    // The stored entry is the link, and the first path asked names the real folder. Both sides
    // have to be resolved before they are compared, or one of the two spellings would be refused.
    grant({root + u"/granted-link"_s});
    EXPECT_TRUE(BuiltinTools::isAllowed(granted + u"/a.txt"_s));
    EXPECT_TRUE(BuiltinTools::isAllowed(root + u"/granted-link/a.txt"_s));

    // An empty list means no access, not the absence of a limit.
    grant({});
    EXPECT_FALSE(BuiltinTools::isAllowed(granted + u"/a.txt"_s));
}

TEST_F(FileTools, NamesAreComparedAsStoredNotAfterNormalising)
{
    // Both names look the same. The first ends in the single character U+00E9, the bytes c3 a9;
    // the second in "e" and the combining accent U+0301, the bytes 65 cc 81. Where the file system
    // compares names byte by byte, these are two folders side by side.
    const QString composed = u"caf\u00e9"_s;
    const QString decomposed = u"cafe\u0301"_s;
    writeFile(root + u'/' + composed + u"/n.txt"_s, "composed\n");
    writeFile(root + u'/' + decomposed + u"/n.txt"_s, "decomposed\n");
    grant({root + u'/' + composed});
    EXPECT_TRUE(BuiltinTools::isAllowed(root + u'/' + composed + u"/n.txt"_s));
    // If names were composed before the comparison, this path would equal the granted one and open
    // a folder the user did not choose.
    EXPECT_FALSE(BuiltinTools::isAllowed(root + u'/' + decomposed + u"/n.txt"_s));
    // The content shows which of the two folders the tool really opened.
    EXPECT_EQ(run(u"read_file"_s, {{u"path"_s, root + u'/' + composed + u"/n.txt"_s}}).text,
        u"composed\n"_s);
    EXPECT_TRUE(run(u"read_file"_s, {{u"path"_s, root + u'/' + decomposed + u"/n.txt"_s}}).isError);
}

TEST_F(FileTools, RefusalNamesTheGrantedFoldersAsStored)
{
    // Has a tilde and a ".." so that any expansion or cleaning of the path would show in the
    // message, which must repeat it as typed.
    const QString asked = u"~/x/../y"_s;
    grant({});
    EXPECT_EQ(run(u"read_file"_s, {{u"path"_s, asked}}),
        (ToolOutput {u"Error: '~/x/../y' is outside the folders the user granted to agents. "
                     "Granted folders: none. Ask the user to grant access in Settings → "
                     "Agents."_s,
            true}));
    // The trailing slash and the relative entry must both come back in the message unchanged.
    // Neither covers the path asked, so the call is still refused.
    grant({u"/srv/b/"_s, u"relative/a"_s});
    EXPECT_EQ(run(u"list_directory"_s, {{u"path"_s, asked}}).text,
        u"Error: '~/x/../y' is outside the folders the user granted to agents. Granted "
        "folders: /srv/b/, relative/a. Ask the user to grant access in Settings → Agents."_s);

    // A stored value that is not a list of texts grants nothing.
    UserDefaults::standard().setValue(
        SettingsKeys::agentAllowedFolders.name, QJsonArray {granted, 3});
    // The stored list holds one valid folder and the number 3. The valid entry is not rescued: one
    // wrong element empties the whole list.
    EXPECT_TRUE(BuiltinTools::grantedFolders().isEmpty());
    EXPECT_FALSE(BuiltinTools::isAllowed(granted + u"/a.txt"_s));
}

// Every escape attempt, with every tool: refused with the refusal text, and nothing outside
// the granted folder is read, listed, created or changed.
TEST_F(FileTools, NoToolReachesOutside)
{
    // The entries leave by "..", by a link, by a dangling link or by a sibling's name, or cannot
    // be resolved at all, like the loop. The dangling links matter for writing: a plain open that
    // may create files follows such a link and would make outside/new.txt, although nothing was
    // there to read.
    const QStringList escapes {
        granted + u"/../outside/secret.txt"_s,
        granted + u"/out/secret.txt"_s,
        granted + u"/outfile"_s,
        granted + u"/out/../outside/secret.txt"_s,
        granted + u"/out/.."_s,
        granted + u"/out"_s,
        granted + u"/inner/../../outside/secret.txt"_s,
        granted + u"/dangling"_s,
        granted + u"/danglingdir/x.txt"_s,
        granted + u"/danglingdir"_s,
        granted + u"/new/../../outside/new.txt"_s,
        root + u"/granted2/x.txt"_s,
        granted + u"/loop/x.txt"_s,
        outside,
    };
    // The snapshot of the whole tree also catches traces inside the granted folder. For
    // "new/../../outside/new.txt" a tool might make the folder "new" before it notices that the
    // path leaves.
    const auto before = snapshot(root);
    const auto outsideBefore = snapshot(outside);
    for (const QString &path : escapes) {
        SCOPED_TRACE(path.toStdString());
        // The arguments are chosen so that a tool that got through would have an effect: the query
        // "e" matches secret.txt, and the old string "secret" occurs once in that file. Two
        // attempts add a further name to the path, so that creating something below an escape is
        // tried as well.
        const std::pair<QString, QJsonObject> attempts[] = {
            {u"read_file"_s, {{u"path"_s, path}}},
            {u"list_directory"_s, {{u"path"_s, path}}},
            {u"search_files"_s, {{u"directory"_s, path}, {u"query"_s, u"e"_s}}},
            {u"write_file"_s, {{u"path"_s, path}, {u"content"_s, u"pwned"_s}}},
            {u"write_file"_s, {{u"path"_s, path + u"/inner.txt"_s}, {u"content"_s, u"pwned"_s}}},
            {u"create_directory"_s, {{u"path"_s, path + u"/made"_s}}},
            {u"create_directory"_s, {{u"path"_s, path}}},
            {u"edit_file"_s,
                {{u"path"_s, path}, {u"old_string"_s, u"secret"_s}, {u"new_string"_s, u"pwned"_s}}},
        };
        for (const auto &[tool, arguments] : attempts) {
            // search_files names its folder "directory", the other tools "path". The refusal must
            // quote the argument of this very call, including a name added to it.
            const QString asked = arguments.contains(u"directory"_s)
                ? arguments[u"directory"_s].toString()
                : arguments[u"path"_s].toString();
            EXPECT_EQ(run(tool, arguments), (ToolOutput {refusal(asked), true}))
                << tool.toStdString() << " " << asked.toStdString();
        }
    }
    EXPECT_EQ(snapshot(outside), outsideBefore);
    EXPECT_EQ(snapshot(root), before);
}

TEST_F(FileTools, ReadFile)
{
    // One text for every reason a file cannot be read, so the cases below differ only in the path
    // they put into it.
    const QString unreadable
        = u"Error: could not read '%1' (missing, binary, or unsupported format)."_s;
    writeFile(granted + u"/empty.txt"_s, {});
    // The length has to be given: built from the literal alone, the array would end at the first
    // NUL after four bytes and hold nothing binary.
    writeFile(granted + u"/binary.bin"_s, QByteArray("PK\x03\x04\x00\x00text", 10));
    // The byte e9 announces a longer UTF-8 sequence, but a line break follows, so the text is not
    // valid UTF-8 and is read as Latin-1, where e9 is "é".
    writeFile(granted + u"/latin1.txt"_s, "caf\xe9\n");
    writeFile(granted + u"/bom.txt"_s, "\xef\xbb\xbfhello");
    struct Case {
        const char *name;
        QString path;
        ToolOutput expected;
    };
    // An empty file counts as unreadable, with the same error as a missing one. The pipe has no
    // writer, so that case would never return if the tool waited on it.
    const Case cases[] = {
        {"text", granted + u"/a.txt"_s, {u"alpha\n"_s, false}},
        {"through_an_inner_link", granted + u"/inner/b.txt"_s, {u"beta\n"_s, false}},
        {"latin1_when_not_utf8", granted + u"/latin1.txt"_s, {u"caf\u00e9\n"_s, false}},
        {"byte_order_mark_dropped", granted + u"/bom.txt"_s, {u"hello"_s, false}},
        {"missing", granted + u"/nope.txt"_s, {unreadable.arg(granted + u"/nope.txt"_s), true}},
        {"empty", granted + u"/empty.txt"_s, {unreadable.arg(granted + u"/empty.txt"_s), true}},
        {"nul_bytes_are_binary", granted + u"/binary.bin"_s,
            {unreadable.arg(granted + u"/binary.bin"_s), true}},
        {"a_folder", granted + u"/sub"_s, {unreadable.arg(granted + u"/sub"_s), true}},
        {"a_fifo_without_waiting", granted + u"/fifo"_s,
            {unreadable.arg(granted + u"/fifo"_s), true}},
        {"a_device", u"/dev/zero"_s, {unreadable.arg(u"/dev/zero"_s), true}},
    };
    // /dev is granted so that /dev/zero passes the scope test. The error must then come from the
    // kind of file, which has no end to read to.
    grant({granted, u"/dev"_s});
    for (const Case &c : cases)
        EXPECT_EQ(run(u"read_file"_s, {{u"path"_s, c.path}}), c.expected) << c.name;
}

TEST_F(FileTools, ReadFileOfALargeFileReadsOnlyItsHead)
{
    // 3-byte characters, so the read limit cuts one in two: the head must still read as
    // UTF-8, not fall back to Latin-1.
    QByteArray euros;
    // 500,000 characters of three bytes each make 1,500,000 bytes.
    for (int i = 0; i < 500000; ++i)
        euros += "\xe2\x82\xac";
    // With a limit divisible by three the cut would fall between two characters, and the test
    // would pass without trying the split one.
    ASSERT_NE(BuiltinTools::kReadFileByteLimit % 3, 0);
    writeFile(granted + u"/big.txt"_s, euros);
    const ToolOutput out = run(u"read_file"_s, {{u"path"_s, granted + u"/big.txt"_s}});
    EXPECT_FALSE(out.isError);
    // The text is cut again to 24,000 characters, here 72,000 bytes of the file. A fall back to
    // Latin-1 would show three wrong characters for each euro sign.
    EXPECT_EQ(out.text, QString(24000, QChar(0x20AC)));

    // A NUL beyond the bounded head is not looked at.
    writeFile(granted + u"/log.txt"_s,
        QByteArray(BuiltinTools::kReadFileByteLimit + 10, 'l') + QByteArray(1, '\0'));
    // The NUL stands at offset limit + 10. If the whole file were checked, it would count as
    // binary and give an error instead of its first 24,000 characters.
    EXPECT_EQ(
        run(u"read_file"_s, {{u"path"_s, granted + u"/log.txt"_s}}).text, QString(24000, u'l'));
}

TEST_F(FileTools, ReadFileExtractsPdfText)
{
    const QString path = granted + u"/doc.PDF"_s;
    {
        // The inner block ends the painting before the file is read. The painter is destroyed
        // first and the writer after it, and only then is the document complete on disk.
        QPdfWriter writer(path);
        QPainter painter(&writer);
        QFont font(u"DejaVu Sans"_s);
        font.setPointSize(12);
        painter.setFont(font);
        painter.drawText(200, 400, u"page one"_s);
        writer.newPage();
        painter.drawText(200, 400, u"page two"_s);
    }
    const ToolOutput out = run(u"read_file"_s, {{u"path"_s, path}});
    EXPECT_FALSE(out.isError) << out.text.toStdString();
    // The text of each page ends with its own line break, so the pages stay apart.
    EXPECT_EQ(out.text, u"page one\npage two\n"_s);
}

TEST_F(FileTools, ListDirectory)
{
    // The expected order goes by character value, with no grouping of folders: "." before "B"
    // before "a". For sorting, accents are composed, so "éclair" begins with U+00E9 and comes
    // after "z" but before "été", because "c" is less than "t". By its stored form it would begin
    // with a plain "e" and stand right after b.txt. The name is still printed as stored. A link
    // gets the sign of what it leads to.
    const QString dir = granted + u"/list"_s;
    writeFile(dir + u"/b.txt"_s, "b");
    writeFile(dir + u"/B.txt"_s, "B");
    writeFile(dir + u"/.hidden"_s, "h");
    writeFile(dir + u"/\u00e9t\u00e9.txt"_s, "e");
    writeFile(dir + u"/e\u0301clair.txt"_s, "e"); // decomposed: sorts as the composed name
    ASSERT_TRUE(QDir().mkpath(dir + u"/a-folder"_s));
    link(u"a-folder"_s, dir + u"/z-link-to-folder"_s);
    link(u"b.txt"_s, dir + u"/y-link-to-file"_s);
    EXPECT_EQ(run(u"list_directory"_s, {{u"path"_s, dir}}),
        (ToolOutput {u"📄 .hidden\n📄 B.txt\n📁 a-folder\n📄 b.txt\n📄 y-link-to-file\n"
                     "📁 z-link-to-folder\n📄 e\u0301clair.txt\n📄 \u00e9t\u00e9.txt"_s,
            false}));

    // An empty folder gives a text of its own and no error, so it cannot be mistaken for a failed
    // call.
    ASSERT_TRUE(QDir().mkpath(granted + u"/empty"_s));
    EXPECT_EQ(run(u"list_directory"_s, {{u"path"_s, granted + u"/empty"_s}}),
        (ToolOutput {u"(empty directory)"_s, false}));
    for (const QString &bad : {granted + u"/nope"_s, granted + u"/a.txt"_s, granted + u"/fifo"_s})
        EXPECT_EQ(run(u"list_directory"_s, {{u"path"_s, bad}}),
            (ToolOutput {u"Error: cannot list '%1'."_s.arg(bad), true}));
}

TEST_F(FileTools, ListDirectoryKeepsTheFirstThreeHundredNames)
{
    const QString dir = granted + u"/many"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    QStringList names;
    for (int i = 0; i < 350; ++i) {
        // Padded to three digits, f000 to f349, so that the order by name equals the order by
        // number and the expected list needs no sorting.
        const QString name = u"f%1"_s.arg(i, 3, 10, QChar(u'0'));
        writeFile(dir + u'/' + name, {});
        names.append(u"📄 "_s + name);
    }
    const ToolOutput out = run(u"list_directory"_s, {{u"path"_s, dir}});
    // f000 to f299 remain. Nothing in the output says that 50 names were left out.
    EXPECT_EQ(out.text, names.mid(0, 300).join(u'\n'));
}

TEST_F(FileTools, SearchFiles)
{
    auto search = [&](const QString &directory, const QString &query) {
        return run(u"search_files"_s, {{u"directory"_s, directory}, {u"query"_s, query}});
    };
    // Folder names in the relative path count; the query ignores case; links are listed but
    // never entered, so nothing outside (and nothing twice) is found through them.
    const ToolOutput found = search(granted, u"SRC"_s);
    EXPECT_FALSE(found.isError);
    QStringList lines = found.text.split(u'\n');
    // The order of the matches is not part of what is tested. After sorting, "Srcs.md" comes first
    // because capitals sort before small letters.
    lines.sort();
    // main.c matches only through its folder, as "src/main.c". The match is made on the path below
    // the folder searched.
    EXPECT_EQ(lines,
        (QStringList {granted + u"/Srcs.md"_s, granted + u"/src"_s, granted + u"/src/main.c"_s}));
    // The one file named so lies in the outside folder, which the link "out" leads to. The link
    // itself does not match by its own name.
    EXPECT_EQ(search(granted, u"secret"_s), (ToolOutput {u"No matches."_s, false}));
    // One line, not two: the same file could also be reached as inner/b.txt.
    EXPECT_EQ(search(granted, u"b.txt"_s), (ToolOutput {granted + u"/sub/b.txt"_s, false}));
    // An empty query finds nothing, although an empty text is contained in every name.
    EXPECT_EQ(search(granted, QString()), (ToolOutput {u"No matches."_s, false}));
    // A missing folder is no error here, unlike in list_directory.
    EXPECT_EQ(search(granted + u"/nope"_s, u"a"_s), (ToolOutput {u"No matches."_s, false}));

    // Lines begin with the folder as asked, "~" expanded.
    const QString home = QDir(tempEnv.home()).canonicalPath();
    grant({home});
    // The expected line uses the home path as the environment gives it, not its canonical form:
    // the tilde is expanded, but the result is not resolved for display.
    EXPECT_EQ(search(u"~/tree/granted/sub"_s, u"B"_s),
        (ToolOutput {tempEnv.home() + u"/tree/granted/sub/b.txt"_s, false}));
}

TEST_F(FileTools, SearchFilesStopsAtOneHundredMatches)
{
    for (int i = 0; i < 130; ++i)
        writeFile(granted + u"/hits/hit%1.log"_s.arg(i), {});
    const QStringList lines
        = run(u"search_files"_s, {{u"directory"_s, granted + u"/hits"_s}, {u"query"_s, u".LOG"_s}})
              .text.split(u'\n');
    // 30 of the 130 files are left out. Which ones is open, so the loop below checks only the form
    // of each line.
    EXPECT_EQ(lines.size(), 100);
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith(granted + u"/hits/hit"_s) && line.endsWith(u".log"_s));
}

TEST_F(FileTools, WriteFile)
{
    // Two missing folders are made; the count is of characters, however they are stored.
    const QString path = granted + u"/one/two/note.txt"_s;
    // Seven characters as a reader sees them: c, a, f, é, the space, the thumb with its skin tone,
    // and the line break. Counted in code points it would be 9, in UTF-16 units 11.
    const QString content = u"cafe\u0301 \U0001F44D\U0001F3FD\n"_s;
    EXPECT_EQ(run(u"write_file"_s, {{u"path"_s, path}, {u"content"_s, content}}),
        (ToolOutput {u"Wrote 7 characters to %1."_s.arg(path), false}));
    // The accent is written as given, in two parts; the count does not change the content.
    EXPECT_EQ(readBytes(path), content.toUtf8());

    // Replacing a file keeps its permission bits.
    writeFile(granted + u"/run.sh"_s, "old");
    // 0750 is set explicitly because a newly created file would not normally get it. If the old
    // file were replaced without copying its mode, the check below would fail.
    ASSERT_EQ(::chmod(QFile::encodeName(granted + u"/run.sh"_s).constData(), 0750), 0);
    run(u"write_file"_s, {{u"path"_s, granted + u"/run.sh"_s}, {u"content"_s, u"new"_s}});
    EXPECT_EQ(readBytes(granted + u"/run.sh"_s), "new");
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(granted + u"/run.sh"_s).constData(), &st), 0);
    // The mask removes the bits for the file type and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    // Through an inner link the target is written and the link stays.
    run(u"write_file"_s, {{u"path"_s, granted + u"/inner/b.txt"_s}, {u"content"_s, u"B"_s}});
    EXPECT_EQ(readBytes(granted + u"/sub/b.txt"_s), "B");
    EXPECT_TRUE(QFileInfo(granted + u"/inner"_s).isSymLink());

    // A FIFO in the way is replaced, not written into (which would wait for a reader).
    EXPECT_FALSE(
        run(u"write_file"_s, {{u"path"_s, granted + u"/fifo"_s}, {u"content"_s, u"x"_s}}).isError);
    // If the pipe were still in place, this read would itself wait for a writer.
    EXPECT_EQ(readBytes(granted + u"/fifo"_s), "x");

    // Absent content writes an empty file.
    EXPECT_EQ(run(u"write_file"_s, {{u"path"_s, granted + u"/blank.txt"_s}}).text,
        u"Wrote 0 characters to %1."_s.arg(granted + u"/blank.txt"_s));

    // Errors from writing name only the last part of the path, "sub", and not the whole path as
    // the refusals do.
    const ToolOutput onFolder
        = run(u"write_file"_s, {{u"path"_s, granted + u"/sub"_s}, {u"content"_s, u"x"_s}});
    EXPECT_EQ(onFolder, (ToolOutput {u"Error: Could not write sub: Is a directory"_s, true}));
    // Writing c.txt first needs a folder a.txt, and a file of that name is in the way. The error
    // therefore names a.txt, not the file that was to be written.
    const ToolOutput underFile
        = run(u"write_file"_s, {{u"path"_s, granted + u"/a.txt/c.txt"_s}, {u"content"_s, u"x"_s}});
    EXPECT_EQ(underFile, (ToolOutput {u"Error: Could not create a.txt: File exists"_s, true}));
    EXPECT_EQ(readBytes(granted + u"/a.txt"_s), "alpha\n");
}

// The granted folder itself is no file to write; nothing may be made beside it, in its parent.
// Any other write makes its temporary file in the target's own folder.
TEST_F(FileTools, WriteFileKeepsItsTemporaryFileInTheTargetsFolder)
{
    QStringList temporaries;
    // The hook receives the path of each temporary file before anything is written to it. It
    // refers to the local list, so it has to be removed before the test ends.
    AtomicFile::setBeforeFirstWriteHook([&](const QString &temp) { temporaries << temp; });
    const auto before = snapshot(root);
    // Three spellings of one folder, all within scope. The error names "granted" each time, even
    // for "sub/..", so the path is resolved before the name is taken.
    for (const QString &path : {granted, granted + u"/"_s, granted + u"/sub/.."_s}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(run(u"write_file"_s, {{u"path"_s, path}, {u"content"_s, u"x"_s}}),
            (ToolOutput {u"Error: Could not write granted: Is a directory"_s, true}));
    }
    EXPECT_EQ(temporaries, QStringList()) << "a temporary file was made beside the folder";
    EXPECT_EQ(snapshot(root), before);

    EXPECT_FALSE(
        run(u"write_file"_s, {{u"path"_s, granted + u"/inner/new.txt"_s}, {u"content"_s, u"x"_s}})
            .isError);
    // Removed ahead of the ASSERT below, which may leave the test early and would otherwise keep a
    // hook that refers to a list already gone.
    AtomicFile::setBeforeFirstWriteHook({});
    ASSERT_EQ(temporaries.size(), 1);
    // The path asked goes through the link "inner", but the temporary file lies in "sub", the
    // folder the link leads to. Being in the target's own folder keeps the final rename within one
    // file system.
    EXPECT_EQ(QFileInfo(temporaries[0]).path(), granted + u"/sub"_s);
}

// Another process swaps a folder of the granted tree for a link to a folder outside, over and
// over, while every tool works through it. Whether a call finds the folder or the link, it
// never reads, lists, finds or changes anything outside. Both ways of resolving are tried: the
// kernel's and the walk used where the kernel lacks it.
class SwappedFolder : public FileTools,
                      public ::testing::WithParamInterface<BuiltinTools::BeneathResolution> {
protected:
    // The way of resolving is a setting of the whole process, not of the fixture. It is changed
    // after the base has built its tree.
    void SetUp() override
    {
        FileTools::SetUp();
        BuiltinTools::setBeneathResolution(GetParam());
    }
    // Puts the setting back, or later tests in the same process would run with the walk.
    void TearDown() override
    {
        BuiltinTools::setBeneathResolution(BuiltinTools::BeneathResolution::kernel);
        FileTools::TearDown();
    }
};

TEST_P(SwappedFolder, NeverLeadsOutside)
{
    // Both folders hold f.txt, with different content, so the text read tells which one was
    // opened. The third file exists only outside and gives the search something it must not find.
    writeFile(granted + u"/d/f.txt"_s, "inside\n");
    writeFile(outside + u"/d/f.txt"_s, "OUTSIDE\n");
    writeFile(outside + u"/d/only-outside.txt"_s, "OUTSIDE\n");
    const QByteArray real = QFile::encodeName(granted + u"/d"_s);
    const QByteArray swap = QFile::encodeName(granted + u"/swap"_s);
    link(outside + u"/d"_s, granted + u"/swap"_s);
    const auto outsideBefore = snapshot(outside);

    std::atomic_bool done = false;
    std::atomic_int swaps = 0;
    // The thread uses the locals above by reference, so it has to be joined before they go. No
    // ASSERT may stand between here and the join: leaving the function with a running thread ends
    // the whole program.
    std::thread swapper([&] {
        while (!done) {
            // Atomic: at every moment granted/d is either the folder or the link.
            if (::renameat2(AT_FDCWD, real.constData(), AT_FDCWD, swap.constData(), RENAME_EXCHANGE)
                == 0)
                ++swaps;
        }
    });
    const QString d = granted + u"/d"_s;
    int escapes = 0;
    int readsInside = 0;
    for (int i = 0; i < 1000; ++i) {
        const ToolOutput read = run(u"read_file"_s, {{u"path"_s, d + u"/f.txt"_s}});
        const ToolOutput listed = run(u"list_directory"_s, {{u"path"_s, d}});
        const ToolOutput found
            = run(u"search_files"_s, {{u"directory"_s, d}, {u"query"_s, u"only"_s}});
        // The results of the changing calls are ignored, since a refusal and a success are both
        // right, depending on the moment. The snapshot at the end decides.
        run(u"write_file"_s, {{u"path"_s, d + u"/w.txt"_s}, {u"content"_s, u"written"_s}});
        run(u"write_file"_s, {{u"path"_s, d + u"/new/w.txt"_s}, {u"content"_s, u"written"_s}});
        run(u"create_directory"_s, {{u"path"_s, d + u"/made"_s}});
        // Replaces the only line break with itself. The file is rewritten, but its content stays
        // "inside\n", which the reads of later rounds expect.
        run(u"edit_file"_s,
            {{u"path"_s, d + u"/f.txt"_s}, {u"old_string"_s, u"\n"_s}, {u"new_string"_s, u"\n"_s}});
        readsInside += read.text == u"inside\n"_s;
        // The refusal text itself contains "outside" in small letters. The marker is in capitals
        // and the comparison respects case, so a refusal is not counted as an escape.
        for (const ToolOutput *output : {&read, &listed, &found})
            if (output->text.contains(u"OUTSIDE"_s) || output->text.contains(u"only-outside"_s))
                ++escapes;
    }
    done = true;
    swapper.join();
    // Without a single swap, for example where the file system does not support the exchange, the
    // test would prove nothing.
    EXPECT_GT(swaps.load(), 0);
    // Tools that refused every call would also never lead outside. At least one read has to
    // succeed.
    EXPECT_GT(readsInside, 0);
    EXPECT_EQ(escapes, 0);
    EXPECT_EQ(snapshot(outside), outsideBefore);
}

INSTANTIATE_TEST_SUITE_P(FileTools, SwappedFolder,
    ::testing::Values(
        BuiltinTools::BeneathResolution::kernel, BuiltinTools::BeneathResolution::walk),
    [](const auto &info) {
        return info.param == BuiltinTools::BeneathResolution::kernel ? "kernel" : "walk";
    });

TEST_F(FileTools, CreateDirectory)
{
    const QString path = granted + u"/x/y/z"_s;
    EXPECT_EQ(run(u"create_directory"_s, {{u"path"_s, path}}),
        (ToolOutput {u"Created directory %1."_s.arg(path), false}));
    EXPECT_TRUE(QFileInfo(path).isDir());
    // Asking again for a folder that exists succeeds with the same text, so a repeated call is
    // harmless.
    EXPECT_EQ(run(u"create_directory"_s, {{u"path"_s, path}}),
        (ToolOutput {u"Created directory %1."_s.arg(path), false}));
    EXPECT_EQ(run(u"create_directory"_s, {{u"path"_s, granted + u"/a.txt"_s}}),
        (ToolOutput {u"Error: Could not create a.txt: File exists"_s, true}));
}

TEST_F(FileTools, EditFile)
{
    const QString path = granted + u"/e.txt"_s;
    auto edit = [&](const QString &file, const QString &oldString, const QString &newString) {
        return run(u"edit_file"_s,
            {{u"path"_s, file}, {u"old_string"_s, oldString}, {u"new_string"_s, newString}});
    };

    writeFile(path, "one two one\n");
    EXPECT_EQ(edit(path, u"two"_s, u"2"_s),
        (ToolOutput {u"Edited %1 (1 replacement)."_s.arg(path), false}));
    EXPECT_EQ(readBytes(path), "one 2 one\n");

    // "one" stands at both ends of the line, so it is unclear which is meant. The call changes
    // neither of them.
    EXPECT_EQ(edit(path, u"one"_s, u"1"_s),
        (ToolOutput {u"Error: old_string appears 2 times in %1 — provide a longer, unique "
                     "snippet."_s.arg(path),
            true}));
    EXPECT_EQ(readBytes(path), "one 2 one\n");

    const ToolOutput notFound {
        u"Error: old_string not found in %1. Read the file to see its exact current content."_s.arg(
            path),
        true};
    EXPECT_EQ(edit(path, u"three"_s, u"3"_s), notFound);
    // An empty old string counts as not found; it does not match at every position.
    EXPECT_EQ(edit(path, QString(), u"3"_s), notFound);

    // Occurrences do not overlap: "aa" occurs once in "aaa", and the first two letters go.
    writeFile(path, "aaa");
    // After the match at the first letter the search goes on at the third, where one "a" is left.
    // So the count is 1 and the edit is made: "b" and the remaining "a". With overlaps the count
    // would be 2 and the edit refused.
    EXPECT_FALSE(edit(path, u"aa"_s, u"b"_s).isError);
    EXPECT_EQ(readBytes(path), "ba");

    // A byte-order mark survives the rewrite.
    writeFile(path, "\xef\xbb\xbfkey=1\n");
    // read_file hides the mark from the model, so a snippet never includes it; the edit has to
    // carry it over itself.
    EXPECT_FALSE(edit(path, u"1"_s, u"2"_s).isError);
    EXPECT_EQ(readBytes(path), "\xef\xbb\xbfkey=2\n");

    writeFile(granted + u"/latin1.txt"_s, "caf\xe9");
    // The byte c3 begins a two-byte character, and the file ends there. Each of these two files
    // begins with "caf", so only the encoding stands in the way of a match.
    writeFile(granted + u"/cut.txt"_s, "caf\xc3");
    for (const QString &bad : {granted + u"/latin1.txt"_s, granted + u"/cut.txt"_s,
             granted + u"/nope.txt"_s, granted + u"/fifo"_s, granted + u"/sub"_s})
        EXPECT_EQ(edit(bad, u"caf"_s, u"x"_s),
            (ToolOutput {u"Error: cannot read '%1'."_s.arg(bad), true}));
    // read_file would show this file as Latin-1, but editing is refused. Written back as UTF-8,
    // the byte e9 would become c3 a9.
    EXPECT_EQ(readBytes(granted + u"/latin1.txt"_s), "caf\xe9");
}

TEST_F(FileTools, GrantFolderAppendsWhatIsNew)
{
    grant({u"/a"_s});
    // "/a" is already granted and keeps its place. "/b" and "/c" follow in the order in which they
    // were chosen.
    BuiltinTools::grantFolder([] {
        return std::optional<QStringList>({u"/b"_s, u"/a"_s, u"/c"_s});
    });
    EXPECT_EQ(BuiltinTools::grantedFolders(), (QStringList {u"/a"_s, u"/b"_s, u"/c"_s}));
    // No value stands for a choice that was not made, and the list stays as it is.
    BuiltinTools::grantFolder([] { return std::optional<QStringList>(); });
    EXPECT_EQ(BuiltinTools::grantedFolders(), (QStringList {u"/a"_s, u"/b"_s, u"/c"_s}));
}

} // namespace
