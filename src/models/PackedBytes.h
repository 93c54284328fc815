#pragma once

#include <QByteArray>

//! Bytes held compressed when that makes them smaller: for large texts that are kept long and
//! read seldom (a closed conversation's bytes, its search text). LZ4: several times faster to
//! unpack than the general-purpose coders, which matters to what unpacks a whole store.
struct PackedBytes {
    //! As given, or packed.
    QByteArray data;
    //! Unpacked.
    qsizetype size = 0;
    bool packed = false;

    bool operator==(const PackedBytes &) const = default;

    enum class Effort {
        //! Quick enough to pack where the bytes are made.
        fast,
        //! About a third smaller again, but several times slower to pack: on a worker.
        small,
    };
    //! `bytes` packed, or as they are when packing would not shrink them.
    static PackedBytes of(QByteArray bytes, Effort effort);

    //! Unpacks into `into` (resized to fit; its room is reused); false when the data does not
    //! unpack to `size`.
    bool unpackInto(QByteArray &into) const;
    //! Empty when the data does not unpack to `size`.
    QByteArray unpacked() const;
};
