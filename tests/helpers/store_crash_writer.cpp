// Stand-in for a running Tavrine that is killed while it saves. Loads the conversation store of
// the current XDG_DATA_HOME, then:
//
//   store_crash_writer
//       changes and saves it in a loop until it is killed; prints "saved" once the first write
//       has finished.
//   store_crash_writer delete-folder <folder id>
//   store_crash_writer new-folder-with <conversation id>
//       makes one change that touches both files (the folder deleted; a new folder and the
//       conversation moved into it) and kills itself the moment the first of the two files is
//       replaced on disk, as a crash between the two writes would. Before that it prints the
//       files it found replaced, one line each.

#include "core/AppPaths.h"
#include "services/store/ConversationStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <cstdio>
#include <signal.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

int saveInALoop(ConversationStore &store)
{
    const QList<ConversationEntry> start = store.entries();
    if (start.isEmpty()) {
        std::fprintf(stderr, "no conversations loaded\n");
        return 2;
    }
    bool announced = false;
    QString failure;
    QObject::connect(&store, &ConversationStore::saveFailed, &store,
        [&](const QString &sentence) { failure = sentence; });
    QObject::connect(&store, &ConversationStore::saved, &store, [&](const QString &, bool ok) {
        if (!ok) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(failure));
            std::exit(3);
        }
        if (!announced) {
            announced = true;
            std::printf("saved\n");
            std::fflush(stdout);
        }
    });
    for (quint64 n = 0;; ++n) {
        const QUuid id = start[qsizetype(n % quint64(start.size()))].id;
        store.renameConversation(id, u"Renamed %1 \u00e9\u65e5"_s.arg(n));
        store.toggleFavourite(id);
        QCoreApplication::processEvents();
    }
}

//! Which file stands under the name: a save puts another in its place.
ino_t fileID(const QString &name)
{
    struct stat st { };
    return ::stat(QFile::encodeName(AppPaths::dataFile(name)).constData(), &st) == 0 ? st.st_ino
                                                                                     : 0;
}

int dieBetweenTheFiles(ConversationStore &store, const QString &change, const QUuid &id)
{
    const QStringList files {u"conversations.json"_s, u"folders.json"_s};
    QList<ino_t> before;
    for (const QString &file : files)
        before.append(fileID(file));
    if (change == u"delete-folder"_s) {
        store.deleteFolder(id);
    } else if (change == u"new-folder-with"_s) {
        const std::optional<ChatFolder> folder = store.addFolder(u"Made just now"_s, std::nullopt);
        store.move(id, folder->id);
    } else {
        std::fprintf(stderr, "unknown change %s\n", qPrintable(change));
        return 2;
    }
    const QDeadlineTimer deadline(std::chrono::minutes(5));
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QStringList replaced;
        for (qsizetype i = 0; i < files.size(); ++i)
            if (fileID(files.at(i)) != before.at(i))
                replaced.append(files.at(i));
        if (!replaced.isEmpty()) {
            std::printf("%s\n", qPrintable(replaced.join(u'\n')));
            std::fflush(stdout);
            ::raise(SIGKILL);
        }
    }
    std::fprintf(stderr, "neither file was written\n");
    return 4;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ConversationStore store(Clock::system());
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return saveInALoop(store);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: store_crash_writer [change id]\n");
        return 2;
    }
    return dieBetweenTheFiles(store, args.at(0), QUuid::fromString(args.at(1)));
}
