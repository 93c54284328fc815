#pragma once

#include "views/main/AppServices.h"

#include <QWidget>

//! The settings window. It receives the same eleven services as the main window, so a change
//! made in one shows at once in the other. Its panes are handed in through `setContent`.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(const AppServices &services, QWidget *parent = nullptr);

    const AppServices &services() const { return m_services; }
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

private:
    AppServices m_services;
    QWidget *m_content = nullptr;
};
