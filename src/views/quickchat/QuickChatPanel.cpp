#include "views/quickchat/QuickChatPanel.h"

#include "core/L10n.h"
#include "views/quickchat/QuickChatView.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

QuickChatPanel::QuickChatPanel(QuickChatView *view)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint)
    , m_view(view)
{
    setObjectName(u"quickChatPanel"_s);
    setWindowTitle(L10n::localized(u"Quick Chat"_s));
    // Only the main window's closing ends the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    setFixedSize(view->size());
}

void QuickChatPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A window minimised is still the panel's own business; one unmapped is gone from view.
    if (!isVisible())
        Q_EMIT hidden();
}
