#pragma once

// What every harness shares: its choices read from the front of the input, the cuts that split
// the rest into pieces, and the check that turns a broken property into a crash libFuzzer (or the
// replay) reports. The same input always gives the same choices and cuts.

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

//! Stops the run when a property does not hold; `what` says which.
#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fuzzinput::fail(__FILE__, __LINE__, #condition, what);                                 \
    } while (false)

namespace fuzzinput {

[[noreturn]] inline void fail(const char *file, int line, const char *condition, const char *what)
{
    std::fprintf(stderr, "%s:%d: property broken: %s (%s)\n", file, line, what, condition);
    std::fflush(stderr);
    std::abort();
}

//! splitmix64: small, and deterministic across compilers.
class Random {
public:
    explicit Random(uint64_t seed)
        : m_state(seed)
    {
    }
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    //! In [0, bound); 0 when bound is 0.
    size_t below(size_t bound) { return bound ? size_t(next() % bound) : 0; }

private:
    uint64_t m_state;
};

//! The input read from the front: a few choice bytes, then the payload.
class Input {
public:
    Input(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    //! The next byte, or 0 once the input is used up.
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    QByteArrayView rest() const
    {
        return QByteArrayView(
            reinterpret_cast<const char *>(m_data) + m_at, qsizetype(m_size - m_at));
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

//! Where to cut `size` units into pieces of 1 to `maxPiece` units: the ends of the pieces,
//! ascending, the last one `size`. Empty for an empty payload.
inline std::vector<size_t> cuts(size_t size, Random &random, size_t maxPiece)
{
    std::vector<size_t> ends;
    for (size_t at = 0; at < size;) {
        at += 1 + random.below(maxPiece);
        if (at > size)
            at = size;
        ends.push_back(at);
    }
    return ends;
}

//! Calls `piece(from, to)` for each piece of `size` units cut as `cuts` does, in order.
template <typename Piece>
void forEachPiece(size_t size, Random &random, size_t maxPiece, Piece &&piece)
{
    size_t from = 0;
    for (const size_t to : cuts(size, random, maxPiece)) {
        piece(from, to);
        from = to;
    }
}

} // namespace fuzzinput
