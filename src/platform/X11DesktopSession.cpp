/*
 * Talks to the X server over Qt's own connection to hold one global hot key, find and activate
 * other clients' windows, and send a paste shortcut to whichever has the focus.
 * `DesktopSession::create` picks this session when Qt runs on xcb and a do-nothing one otherwise.
 * The grab is made on the root window, so its key events reach the native event filter, which
 * compares them with the stored keycode and modifiers and emits `hotKeyPressed`. Window lookups go
 * through `describe`, and requests that expect no reply are flushed at the end of each operation.
 */
#include "platform/X11DesktopSession.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
// Xlib after Qt: its macros (None, Bool, KeyPress …) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// The lock keys a user may have on: the grab is made once for each combination of them.
constexpr std::array<quint16, 4> kLockVariants {
    0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The modifiers that tell hot keys apart, without the lock keys. With Alt (8) and Caps Lock (2)
// down the state is 10, and masking leaves 8, which still matches a hot key stored as Alt alone.
constexpr quint16 kHotKeyModifierBits
    = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

// xcb hands out replies allocated with malloc, which the caller must free. A null reply is fine to
// wrap: the deleter is not run for it.
template <typename Reply> ReplyPointer<Reply> owned(Reply *reply)
{
    return ReplyPointer<Reply>(reply, &std::free);
}

} // namespace

std::unique_ptr<DesktopSession> DesktopSession::create()
{
    if (std::unique_ptr<X11DesktopSession> x11 = X11DesktopSession::open())
        return x11;
    return std::make_unique<NoDesktopSession>();
}

std::unique_ptr<X11DesktopSession> X11DesktopSession::open()
{
    // Offscreen still answers the X11 interface, with no display behind it.
    if (QGuiApplication::platformName() != QLatin1StringView("xcb"))
        return nullptr;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display() || !x11->connection())
        return nullptr;
    return std::unique_ptr<X11DesktopSession>(
        new X11DesktopSession(x11->display(), x11->connection()));
}

X11DesktopSession::X11DesktopSession(_XDisplay *display, xcb_connection_t *connection)
    : m_display(display)
    , m_connection(connection)
{
    m_root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11DesktopSession::~X11DesktopSession()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    releaseHotKey();
}

bool X11DesktopSession::grabHotKey(const HotKeyTable::X11HotKey &hotKey)
{
    // The old key goes first, so a failed grab leaves no hot key at all rather than the previous
    // one.
    releaseHotKey();
    const KeyCode keycode = XKeysymToKeycode(m_display, hotKey.keysym);
    // Zero means that no key of the current keyboard mapping gives this keysym.
    if (keycode == 0)
        return false;
    // Qt swallows X errors: each grab is checked here, so a key that another client holds is
    // known at once instead of never arriving.
    bool refused = false;
    for (quint16 lock : kLockVariants) {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(m_connection, 1, m_root,
            hotKey.modifiers | lock, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            std::free(error);
            refused = true;
        }
    }
    if (refused) {
        // One refused variant undoes all four, or the hot key would work or not depending on Caps
        // Lock and Num Lock. Ungrabbing a combination this client does not hold has no effect.
        for (quint16 lock : kLockVariants)
            xcb_ungrab_key(m_connection, keycode, m_root, hotKey.modifiers | lock);
        xcb_flush(m_connection);
        return false;
    }
    // A keycode other than zero is what marks a grab as active for the filter and for
    // `releaseHotKey`, so it is set only once every variant is held.
    m_keycode = keycode;
    m_modifiers = hotKey.modifiers;
    m_held = false;
    m_releasedAt.reset();
    return true;
}

void X11DesktopSession::releaseHotKey()
{
    if (m_keycode == 0)
        return;
    for (quint16 lock : kLockVariants)
        xcb_ungrab_key(m_connection, m_keycode, m_root, m_modifiers | lock);
    xcb_flush(m_connection);
    m_keycode = 0;
    m_held = false;
    m_releasedAt.reset();
}

bool X11DesktopSession::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (m_keycode == 0 || eventType != "xcb_generic_event_t")
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    // The top bit only says that another client sent the event.
    const quint8 type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release events share one layout, so this cast serves both.
    auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
    if (key->detail != m_keycode)
        return false;
    if (type == XCB_KEY_RELEASE) {
        // The modifier may be let go first: any release of the key ends the press.
        if (!m_held)
            return false;
        m_held = false;
        m_releasedAt = key->time;
        return true;
    }
    if ((key->state & kHotKeyModifierBits) != m_modifiers)
        return false;
    // A key held down repeats its press: one press, one toggle. The server sends each repeat
    // as a release and a press of the same time, unless a client asks otherwise per
    // connection, which would change what Qt reads as a repeat in every window of the app.
    const bool repeat = m_held || (m_releasedAt && *m_releasedAt == key->time);
    m_held = true;
    // Emitted on a later turn of the event loop, so that no slot runs inside the native event
    // filter.
    if (!repeat)
        QTimer::singleShot(0, this, &DesktopSession::hotKeyPressed);
    return true;
}

quint32 X11DesktopSession::atom(const char *name) const
{
    // The 0 lets the server create a name it does not know yet, so NONE comes back only when the
    // request fails. Nothing is cached: each call is a round trip.
    auto reply = owned(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : quint32(XCB_ATOM_NONE);
}

bool X11DesktopSession::hasWindowManager() const
{
    // The length asked for counts units of four bytes, so 1 fetches one window id, which the check
    // for 4 bytes below matches. A property that is not set still gets a reply, with no type and
    // no data.
    auto reply = owned(xcb_get_property_reply(m_connection,
        xcb_get_property(
            m_connection, 0, m_root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    return reply && reply->type == XCB_ATOM_WINDOW
        && xcb_get_property_value_length(reply.get()) >= 4;
}

std::optional<DesktopWindow> X11DesktopSession::activeWindow() const
{
    xcb_window_t window = XCB_WINDOW_NONE;
    if (auto reply = owned(xcb_get_property_reply(m_connection,
            xcb_get_property(
                m_connection, 0, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        reply && reply->type == XCB_ATOM_WINDOW
        && xcb_get_property_value_length(reply.get()) >= 4) {
        window = *static_cast<xcb_window_t *>(xcb_get_property_value(reply.get()));
    }
    // Also reached when a window manager is running but names no active window.
    if (window == XCB_WINDOW_NONE) {
        // Without a window manager the keyboard focus says which window is in front.
        auto focus = owned(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        if (!focus || focus->focus == XCB_WINDOW_NONE
            || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
            return std::nullopt;
        window = focus->focus;
    }

    // The focus may rest on a child: the class hint is on the top-level window.
    while (window != XCB_WINDOW_NONE && window != m_root) {
        if (std::optional<DesktopWindow> described = describe(window))
            return described;
        // A window may vanish during the climb; its query then fails and the search ends with
        // nothing.
        auto tree = owned(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!tree)
            return std::nullopt;
        window = tree->parent;
    }
    return std::nullopt;
}

std::optional<DesktopWindow> X11DesktopSession::describe(quint32 window) const
{
    auto hint = owned(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        nullptr));
    if (!hint || hint->type != XCB_ATOM_STRING)
        return std::nullopt;
    const QByteArray bytes(static_cast<const char *>(xcb_get_property_value(hint.get())),
        xcb_get_property_value_length(hint.get()));
    // The property holds two strings, each ended by a zero byte: "xterm\0XTerm\0" splits into
    // "xterm", "XTerm" and an empty rest. `value` gives an empty name where one is missing.
    const QList<QByteArray> names = bytes.split('\0');
    DesktopWindow out;
    out.id = window;
    out.instanceName = QString::fromLocal8Bit(names.value(0));
    out.className = QString::fromLocal8Bit(names.value(1));
    for (QWindow *own : QGuiApplication::topLevelWindows()) {
        // The handle is tested first because `winId()` would create a native window for one that
        // has none yet.
        if (own->handle() && own->winId() == window)
            out.ours = true;
    }
    // Optional: a window that does not state its process is still described, with `pid` left at
    // its default.
    if (auto pid = owned(xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32
        && xcb_get_property_value_length(pid.get()) >= 4) {
        out.pid = *static_cast<quint32 *>(xcb_get_property_value(pid.get()));
    }
    return out;
}

std::optional<DesktopWindow> X11DesktopSession::window(quint32 id) const
{
    auto reply = owned(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, id), nullptr));
    // Viewable means that the window and all its ancestors are mapped, so a window that was closed
    // or unmapped since its id was noted gives nothing.
    if (!reply || reply->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    return describe(id);
}

void X11DesktopSession::activate(quint32 id)
{
    if (hasWindowManager()) {
        // Asked as a pager would: window managers honour that without focus-stealing rules.
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = atom("_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // Sent to the root with the substructure masks, since that is where a window manager
        // listens for such requests.
        xcb_send_event(m_connection, 0, m_root,
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char *>(&message));
    } else {
        // With no manager to ask, the window is raised and focused directly. The server refuses
        // the focus to a window that is not viewable, a state `window` checks for.
        const quint32 above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    }
    xcb_flush(m_connection);
}

void X11DesktopSession::keepOnAllDesktops(QWindow *window)
{
    if (!window || !window->handle())
        return;
    // The value that stands for all desktops in this property.
    const quint32 everyDesktop = 0xFFFFFFFF;
    const xcb_atom_t desktop = atom("_NET_WM_DESKTOP");
    // The property for a window not mapped yet, the message for one the manager already holds.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window->winId(), desktop,
        XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window->winId();
    message.type = desktop;
    message.data.data32[0] = everyDesktop;
    message.data.data32[1] = 2;
    xcb_send_event(m_connection, 0, m_root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char *>(&message));
    xcb_flush(m_connection);
}

void X11DesktopSession::typePasteShortcut(PasteKey key)
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(m_display, &event, &error, &major, &minor))
        return;
    // A modifier still held (the hot key's Alt) would turn the paste into another shortcut.
    char keys[32] = {};
    // One bit for each of 256 keycodes: keycode 50 is bit 2 of byte 6.
    XQueryKeymap(m_display, keys);
    for (KeySym modifier : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R,
             XK_Meta_L, XK_Meta_R, XK_Super_L, XK_Super_R, XK_ISO_Level3_Shift}) {
        const KeyCode code = XKeysymToKeycode(m_display, modifier);
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
            XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    }
    const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
    QList<KeyCode> chord;
    switch (key) {
    case PasteKey::controlV:
        chord = {control, XKeysymToKeycode(m_display, XK_v)};
        break;
    case PasteKey::controlShiftV:
        chord = {control, shift, XKeysymToKeycode(m_display, XK_v)};
        break;
    case PasteKey::shiftInsert:
        chord = {shift, XKeysymToKeycode(m_display, XK_Insert)};
        break;
    }
    // A key missing from the keyboard mapping drops the whole chord, as the remaining keys alone
    // would be a different shortcut.
    if (chord.contains(KeyCode(0)))
        return;
    // Modifiers come first in each chord, so they are down before the last key is pressed; the
    // reverse order below lets that key go while they still hold.
    for (KeyCode code : chord)
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    for (auto code = chord.crbegin(); code != chord.crend(); ++code)
        XTestFakeKeyEvent(m_display, *code, False, CurrentTime);
    XFlush(m_display);
}
