// Stand-in for a running Tavrine that is killed while it saves: loads the conversation store of
// the current XDG_DATA_HOME and changes and saves it in a loop until it is killed. Prints
// "saved" once the first write has finished.

#include "services/store/ConversationStore.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ConversationStore store(Clock::system());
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
