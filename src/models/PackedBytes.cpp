#include "models/PackedBytes.h"

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <cstring>
#include <memory>

PackedBytes PackedBytes::of(QByteArray bytes, Effort effort)
{
    const qsizetype size = bytes.size();
    if (size == 0 || size > LZ4_MAX_INPUT_SIZE)
        return {std::move(bytes), size, false};
    QByteArray packed(LZ4_compressBound(int(size)), Qt::Uninitialized);
    int packedSize = 0;
    if (effort == Effort::small) {
        constexpr int kLevel = 4;
        thread_local const std::unique_ptr<char[]> state(new char[size_t(LZ4_sizeofStateHC())]);
        packedSize = LZ4_compress_HC_extStateHC(
            state.get(), bytes.constData(), packed.data(), int(size), int(packed.size()), kLevel);
    } else {
        packedSize
            = LZ4_compress_default(bytes.constData(), packed.data(), int(size), int(packed.size()));
    }
    if (packedSize <= 0 || packedSize >= size)
        return {std::move(bytes), size, false};
    packed.truncate(packedSize);
    packed.squeeze();
    return {std::move(packed), size, true};
}

bool PackedBytes::unpackInto(QByteArray &into) const
{
    if (!packed) {
        into = data;
        return true;
    }
    if (into.size() != size)
        into.resize(size);
    const int unpacked
        = LZ4_decompress_safe(data.constData(), into.data(), int(data.size()), int(size));
    if (unpacked == size)
        return true;
    into.clear();
    return false;
}

QByteArray PackedBytes::unpacked() const
{
    QByteArray out;
    return unpackInto(out) ? out : QByteArray();
}

namespace {

bool holds(const char *bytes, qsizetype size, const QByteArray &needle)
{
    return memmem(bytes, size_t(size), needle.constData(), size_t(needle.size())) != nullptr;
}

} // namespace

bool PackedBytes::contains(const QByteArray &needle, QByteArray &room) const
{
    if (!packed)
        return holds(data.constData(), data.size(), needle);
    if (room.size() < size)
        room.resize(size);
    // A prefix, then one four times as long, up to the whole: at most a third more work than
    // unpacking it all when the needle is absent.
    constexpr qsizetype kFirstPart = 2048;
    qsizetype target = std::min(size, kFirstPart);
    qsizetype searched = 0;
    for (;;) {
        const int got = LZ4_decompress_safe_partial(
            data.constData(), room.data(), int(data.size()), int(target), int(size));
        if (got < 0)
            return false;
        // The needle may straddle the end of the part searched before.
        const qsizetype from = std::max<qsizetype>(0, searched - needle.size() + 1);
        if (got > from && holds(room.constData() + from, got - from, needle))
            return true;
        if (got >= size || got < target)
            return false;
        searched = got;
        target = std::min(size, target * 4);
    }
}
