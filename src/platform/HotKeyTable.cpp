/*
 * Translates a stored hot key in two steps: x11HotKey turns the key code and mask into a key
 * symbol with X11 modifier bits, and keySequence turns that pair into Qt's form. Both steps rely
 * on the same kX11 constants, so a changed bit stays consistent between them. No state is kept,
 * and input that cannot be translated gives an empty result.
 */
#include "platform/HotKeyTable.h"

#include <QKeySequence>

#include <array>
#include <utility>

namespace HotKeyTable {

namespace {

// X11 key symbols of the keys the table knows (Latin-1 symbols equal their character codes).
constexpr quint32 kXkReturn = 0xff0d;
constexpr quint32 kXkTab = 0xff09;

// Virtual key code, key symbol: the letters, digits and punctuation of the ANSI keyboard.
constexpr std::array<std::pair<qint64, quint32>, 50> kKeys {{
    {0, 'a'},
    {1, 's'},
    {2, 'd'},
    {3, 'f'},
    {4, 'h'},
    {5, 'g'},
    {6, 'z'},
    {7, 'x'},
    {8, 'c'},
    {9, 'v'},
    {11, 'b'},
    {12, 'q'},
    {13, 'w'},
    {14, 'e'},
    {15, 'r'},
    {16, 'y'},
    {17, 't'},
    {18, '1'},
    {19, '2'},
    {20, '3'},
    {21, '4'},
    {22, '6'},
    {23, '5'},
    {24, '='},
    {25, '9'},
    {26, '7'},
    {27, '-'},
    {28, '8'},
    {29, '0'},
    {30, ']'},
    {31, 'o'},
    {32, 'u'},
    {33, '['},
    {34, 'i'},
    {35, 'p'},
    {36, kXkReturn},
    {37, 'l'},
    {38, 'j'},
    {39, '\''},
    {40, 'k'},
    {41, ';'},
    {42, '\\'},
    {43, ','},
    {44, '/'},
    {45, 'n'},
    {46, 'm'},
    {47, '.'},
    {48, kXkTab},
    {49, ' '},
    {50, '`'},
}};

// The X protocol itself fixes only Shift and Control; Mod1 and Mod4 mean Alt and Super by the
// usual keyboard map.
constexpr quint16 kX11Shift = 1;
constexpr quint16 kX11Control = 4;
constexpr quint16 kX11Alt = 8; // Mod1
constexpr quint16 kX11Super = 64; // Mod4

} // namespace

std::optional<quint32> keysymFor(qint64 keyCode)
{
    for (const auto &[code, keysym] : kKeys) {
        if (code == keyCode)
            return keysym;
    }
    return std::nullopt;
}

quint16 x11Modifiers(qint64 mask)
{
    // For example, 768 is 256 + 512, command and shift, and gives 64 | 1 = 65.
    quint16 out = 0;
    if (mask & kCommand)
        out |= kX11Super;
    if (mask & kShift)
        out |= kX11Shift;
    if (mask & kOption)
        out |= kX11Alt;
    if (mask & kControl)
        out |= kX11Control;
    return out;
}

std::optional<X11HotKey> x11HotKey(qint64 keyCode, qint64 mask)
{
    const std::optional<quint32> keysym = keysymFor(keyCode);
    // A mask outside the unsigned 32-bit range counts as having no modifiers, even if its low bits
    // match: -1 would otherwise hold all four.
    const quint16 modifiers = mask < 0 || mask > 0xFFFFFFFFLL ? 0 : x11Modifiers(mask);
    if (!keysym || modifiers == 0)
        return std::nullopt;
    return X11HotKey {*keysym, modifiers};
}

QKeySequence keySequence(const X11HotKey &hotKey)
{
    // Qt's codes of the printable keys are their upper-case Latin-1 characters.
    int key = 0;
    // Letters are tested before the general printable range, which contains them and would pass
    // them on in lower case: 'c' (0x63) must become 0x43.
    if (hotKey.keysym == kXkReturn)
        key = Qt::Key_Return;
    else if (hotKey.keysym == kXkTab)
        key = Qt::Key_Tab;
    else if (hotKey.keysym >= 'a' && hotKey.keysym <= 'z')
        key = int(hotKey.keysym - 'a' + 'A');
    else if (hotKey.keysym >= 0x20 && hotKey.keysym < 0x7f)
        key = int(hotKey.keysym);
    else
        return {};
    Qt::KeyboardModifiers modifiers;
    if (hotKey.modifiers & kX11Shift)
        modifiers |= Qt::ShiftModifier;
    if (hotKey.modifiers & kX11Control)
        modifiers |= Qt::ControlModifier;
    if (hotKey.modifiers & kX11Alt)
        modifiers |= Qt::AltModifier;
    if (hotKey.modifiers & kX11Super)
        modifiers |= Qt::MetaModifier;
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key)));
}

} // namespace HotKeyTable
