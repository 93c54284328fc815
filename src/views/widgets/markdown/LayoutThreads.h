#pragma once

#include <QtGlobal>

#include <functional>
#include <vector>

class QThread;

//! Kept threads that build and lay out text documents side by side: a long reply holds hundreds
//! of tables and code blocks, and building and laying them out one after another on the GUI
//! thread took seconds.
//!
//! A document laid out on a thread it does not belong to must stay under a thousand characters:
//! the toolkit lays out a longer one in steps from a timer, which only the document's own thread
//! may start.
namespace LayoutThreads {

//! Below this many characters of text, handing work to other threads costs more than it saves:
//! a reply streaming in builds and lays out only its last blocks.
inline constexpr qsizetype kWorthCharacters = 16 * 1024;

//! The most characters a document may have to be laid out on a thread it does not belong to.
inline constexpr int kMaxSharedLayout = 999;

struct Job {
    //! The work. Objects it creates must be moved to `home` (the caller's thread) before it
    //! returns.
    std::function<void(QThread *home)> work;
    //! Roughly what the work takes, to hand out the largest first.
    qsizetype cost = 1;
    //! The work must run on the caller's thread.
    bool here = false;
};

//! Runs every job once, on the kept threads and on the calling thread, and returns when all are
//! done. Below a total cost of `minimumCost`, or with one core, all run on the calling thread.
void run(std::vector<Job> &jobs, qsizetype minimumCost);

} // namespace LayoutThreads
