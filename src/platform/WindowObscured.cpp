/*
 * Keeps a record of which watched windows the X server reports as fully covered. `watch`
 * subscribes a native window to visibility notices and maps its X id to the QWindow; the
 * application-wide event filter turns each notice into a flag per id and emits `changed` when that
 * flag flips. `isObscured` only reads the flag, so it costs no round trip to the server.
 */
#include "platform/WindowObscured.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

xcb_connection_t *connection()
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

WindowObscured &WindowObscured::instance()
{
    static auto *watcher = new WindowObscured;
    return *watcher;
}

void WindowObscured::watch(QWindow *window)
{
    xcb_connection_t *x = connection();
    if (!x || !window || !window->handle())
        return;
    const auto id = quint32(window->winId());
    // An id seen before still gets past this when its old QWindow is gone: the QPointer then reads
    // null and differs from `window`.
    if (m_windows.value(id) == window)
        return;
    if (!m_filtering) {
        qApp->installNativeEventFilter(this);
        m_filtering = true;
    }
    // Added to the events Qt asked for on the window, which one client shares.
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, id), nullptr), std::free);
    if (!attributes)
        return;
    // Setting the mask replaces all that this client had selected, so Qt's own bits are carried
    // over; without them the window would stop getting its other events.
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_change_window_attributes(x, id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);
    m_windows.insert(id, window);
    m_obscured.remove(id);
}

bool WindowObscured::isObscured(const QWindow *window) const
{
    if (!window || !window->handle())
        return false;
    return m_obscured.value(quint32(window->winId()), false);
}

bool WindowObscured::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & ~0x80) != XCB_VISIBILITY_NOTIFY)
        return false;
    const auto *notice = static_cast<const xcb_visibility_notify_event_t *>(message);
    const QPointer<QWindow> window = m_windows.value(notice->window);
    if (!window)
        return false;
    // Partly covered counts as visible.
    const bool obscured = notice->state == XCB_VISIBILITY_FULLY_OBSCURED;
    if (m_obscured.value(notice->window, false) != obscured) {
        m_obscured.insert(notice->window, obscured);
        Q_EMIT changed(window);
    }
    // Never consumed, so Qt sees the notice too.
    return false;
}
