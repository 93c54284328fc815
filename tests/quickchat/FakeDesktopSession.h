#pragma once

#include "platform/DesktopSession.h"

#include <QList>
#include <QSet>

using namespace Qt::StringLiterals;

//! A desktop session played in memory: windows that exist, the one in front, the hot key held,
//! and what the quick chat asked of it.
class FakeDesktopSession : public DesktopSession {
public:
    bool available = true;
    bool refuseGrab = false;
    //! Whether a window asked to come to the front does.
    bool activationWorks = true;
    std::optional<HotKeyTable::X11HotKey> grabbed;
    int grabs = 0;
    std::optional<DesktopWindow> front;
    QSet<quint32> existing;
    QList<quint32> activated;
    int pastes = 0;
    //! The window in front when the paste was typed.
    std::optional<quint32> pastedInto;

    bool isAvailable() const override { return available; }
    bool grabHotKey(const HotKeyTable::X11HotKey &hotKey) override
    {
        releaseHotKey();
        ++grabs;
        if (refuseGrab || !available)
            return false;
        grabbed = hotKey;
        return true;
    }
    void releaseHotKey() override { grabbed.reset(); }
    std::optional<DesktopWindow> activeWindow() const override { return front; }
    bool windowExists(quint32 id) const override { return existing.contains(id); }
    void activate(quint32 id) override
    {
        activated.append(id);
        if (activationWorks && existing.contains(id))
            front = DesktopWindow {id, u"app"_s, u"App"_s, false};
    }
    void keepOnAllDesktops(QWindow *) override { }
    void typePasteShortcut() override
    {
        ++pastes;
        pastedInto = front ? std::optional(front->id) : std::nullopt;
    }

    //! Puts a window of another application in front.
    void bringToFront(quint32 id, const QString &instance, const QString &className)
    {
        existing.insert(id);
        front = DesktopWindow {id, instance, className, false};
    }
};
