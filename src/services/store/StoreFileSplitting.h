#pragma once

// How the store file is cut for coding on several threads: shared by its reading and its
// writing (StoreFileCoding.h).

#include <QtGlobal>

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace StoreFileSplitting {

// A store at least this large is coded in pieces on several threads, each piece this large at
// least.
inline constexpr qsizetype kBytesPerPiece = 4 << 20;
inline constexpr unsigned kMaxPieces = 8;

// How many pieces a store of about `bytes` is coded in.
inline int pieceCount(qsizetype bytes)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const qsizetype byCores = std::min(cores, kMaxPieces);
    return int(std::clamp<qsizetype>(bytes / kBytesPerPiece, 1, byCores));
}

// Runs fn(0) … fn(n - 1), each on a thread of its own (the last on this one); a piece whose
// thread cannot start runs here instead.
template <typename Fn> void runPieces(int n, const Fn &fn)
{
    std::vector<std::future<void>> others;
    others.reserve(size_t(n));
    for (int i = 0; i < n - 1; ++i) {
        try {
            others.push_back(std::async(std::launch::async, [&fn, i] { fn(i); }));
        } catch (const std::system_error &) {
            others.push_back(std::async(std::launch::deferred, [&fn, i] { fn(i); }));
        }
    }
    fn(n - 1);
    for (std::future<void> &f : others)
        f.get();
}

} // namespace StoreFileSplitting
