#pragma once

#include <QProcess>

#include <chrono>

//! Child processes run in a process group of their own, so that a time-out, a stop or a removal
//! ends everything the child started (a shell's background jobs included).
namespace ProcessUtil {

using namespace std::chrono_literals;

//! Called once at start: a child that closes its end of a pipe must not kill us with SIGPIPE.
void ignoreSigpipe();

//! Called once at start: lets the memory allocator keep large blocks for reuse (a window's
//! image, a piece of an encoded store), while what a load or save frees is handed back.
void tuneMemoryAllocator();
//! Hands the pages of freed memory back to the system. After a whole-store load, fold or save:
//! the heaps keep what those freed for the next, and a large store would otherwise stay in
//! memory about twice. Any thread.
void releaseFreedMemory();

//! What quitting does to a child's group.
enum class AtQuit {
    end, //!< registered, and ended by terminateAll()
    goOn, //!< left to finish (work that a cut would leave half done)
};

//! Makes `process` start as the leader of a new process group (set before start()), which is
//! registered (see registeredGroups()) from its start until it has no process left, unless it
//! is to go on at quit; terminateAll() finds it also while it is still starting. With
//! `mergedOutputFd` (a log file, or the writing end of a pipe the caller reads itself, for reading
//! that can outlast the child), the child's standard output and error both go to that descriptor;
//! use it with QProcess::ForwardedChannels.
void useOwnProcessGroup(QProcess &process, int mergedOutputFd = -1, AtQuit atQuit = AtQuit::end);

//! Moves a descriptor above 0–2 (closing the original), so that placing it on a child's
//! standard output cannot collide with a standard descriptor this process happens to have
//! closed. Returns the descriptor to use, or -1 on failure.
int aboveStandardDescriptors(int fd);

//! Sends SIGTERM to the whole group of `pid` now and SIGKILL after `grace`, whether or not the
//! leader has exited by then (its background jobs may not have).
void terminateGroup(qint64 pid, std::chrono::milliseconds grace = 2000ms);

//! terminateGroup() for a child that may still be starting (its start is never waited for): the
//! group of a child still starting is ended once it has started, as it exists only from then;
//! a child that never starts ends nothing.
void terminateGroupOf(QProcess &process, std::chrono::milliseconds grace = 2000ms);

//! terminateGroup() at once for a child that is starting or running, for quitting: no event loop
//! will tell that a child still starting has started, so its group is made from here should the
//! child not have made it yet.
void terminateGroupNow(QProcess &process, std::chrono::milliseconds grace = 2000ms);

//! terminateGroupNow() for a QProcess; waits up to `grace` for it to end, then kills the group.
//! Returns when the process has finished. For use at quit and in tests.
void terminateGroupAndWait(QProcess &process, std::chrono::milliseconds grace = 2000ms);

//! True while some process of the group `pgid` still exists.
bool groupAlive(qint64 pgid);

//! The process groups the application started that may still have processes: those of
//! useOwnProcessGroup() and those given to terminateGroup().
QList<qint64> registeredGroups();
void registerGroup(qint64 pgid);

//! Ends every registered group before the application exits, and those of children still
//! starting (see terminateGroupNow()): SIGTERM to each, a wait of up to `grace` for them to end,
//! then SIGKILL to what is left and a short wait for that. Blocks.
void terminateAll(std::chrono::milliseconds grace = 2000ms);

} // namespace ProcessUtil
