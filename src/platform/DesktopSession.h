#pragma once

#include "platform/HotKeyTable.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QWindow;

//! A top-level window of the desktop as the quick chat sees it.
struct DesktopWindow {
    quint32 id = 0;
    //! The two names of its class hint (WM_CLASS): instance and class.
    QString instanceName;
    QString className;
    //! The window belongs to this process.
    bool ours = false;
    //! The process that says it owns the window (_NET_WM_PID); 0 when it does not say.
    quint32 pid = 0;

    bool operator==(const DesktopWindow &) const = default;
};

//! The key that pastes the clipboard in a window.
enum class PasteKey {
    controlV,
    //! Terminals keep Ctrl+V for the terminal's own use (a literal next character).
    controlShiftV,
    //! Pastes the primary selection, not the clipboard: xterm and rxvt know no other key.
    shiftInsert,
};

//! The paste key of a window, known by its class hint: terminals are told apart by name,
//! every other window takes Ctrl+V.
PasteKey pasteKeyFor(const DesktopWindow &window);

//! What the quick chat needs of the desktop session: a global hot key, the window in front,
//! bringing a window back to the front, and typing the paste shortcut into it. Under X11 it
//! talks to the X server; elsewhere (Wayland, offscreen) there is none of it.
class DesktopSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    //! The X11 session when the application runs on an X server, else one without hot key and
    //! paste.
    static std::unique_ptr<DesktopSession> create();

    //! Whether this session has a hot key and paste-back at all.
    virtual bool isAvailable() const = 0;

    //! Takes `hotKey` from every application, the one grabbed before being released first.
    //! False, with no hot key, when another client holds it or there is no X server.
    virtual bool grabHotKey(const HotKeyTable::X11HotKey &hotKey) = 0;
    virtual void releaseHotKey() = 0;

    //! The window in front, if any.
    virtual std::optional<DesktopWindow> activeWindow() const = 0;
    //! The window `id` as `activeWindow` describes it, while it is on screen. The server hands
    //! a closed window's id to the next window made, so compare the class and process too.
    virtual std::optional<DesktopWindow> window(quint32 id) const = 0;
    //! Asks for `id` to come to the front with the keyboard.
    virtual void activate(quint32 id) = 0;
    //! Shows `window` on every desktop.
    virtual void keepOnAllDesktops(QWindow *window) = 0;
    //! Releases modifiers still held, then types `key` into the window in front.
    virtual void typePasteShortcut(PasteKey key) = 0;

Q_SIGNALS:
    //! The hot key went down (once per press, key repeat ignored). Emitted on a later turn of the
    //! event loop, never from inside the event handling.
    void hotKeyPressed();
};

//! A session without hot key or paste (Wayland without X11, offscreen).
class NoDesktopSession : public DesktopSession {
    Q_OBJECT
public:
    using DesktopSession::DesktopSession;

    bool isAvailable() const override { return false; }
    bool grabHotKey(const HotKeyTable::X11HotKey &) override { return false; }
    void releaseHotKey() override { }
    std::optional<DesktopWindow> activeWindow() const override { return std::nullopt; }
    std::optional<DesktopWindow> window(quint32) const override { return std::nullopt; }
    void activate(quint32) override { }
    void keepOnAllDesktops(QWindow *) override { }
    void typePasteShortcut(PasteKey) override { }
};
