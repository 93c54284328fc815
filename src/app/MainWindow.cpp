/*
 * Builds the window's content through ChatViewWiring, puts the menu commands on top of it, and
 * reports the appearances that the application itself caused.
 */
#include "app/MainWindow.h"

#include "app/ChatViewWiring.h"
#include "app/MenuCommands.h"
#include "services/libraries/OccupationLibrary.h"
#include "views/main/ChatView.h"

#include <QMenuBar>
#include <QShowEvent>

using namespace Qt::StringLiterals;

MainWindow::MainWindow(const AppServices &services, QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(u"mainWindow"_s);
    setWindowTitle(u"Tavrine"_s);
    setMinimumSize(980, 620);
    resize(1320, 860);
    // The view comes before the commands, which take it to stop its turn and follow its state.
    m_view = ChatViewWiring::build(services, this);
    setCentralWidget(m_view);
    m_commands = new MenuCommands(services, m_view, this);
    m_commands->install(menuBar());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // A window coming back from being minimised does not count: its content never went away.
    if (!event->spontaneous())
        Q_EMIT contentShown();
}
