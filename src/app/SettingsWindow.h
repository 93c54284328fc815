#pragma once

#include "views/main/AppServices.h"

#include <QWidget>

class SettingsView;

//! The settings window. It receives the same eleven services as the main window, so a change
//! made in one shows at once in the other. One window per run, shown again when reopened.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(const AppServices &services, QWidget *parent = nullptr);

    const AppServices &services() const { return m_services; }
    SettingsView *view() const { return m_view; }

private:
    AppServices m_services;
    SettingsView *m_view = nullptr;
};
