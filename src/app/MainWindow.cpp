#include "app/MainWindow.h"

using namespace Qt::StringLiterals;

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(u"Tavrine"_s);
    setMinimumSize(980, 620);
    resize(1320, 860);
    setCentralWidget(new QWidget(this));
}
