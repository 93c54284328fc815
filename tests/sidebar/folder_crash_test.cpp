// A crash between the two files of a change that touches both: the next start shows every
// conversation.

#include "SidebarFixture.h"

#include <QProcess>
#include <QSet>

using namespace sidebartest;

namespace {

//! The titles of the conversation rows, at every depth.
QStringList conversationRows(const SidebarModel &model, const QModelIndex &parent = {})
{
    QStringList out;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex i = model.index(r, 0, parent);
        if (model.kind(i) == SidebarModel::Kind::conversation)
            out << i.data().toString();
        out << conversationRows(model, i);
    }
    return out;
}

//! Conversations naming a folder that `folders` does not hold.
QStringList inMissingFolders(
    const QList<ChatConversation> &conversations, const QList<ChatFolder> &folders)
{
    QSet<QUuid> ids;
    for (const ChatFolder &f : folders)
        ids.insert(f.id);
    QStringList out;
    for (const ChatConversation &c : conversations)
        if (c.folderID && !ids.contains(*c.folderID))
            out << c.title;
    return out;
}

// Conversations large enough that writing their file takes a while, so that a small file
// written beside it would be on disk long before it. Top > Doomed holds five; one is loose.
struct Seeded {
    ChatFolder top = folder(u"Top"_s);
    ChatFolder doomed = folder(u"Doomed"_s, top.id);
    QList<ChatConversation> conversations;
    QUuid loose;

    Seeded()
    {
        for (int n = 0; n < 240; ++n) {
            ChatConversation c = conversation(u"chat %1"_s.arg(n), 1000 + n);
            for (int m = 0; m < 16; ++m)
                c.messages.append(message(m % 2 ? u"assistant"_s : u"user"_s,
                    QString(1500, QChar(u'a' + m % 26)) + u" \u00e9"_s));
            if (n < 5)
                c.folderID = doomed.id;
            else if (n < 100)
                c.folderID = top.id;
            conversations.append(c);
        }
        loose = conversations.last().id;
    }
};

class FolderCrash : public SidebarTest {
protected:
    void SetUp() override
    {
        SidebarTest::SetUp();
        seed(seeded.conversations, {seeded.top, seeded.doomed});
        chat.reset(); // the helper's store is the one running
    }

    //! Runs the helper's change on the seeded files; it dies once one file is replaced.
    //! Returns the files it found replaced.
    QStringList crashDuring(const QString &change, const QUuid &id)
    {
        QProcess writer;
        writer.setProgram(testsupport::helperPath(u"store_crash_writer"_s));
        writer.setArguments({change, id.toString(QUuid::WithoutBraces)});
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start();
        EXPECT_TRUE(writer.waitForStarted());
        // A sanitized helper loading the store beside a full suite takes minutes.
        EXPECT_TRUE(writer.waitForFinished(600'000));
        EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit) << "it dies between the files";
        return QString::fromUtf8(writer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    //! Starts again as the next launch does: the sidebar has a row for every conversation.
    void restart()
    {
        chat = std::make_unique<testsupport::ChatStack>(clock, false);
        const SidebarModel model(&chat->store);
        const QStringList shown = conversationRows(model);
        QStringList missing;
        for (const QString &title : titles(seeded.conversations))
            if (!shown.contains(title))
                missing << title;
        EXPECT_EQ(missing, QStringList());
        EXPECT_EQ(shown.size(), seeded.conversations.size());
    }

    const Seeded seeded;
};

TEST_F(FolderCrash, DeletingAFolderPutsItsConversationsInItsParentFirst)
{
    const QStringList replaced = crashDuring(u"delete-folder"_s, seeded.doomed.id);
    EXPECT_TRUE(replaced.contains(u"conversations.json"_s))
        << "folders.json was written alone: " << replaced.join(u", "_s).toStdString();
    restart();
    QList<std::optional<QUuid>> moved;
    for (qsizetype n = 0; n < 5; ++n)
        moved << chat->store.conversation(seeded.conversations[n].id)->folderID;
    EXPECT_EQ(moved, QList<std::optional<QUuid>>(5, seeded.top.id))
        << "in the parent, as the delete said";
}

// The other way round: the conversation names a folder not written yet. It loads at the top
// level, and is saved there.
TEST_F(FolderCrash, AConversationMovedIntoANewFolderIsShownWhicheverFileLanded)
{
    crashDuring(u"new-folder-with"_s, seeded.loose);
    restart();
    const std::optional<QUuid> folderID = chat->store.conversation(seeded.loose)->folderID;
    EXPECT_TRUE(!folderID || std::ranges::any_of(chat->store.folders(), [&](const ChatFolder &f) {
        return f.id == *folderID;
    }));
    chat.reset();
    EXPECT_EQ(inMissingFolders(testsupport::storedConversations(), testsupport::storedFolders()),
        QStringList());
}

} // namespace
