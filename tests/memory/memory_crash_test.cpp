/*
 * Seals 1500 facts, then twelve times starts a helper process, kills it a random moment after its
 * first reported save and checks that the file still opens, decodes and holds the full number of
 * facts.
 */
#include "MemoryFixture.h"

#include <QProcess>

#include <random>

#include <signal.h>

namespace {

using namespace memorytest;

// A process killed at any moment of a save leaves a complete memories.enc: the old sealed file
// or the new one, never a cut or empty one.
TEST_F(MemoryTest, KilledWhileSavingLeavesACompleteSealedFile)
{
    constexpr int kFacts = 1500;
    QList<MemoryItem> items(kFacts);
    for (qsizetype i = 0; i < items.size(); ++i) {
        items[i].text = u"Fact number %1 about the user, with some words \u00e9"_s.arg(i);
        items[i].embedding = memory().embed(items[i].text);
    }
    memory().replaceItemsForTesting(items);
    memory().flush();
    // Ends this process's service, so that the helper alone writes the file during the rounds.
    service.reset();
    // The size keeps each save long enough for a kill to land inside it.
    ASSERT_GT(QFile(memoryPath()).size(), 1'000'000);

    std::mt19937 rng(5);
    // With the fixed seed, the pauses of 0 to 150 milliseconds come in the same order on each run.
    std::uniform_int_distribution<int> pause(0, 150);
    for (int round = 0; round < 12; ++round) {
        QProcess writer;
        writer.setProgram(testsupport::helperPath(QStringLiteral("memory_crash_writer")));
        writer.setArguments({QString::fromLatin1(hostID().toHex())});
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start();
        ASSERT_TRUE(writer.waitForStarted());
        ASSERT_TRUE(testsupport::waitUntil([&] { return writer.canReadLine(); }, 120s))
            << "round " << round << ": the helper never saved";
        ASSERT_EQ(writer.readLine().trimmed(), "saved");
        testsupport::spin(std::chrono::milliseconds(pause(rng)));
        // A helper that had already exited would make the kill prove nothing.
        ASSERT_EQ(writer.state(), QProcess::Running) << "round " << round;
        testsupport::signalChild(writer, SIGKILL);
        ASSERT_TRUE(writer.waitForFinished());

        const std::optional<QByteArray> plain = openedFile();
        ASSERT_TRUE(plain) << "round " << round;
        const auto decoded = MemoryCoding::decode(*plain);
        ASSERT_TRUE(decoded) << "round " << round;
        ASSERT_EQ(decoded->size(), kFacts) << "round " << round;
    }
    EXPECT_TRUE(setAside().isEmpty());
}

} // namespace
