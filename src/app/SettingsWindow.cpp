#include "app/SettingsWindow.h"

#include "core/L10n.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

SettingsWindow::SettingsWindow(const AppServices &services, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_services(services)
{
    setObjectName(u"settingsWindow"_s);
    setWindowTitle(L10n::localized(u"Settings"_s));
    resize(900, 620);
    // Closing the main window ends the application even while this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *empty = new QLabel(u"No settings panes in this build."_s, this);
    empty->setAlignment(Qt::AlignCenter);
    empty->setEnabled(false);
    setContent(empty);
}

void SettingsWindow::setContent(QWidget *content)
{
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    if (content)
        layout()->addWidget(content);
}
