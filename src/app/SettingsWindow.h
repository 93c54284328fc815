#pragma once

#include "views/state/AppServices.h"

#include <QWidget>

class IssueLine;
class SettingsView;

//! The settings window. It receives the same eleven services as the main window, so a change
//! made in one shows at once in the other. One window per run, shown again when reopened.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(const AppServices &services, QWidget *parent = nullptr);

    const AppServices &services() const { return m_services; }
    SettingsView *view() const { return m_view; }
    //! Says, above every pane, that data files cannot be saved; hidden while they can.
    IssueLine *saveFailureLine() const { return m_saveFailure; }

    //! Shows the window in front; a hidden one first moves centred over `over` (when given),
    //! kept inside that screen's free area.
    void present(const QWidget *over);
    //! Where a window frame of `frame` size goes: centred over `over`, moved into `free` as far
    //! as it fits there.
    static QPoint placement(const QSize &frame, const QRect &over, const QRect &free);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    AppServices m_services;
    SettingsView *m_view = nullptr;
    IssueLine *m_saveFailure = nullptr;
};
