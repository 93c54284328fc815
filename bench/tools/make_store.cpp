// Writes the benchmarks' generated store (generateStore) into a data folder, for measuring the
// real program from outside (scripts/measure-window.sh).
//
//   make_bench_store CONVERSATIONS DATA_FOLDER [ANTHROPIC_KEY]
//
// DATA_FOLDER is the program's application-support folder under the HOME it will run with
// ($XDG_DATA_HOME/Tavrine). With a key, it is sealed into that folder's key file as the program
// saves one. Prints the file's size and the first favourite (a 1,000-message chat) as
// "favourite <id> <messages> <title>".

#include "StoreGenerator.h"

#include "platform/Sealing.h"
#include "platform/SecureKeyStore.h"
#include "services/keys/KeyStore.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int conversations = args.size() > 2 ? args.at(1).toInt() : 0;
    if (args.size() < 3 || args.size() > 4 || conversations <= 0) {
        std::fputs("usage: make_bench_store CONVERSATIONS DATA_FOLDER [ANTHROPIC_KEY]\n", stderr);
        return 2;
    }
    const QString dataDir = QDir(args.at(2)).absolutePath();
    const benchsupport::GeneratedStore store = benchsupport::generateStore(conversations);
    const qint64 bytes = benchsupport::writeStore(store, dataDir);
    if (bytes < 0) {
        std::fprintf(stderr, "the store could not be written into %s\n", qPrintable(dataDir));
        return 1;
    }
    std::printf(
        "conversations.json %d conversations %.1f MB\n", conversations, double(bytes) / 1e6);
    for (const ChatConversation &c : store.conversations) {
        if (c.favourite) {
            std::printf("favourite %s %d %s\n", qPrintable(c.id.toString(QUuid::WithoutBraces)),
                int(c.messages.size()), qPrintable(c.title));
            break;
        }
    }
    if (args.size() == 4) {
        Sealing::Binding binding = Sealing::defaultBinding(dataDir);
        SecureKeyStore keys({dataDir, std::move(binding.hostID), std::move(binding.nonce)});
        const KeyResult saved = keys.set(args.at(3), KeyStore::providerKeyID(u"anthropic"_s));
        if (!saved) {
            std::fprintf(
                stderr, "the key could not be sealed: %s\n", qPrintable(saved.error->text));
            return 1;
        }
    }
    return 0;
}
