#include "platform/DesktopSession.h"

namespace {

// Class hint names (instance or class, compared without case) of terminals that paste with
// Ctrl+Shift+V.
constexpr QStringView kControlShiftV[] {
    u"gnome-terminal",
    u"gnome-terminal-server",
    u"konsole",
    u"yakuake",
    u"xfce4-terminal",
    u"mate-terminal",
    u"lxterminal",
    u"qterminal",
    u"terminator",
    u"tilix",
    u"guake",
    u"tilda",
    u"sakura",
    u"terminology",
    u"alacritty",
    u"kitty",
    u"st",
    u"st-256color",
    u"foot",
    u"footclient",
    u"org.wezfurlong.wezterm",
    u"wezterm",
    u"kgx",
    u"org.gnome.console",
    u"org.gnome.ptyxis",
    u"cool-retro-term",
};

// Terminals whose only default paste key is Shift+Insert, from the primary selection.
constexpr QStringView kShiftInsert[] {
    u"xterm",
    u"uxterm",
    u"urxvt",
    u"rxvt",
    u"aterm",
};

template <typename Table> bool names(const Table &table, const DesktopWindow &window)
{
    for (QStringView name : table) {
        if (window.instanceName.compare(name, Qt::CaseInsensitive) == 0
            || window.className.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

PasteKey pasteKeyFor(const DesktopWindow &window)
{
    if (names(kShiftInsert, window))
        return PasteKey::shiftInsert;
    if (names(kControlShiftV, window))
        return PasteKey::controlShiftV;
    return PasteKey::controlV;
}
