#pragma once

#include "platform/DesktopSession.h"

#include <QAbstractNativeEventFilter>

#include <optional>

struct _XDisplay;
struct xcb_connection_t;

//! The desktop session on an X server: the hot key is a passive key grab on the root window
//! (with the CapsLock and NumLock variants), checked synchronously so a key another client
//! holds reads as no hot key; the paste is typed through XTest.
class X11DesktopSession : public DesktopSession, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    //! Nothing unless the application runs on the xcb platform with a display.
    static std::unique_ptr<X11DesktopSession> open();
    ~X11DesktopSession() override;

    bool isAvailable() const override { return true; }
    bool grabHotKey(const HotKeyTable::X11HotKey &hotKey) override;
    void releaseHotKey() override;
    std::optional<DesktopWindow> activeWindow() const override;
    std::optional<DesktopWindow> window(quint32 id) const override;
    void activate(quint32 id) override;
    void keepOnAllDesktops(QWindow *window) override;
    void typePasteShortcut(PasteKey key) override;

private:
    X11DesktopSession(_XDisplay *display, xcb_connection_t *connection);
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    quint32 atom(const char *name) const;
    bool hasWindowManager() const;
    //! The window's class hint and process, if it has a class hint.
    std::optional<DesktopWindow> describe(quint32 window) const;

    _XDisplay *m_display;
    xcb_connection_t *m_connection;
    quint32 m_root = 0;
    quint8 m_keycode = 0; //!< 0: no hot key grabbed
    quint16 m_modifiers = 0;
    bool m_held = false;
    //! The time of the key's last release: a press of the same time is its auto-repeat.
    std::optional<quint32> m_releasedAt;
};
