#include "StoreFixture.h"

#include "services/files/DataFileSaver.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

using namespace storetest;

int niceness()
{
    return getpriority(PRIO_PROCESS, id_t(gettid()));
}

// A save of a large store encodes on several threads of its own: all of them, and the writer,
// yield to the interface thread, which keeps its own priority (on two cores, a save running
// at the interface's priority held the request back for a third of a second).
TEST_F(StoreTest, ASaveRunsBelowTheInterfaceAndLeavesItsPriorityAlone)
{
    QDir().mkpath(tempEnv.appDataDir());
    const int interface = niceness();
    int writer = interface;
    int encoder = interface;
    DataFileSaver saver(dataFile(u"priority.json"_s), [&] {
        return StoreFileWriter::Encoder([&](const AtomicFile::Sink &sink, QString &) {
            writer = niceness();
            std::thread piece([&] { encoder = niceness(); });
            piece.join();
            return sink("[]");
        });
    });
    saver.markDirty();
    saver.flush();
    EXPECT_GE(writer, std::min(19, interface + 5));
    EXPECT_EQ(encoder, writer);
    EXPECT_EQ(niceness(), interface);
    EXPECT_FALSE(saver.failure().has_value());
}

} // namespace
