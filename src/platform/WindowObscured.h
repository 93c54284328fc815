#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWindow>

//! Whether the X server says a window is covered whole by other windows (its visibility
//! notices). Qt reports a covered window as still exposed, so drawing for it would go on unseen.
//! Elsewhere (Wayland, offscreen), and under a compositing window manager, which never reports
//! a window covered, no window reads as covered.
class WindowObscured : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static WindowObscured &instance();

    //! Starts following `window` (again, after its native window was made anew).
    void watch(QWindow *window);
    bool isObscured(const QWindow *window) const;

Q_SIGNALS:
    void changed(QWindow *window);

protected:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    WindowObscured() = default;

    bool m_filtering = false;
    QHash<quint32, QPointer<QWindow>> m_windows; // by X window id
    QHash<quint32, bool> m_obscured;
};
