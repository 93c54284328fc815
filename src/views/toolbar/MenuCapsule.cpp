#include "views/toolbar/MenuCapsule.h"

#include "views/widgets/RoundSymbolButton.h"
#include "views/widgets/SymbolMenu.h"
#include "views/widgets/ViewStyle.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>

using namespace Qt::StringLiterals;

MenuCapsule::MenuCapsule(int spacing, QWidget *parent)
    : QAbstractButton(parent)
    , m_row(new QHBoxLayout(this))
    , m_menu(SymbolMenu::create(this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_row->setContentsMargins(10, 6, 10, 6);
    m_row->setSpacing(spacing);
    const int chevronSize
        = ViewStyle::symbolSize(ViewStyle::font(font(), ViewStyle::TextStyle::caption2));
    auto *chevron = new RoundSymbolButton(chevronSize, chevronSize, this);
    chevron->setObjectName(u"chevron"_s);
    chevron->setSymbol(u"chevron.down"_s);
    chevron->setSymbolColor(ViewStyle::secondary(palette()));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setFocusPolicy(Qt::NoFocus);
    m_row->addWidget(chevron, 0, Qt::AlignVCenter);
    connect(this, &QAbstractButton::clicked, this, [this] { SymbolMenu::popUp(m_menu, this); });
}

void MenuCapsule::addContent(QWidget *piece)
{
    piece->setParent(this);
    piece->setAttribute(Qt::WA_TransparentForMouseEvents);
    piece->setFocusPolicy(Qt::NoFocus);
    m_row->insertWidget(m_row->count() - 1, piece, 0, Qt::AlignVCenter);
}

void MenuCapsule::setCapsuleFill(const QColor &fill)
{
    if (fill == m_fill)
        return;
    m_fill = fill;
    update();
}

QSize MenuCapsule::sizeHint() const
{
    return m_row->sizeHint();
}

void MenuCapsule::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(
        m_fill.isValid() ? m_fill : ViewStyle::faded(ViewStyle::quaternary(palette()), 0.5));
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = capsule.height() / 2;
    painter.drawRoundedRect(capsule, radius, radius);
    if (isDown()) {
        painter.setBrush(ViewStyle::quaternary(palette()));
        painter.drawRoundedRect(capsule, radius, radius);
    }
}

void MenuCapsule::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        if (auto *chevron = findChild<RoundSymbolButton *>(u"chevron"_s))
            chevron->setSymbolColor(ViewStyle::secondary(palette()));
    }
    if (event->type() != QEvent::EnabledChange)
        return;
    if (isEnabled()) {
        setGraphicsEffect(nullptr);
    } else {
        auto *faded = new QGraphicsOpacityEffect(this);
        faded->setOpacity(0.45);
        setGraphicsEffect(faded);
    }
}
