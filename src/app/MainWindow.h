#pragma once

#include <QMainWindow>

//! The main window: the conversation sidebar, the chat pane and the sheets live in here.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};
