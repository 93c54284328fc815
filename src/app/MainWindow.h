#pragma once

#include "views/state/AppServices.h"

#include <QMainWindow>

class ChatView;
class MenuCommands;

//! The main window: "Tavrine", 1320 × 860 at first, never smaller than 980 × 620, holding the
//! chat view and the menu bar. It says each time its content appears, so the application can
//! wire its services again.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const AppServices &services, QWidget *parent = nullptr);

    ChatView *chatView() const { return m_view; }
    MenuCommands *commands() const { return m_commands; }

Q_SIGNALS:
    //! The window's content appeared (at launch, and again after each time it was hidden).
    void contentShown();

protected:
    void showEvent(QShowEvent *event) override;

private:
    ChatView *m_view;
    MenuCommands *m_commands;
};
