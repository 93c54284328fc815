// Stand-in for a running Tavrine that is killed while it saves its memories: loads the memory
// file of the current XDG_DATA_HOME, bound to the host id given in hexadecimal as its first
// argument, and changes and saves it in a loop until it is killed. Prints "saved" once the
// first write has finished.

#include "core/Clock.h"
#include "services/memory/MemoryService.h"
#include "services/memory/SentenceEmbedder.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: memory_crash_writer <host id in hex>\n");
        return 2;
    }
    MemoryService::Options options = MemoryService::defaultOptions();
    const QByteArray host = QByteArray::fromHex(argv[1]);
    options.binding.hostID = [host] { return std::optional<QByteArray>(host); };
    MemoryService memory(options);
    const QList<MemoryItem> start = memory.items();
    if (start.isEmpty()) {
        std::fprintf(stderr, "no memories loaded\n");
        return 2;
    }
    bool announced = false;
    for (quint64 n = 0;; ++n) {
        memory.togglePin(start[qsizetype(n % quint64(start.size()))].id);
        QCoreApplication::processEvents();
        if (!announced && memory.writeCount() > 0) {
            announced = true;
            std::printf("saved\n");
            std::fflush(stdout);
        }
    }
}
