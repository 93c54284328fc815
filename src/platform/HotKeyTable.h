#pragma once

#include <QtGlobal>

#include <optional>

class QKeySequence;

//! The stored hot key (a virtual key code of the ANSI keyboard and a mask of the command,
//! shift, option and control bits, as the settings keep them) in X11 terms: a key symbol and a
//! modifier mask. Command is the Super key, option is Alt.
namespace HotKeyTable {

//! Modifier bits of the stored mask.
inline constexpr qint64 kCommand = 256;
inline constexpr qint64 kShift = 512;
inline constexpr qint64 kOption = 2048;
inline constexpr qint64 kControl = 4096;

struct X11HotKey {
    quint32 keysym = 0;
    quint16 modifiers = 0; //!< X11 modifier mask: Shift 1, Control 4, Mod1 (Alt) 8, Mod4 (Super) 64

    bool operator==(const X11HotKey &) const = default;
};

//! The key symbol of an ANSI virtual key code; nothing for a code the table lacks.
std::optional<quint32> keysymFor(qint64 keyCode);
//! The X11 modifiers of a stored mask; bits other than the four modifiers are ignored.
quint16 x11Modifiers(qint64 mask);
//! The hot key for a stored key code and mask, or nothing when the key is unknown or the mask
//! holds none of the four modifiers (a bare key would be taken from every application).
std::optional<X11HotKey> x11HotKey(qint64 keyCode, qint64 mask);
//! The hot key as Qt names it (Super is Qt's Meta), for menus and texts.
QKeySequence keySequence(const X11HotKey &hotKey);

} // namespace HotKeyTable
