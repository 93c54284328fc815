#include "StoreFixture.h"

#include <QProcess>

#include <random>

#include <signal.h>

namespace {

using namespace storetest;

// A process killed at any moment of a save leaves a complete conversations.json: the old one
// or the new one, never a truncated or empty file.
TEST_F(StoreTest, KilledWhileSavingLeavesACompleteFile)
{
    constexpr int kConversations = 400;
    QList<ChatConversation> list(kConversations);
    for (qsizetype i = 0; i < list.size(); ++i) {
        for (int m = 0; m < 20; ++m)
            list[i].messages.append(message(m % 2 ? u"assistant"_s : u"user"_s,
                QString(900, QChar(u'a' + m)) + u" \u00e9\U0001F600"_s));
    }
    seed(list, {});
    ASSERT_GT(readDataFile(u"conversations.json"_s).size(), 5'000'000);

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pause(0, 120);
    int kills = 0;
    for (int round = 0; round < 25; ++round) {
        QProcess writer;
        writer.setProgram(testsupport::helperPath(QStringLiteral("store_crash_writer")));
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start();
        ASSERT_TRUE(writer.waitForStarted());
        // Killed only once it is saving in its loop: a sanitized helper loading the store beside a
        // full suite takes minutes.
        ASSERT_TRUE(testsupport::waitUntil([&] { return writer.canReadLine(); }, 180s))
            << "round " << round << ": the helper never saved";
        ASSERT_EQ(writer.readLine().trimmed(), "saved");
        testsupport::spin(std::chrono::milliseconds(pause(rng)));
        ASSERT_EQ(writer.state(), QProcess::Running) << "round " << round;
        testsupport::signalChild(writer, SIGKILL);
        ASSERT_TRUE(writer.waitForFinished());
        ++kills;

        const QByteArray bytes = readDataFile(u"conversations.json"_s);
        const auto decoded = decodeConversations(bytes);
        ASSERT_TRUE(decoded.has_value()) << "round " << round << ": " << bytes.size() << " bytes";
        ASSERT_EQ(decoded->size(), kConversations) << "round " << round;
        ASSERT_TRUE(JsonRecords::decode<ChatFolder>(readDataFile(u"folders.json"_s)).has_value());
    }
    EXPECT_EQ(kills, 25);
    EXPECT_TRUE(setAsideFiles().isEmpty());
}

} // namespace
