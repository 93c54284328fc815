#pragma once

class QThreadPool;

namespace KeptThreads {

//! A thread pool of its own, for work a user waits on (a keystroke, a turn, a long reply shown):
//! it never queues behind other work, and its threads, once made, stay, so that it never waits
//! for one to start either. At most `maxThreads` threads, and at most one fewer than the cores.
//! Made once, never destroyed.
QThreadPool *make(int maxThreads);

} // namespace KeptThreads
