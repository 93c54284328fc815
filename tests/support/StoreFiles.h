#pragma once

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "models/ChatModels.h"
#include "models/ConversationCoding.h"
#include "models/JsonRecords.h"
#include "services/store/StoreFileCoding.h"

#include <QFile>
#include <QList>
#include <QSignalSpy>
#include <QString>

#include <gtest/gtest.h>

// The conversation store's two files in the data folder of the test's environment: a store is
// seeded by writing them before it is made, and what it wrote is read back from them.
namespace testsupport {

inline const QString kConversationsFile = QStringLiteral("conversations.json");
inline const QString kFoldersFile = QStringLiteral("folders.json");

//! Writes `bytes` as the data file `name`, as a plain write leaves it.
inline void writeStoreFile(const QString &name, const QByteArray &bytes)
{
    QFile file(AppPaths::dataFile(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

//! Writes both files as a store made afterwards loads them.
inline void seedStoreFiles(
    const QList<ChatConversation> &conversations, const QList<ChatFolder> &folders = {})
{
    writeStoreFile(kConversationsFile, *encodeConversations(conversations));
    writeStoreFile(kFoldersFile, *JsonRecords::encode(folders));
}

//! The conversations as conversations.json holds them now; none when it is missing or unread.
inline QList<ChatConversation> storedConversations()
{
    const std::optional<QByteArray> bytes
        = AtomicFile::read(AppPaths::dataFile(kConversationsFile));
    std::optional<QList<ChatConversation>> list;
    if (bytes)
        list = decodeConversations(*bytes);
    return list.value_or(QList<ChatConversation>());
}

//! The folders as folders.json holds them now; none when it is missing or unread.
inline QList<ChatFolder> storedFolders()
{
    const std::optional<QByteArray> bytes = AtomicFile::read(AppPaths::dataFile(kFoldersFile));
    std::optional<QList<ChatFolder>> list;
    if (bytes)
        list = JsonRecords::decode<ChatFolder>(*bytes);
    return list.value_or(QList<ChatFolder>());
}

//! How many writes of `file` a spy on a store's `saved` signal has seen; every file's when
//! `file` is empty.
inline qsizetype writesOf(const QSignalSpy &saved, const QString &file = {})
{
    qsizetype n = 0;
    for (const QList<QVariant> &args : saved)
        if (file.isEmpty() || args.value(0).toString() == file)
            ++n;
    return n;
}

} // namespace testsupport
