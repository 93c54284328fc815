/*
 * Encodes the conversations and folders first and writes them as two JSON files only if both
 * encodings succeeded.
 */
#include "StoreFiles.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "models/ConversationCoding.h"
#include "models/JsonRecords.h"
#include "services/store/StoreFileCoding.h"

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace benchsupport {

void writeStoreFiles(const QList<ChatConversation> &conversations, const QList<ChatFolder> &folders)
{
    const std::optional<QByteArray> records = encodeConversations(conversations);
    const std::optional<QByteArray> tree = JsonRecords::encode(folders);
    // The order matters: the results are dereferenced only after both were checked, and a failed
    // first write skips the second. Aborting keeps a benchmark from running on a store that was
    // not written.
    if (!records || !tree
        || !AtomicFile::write(AppPaths::dataFile(u"conversations.json"_s), *records)
        || !AtomicFile::write(AppPaths::dataFile(u"folders.json"_s), *tree)) {
        std::fprintf(stderr, "the store's files could not be written\n");
        std::abort();
    }
}

} // namespace benchsupport
