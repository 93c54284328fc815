/*
 * Shows the backdrop the theme asks for: nothing, a gradient painted here, or a child widget with
 * the aurora. Theme signals lead to `follow`, which recolours the child, shows or hides it and
 * requests a repaint; `paintEvent` then reads the theme afresh.
 */
#include "views/ThemedBackground.h"

#include "theme/Backdrops.h"
#include "theme/ThemeManager.h"
#include "views/AuroraBackground.h"

#include <QPainter>

using namespace Qt::StringLiterals;

ThemedBackground::ThemedBackground(ThemeManager *theme, QWidget *parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_aurora(new AuroraBackground(theme->accent(), theme->accentSecondary(), this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(theme, &ThemeManager::accentChanged, this, &ThemedBackground::follow);
    connect(theme, &ThemeManager::backgroundIDChanged, this, &ThemedBackground::follow);
    // The signals report later changes only, so the initial state is set here.
    follow();
}

void ThemedBackground::follow()
{
    // The guarded pointer turns null if the theme is destroyed before this widget.
    if (!m_theme)
        return;
    const QString style = m_theme->backgroundID();
    m_aurora->setColors(m_theme->accent(), m_theme->accentSecondary());
    m_aurora->setVisible(style != u"standard"_s && style != u"tinted"_s);
    update();
}

void ThemedBackground::paintEvent(QPaintEvent *)
{
    if (!m_theme || m_theme->backgroundID() != u"tinted"_s)
        return;
    QPainter painter(this);
    Backdrops::paintTinted(painter, rect(), m_theme->accent(), m_theme->accentSecondary());
}

void ThemedBackground::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_aurora->setGeometry(rect());
}
