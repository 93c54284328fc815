/*
 * Draws a toolbar button as a rounded capsule and opens its menu on a click. Pieces of the label
 * are inserted into a row that ends in a chevron, and they let mouse events through so that the
 * capsule itself receives the click. Disabling the button installs a graphics effect that draws
 * the whole capsule faded, and enabling it removes the effect. The effect keeps reusing its
 * picture until a probe shows that the content has to be painted anew.
 */
#include "views/toolbar/MenuCapsule.h"

#include "views/widgets/RoundSymbolButton.h"
#include "views/widgets/SymbolMenu.h"
#include "views/widgets/ViewStyle.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {

//! Draws a widget and its children as one picture at an opacity, as QGraphicsOpacityEffect
//! does, but keeps the picture: that effect draws the widget off-screen at every repaint, even
//! one caused by what lies beneath.
class FadedPicture : public QGraphicsEffect {
public:
    FadedPicture(double opacity, QWidget *widget)
        : QGraphicsEffect(widget)
        , m_widget(widget)
        , m_opacity(opacity)
    {
        // The filter lets the effect see the widget's own paint events, which stillKept() relies
        // on.
        widget->installEventFilter(this);
    }

protected:
    void draw(QPainter *painter) override
    {
        painter->save();
        painter->setOpacity(painter->opacity() * m_opacity);
        if (m_kept && stillKept()) {
            drawSource(painter);
        } else {
            QPoint offset;
            const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
            painter->drawPixmap(offset, picture);
            // A null picture does not count as kept, so the next draw tries again without probing.
            m_kept = !picture.isNull();
        }
        painter->restore();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Paint events count only during the probe; ordinary repaints must not set the flag. The
        // filter returns false, so the widget still gets each event.
        if (watched == m_widget && event->type() == QEvent::Paint && m_probing)
            m_paintedDirectly = true;
        return false;
    }

private:
    //! Whether Qt still holds the last picture: it forgets it when anything inside changes, and
    //! the source is then drawn directly, which the probe (one pixel, drawn nowhere) sees.
    bool stillKept()
    {
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        QPainter probe(&pixel);
        m_paintedDirectly = false;
        m_probing = true;
        drawSource(&probe);
        m_probing = false;
        return !m_paintedDirectly;
    }

    QWidget *m_widget;
    double m_opacity;
    bool m_kept = false;
    bool m_probing = false;
    bool m_paintedDirectly = false;
};

} // namespace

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
    // Without this the chevron would catch clicks meant for the capsule.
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
    // The chevron is added in the constructor and must stay last, so pieces go in just before it:
    // with only the chevron the index is 0, for the next piece 1, which keeps them in the order
    // they were added.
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
    // The half-pixel inset keeps the smooth edge inside the widget. A 100 by 28 button gives a 99
    // by 27 capsule with a radius of 13.5, so its ends are half circles.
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
        // The chevron was given a fixed colour, so it has to be coloured again for a new palette.
        if (auto *chevron = findChild<RoundSymbolButton *>(u"chevron"_s))
            chevron->setSymbolColor(ViewStyle::secondary(palette()));
    }
    if (event->type() != QEvent::EnabledChange)
        return;
    if (isEnabled()) {
        // Qt deletes the installed effect when another one or null is set, so neither branch has
        // to free it.
        setGraphicsEffect(nullptr);
    } else {
        setGraphicsEffect(new FadedPicture(kFadedOpacity, this));
    }
}
