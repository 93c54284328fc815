/*
 * Gives the store tests their shared ground: fixed ids and messages, a data folder the test can
 * fill by hand or through seed(), and a stack opened over it. Files are put in place first, then
 * open() builds the store that reads them, and onDisk() reads the files again without going
 * through that store. The clock belongs to the fixture, so stacks opened one after another in a
 * test share its time.
 */
#pragma once

#include "TestSupport.h"

#include "ChatStack.h"
#include "StoreFiles.h"
#include "StoreProbe.h"
#include "core/AtomicFile.h"
#include "models/JsonRecords.h"
#include "services/store/StoreFileCoding.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <memory>

namespace storetest {

using testsupport::ManualClock;

inline QUuid uuid(const char16_t *text)
{
    return QUuid::fromString(QStringView(text));
}

inline ClaudeChatMessage message(
    const QString &role, const QString &content, double cost = 0, qint64 in = 0, qint64 out = 0)
{
    ClaudeChatMessage m;
    m.role = role;
    m.content = content;
    // One fixed date for each message, so that two encodings of it can be compared byte for byte.
    m.timestamp = Timestamp {700'000'000};
    m.cost = cost;
    m.inputTokens = in;
    m.outputTokens = out;
    return m;
}

//! A store folder prepared on disk before the store is created, and the store over it.
class StoreTest : public testsupport::TempEnvTest {
protected:
    QString dataFile(const QString &name) const { return tempEnv.appDataDir() + u'/' + name; }

    void writeDataFile(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(tempEnv.appDataDir());
        QFile f(dataFile(name));
        // The function has to return void, because a failed ASSERT_TRUE returns from it; the
        // calling test goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    QByteArray readDataFile(const QString &name) const
    {
        QFile f(dataFile(name));
        // A missing file and an empty one look the same to the caller.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void seed(const QList<ChatConversation> &conversations, const QList<ChatFolder> &folders)
    {
        testsupport::seedStoreFiles(conversations, folders);
    }

    //! The store over the folder, with the window's selection and the live turn beside it.
    std::unique_ptr<testsupport::ChatStack> open()
    {
        return std::make_unique<testsupport::ChatStack>(clock);
    }

    //! What the files hold.
    std::pair<QList<ChatConversation>, QList<ChatFolder>> onDisk()
    {
        return {testsupport::storedConversations(), testsupport::storedFolders()};
    }

    QStringList setAsideFiles() const
    {
        return QDir(tempEnv.appDataDir())
            .entryList({u"*.unreadable-*"_s}, QDir::Files | QDir::Dirs);
    }

    ManualClock clock;
};

} // namespace storetest
