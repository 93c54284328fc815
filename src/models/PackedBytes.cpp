/*
 * Packs bytes with LZ4 and falls back to the original bytes whenever that gains nothing. The
 * packed flag tells unpackInto which form it holds, and size gives the exact length to expect
 * back.
 */
#include "models/PackedBytes.h"

#include <lz4.h>
#include <lz4hc.h>

#include <memory>

PackedBytes PackedBytes::of(QByteArray bytes, Effort effort)
{
    const qsizetype size = bytes.size();
    // LZ4 takes its lengths as int, so larger input stays unpacked.
    if (size == 0 || size > LZ4_MAX_INPUT_SIZE)
        return {std::move(bytes), size, false};
    QByteArray packed(LZ4_compressBound(int(size)), Qt::Uninitialized);
    int packedSize = 0;
    if (effort == Effort::small) {
        constexpr int kLevel = 4;
        // One work area per thread, reused between calls without locking.
        thread_local const std::unique_ptr<char[]> state(new char[size_t(LZ4_sizeofStateHC())]);
        packedSize = LZ4_compress_HC_extStateHC(
            state.get(), bytes.constData(), packed.data(), int(size), int(packed.size()), kLevel);
    } else {
        packedSize
            = LZ4_compress_default(bytes.constData(), packed.data(), int(size), int(packed.size()));
    }
    // Zero means that packing failed; an equal size gains nothing either.
    if (packedSize <= 0 || packedSize >= size)
        return {std::move(bytes), size, false};
    packed.truncate(packedSize);
    // Truncating alone would keep the worst-case allocation.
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

// An empty result can also mean empty input; unpackInto tells the two apart.
QByteArray PackedBytes::unpacked() const
{
    QByteArray out;
    return unpackInto(out) ? out : QByteArray();
}
