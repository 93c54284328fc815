#pragma once

#include "platform/DesktopSession.h"

#include <QList>
#include <QMap>

using namespace Qt::StringLiterals;

//! A desktop session played in memory: windows on screen, the one in front, the hot key held,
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
    //! The windows on screen by id.
    QMap<quint32, DesktopWindow> windows;
    QList<quint32> activated;
    //! The paste keys typed, in order.
    QList<PasteKey> pastes;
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
    std::optional<DesktopWindow> window(quint32 id) const override
    {
        return windows.contains(id) ? std::optional(windows.value(id)) : std::nullopt;
    }
    void activate(quint32 id) override
    {
        activated.append(id);
        if (activationWorks && windows.contains(id))
            front = windows.value(id);
    }
    void keepOnAllDesktops(QWindow *) override { }
    void typePasteShortcut(PasteKey key) override
    {
        pastes.append(key);
        pastedInto = front ? std::optional(front->id) : std::nullopt;
    }

    //! Puts a window of another application in front.
    void bringToFront(
        quint32 id, const QString &instance, const QString &className, quint32 pid = 0)
    {
        windows.insert(id, DesktopWindow {id, instance, className, false, pid});
        front = windows.value(id);
    }
};
