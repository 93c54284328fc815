#include "views/AuroraBackground.h"

#include "core/Clock.h"
#include "platform/WindowObscured.h"
#include "theme/Backdrops.h"
#include "views/widgets/ViewStyle.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

AuroraBackground::AuroraBackground(const QColor &primary, const QColor &secondary, QWidget *parent)
    : QWidget(parent)
    , m_primary(primary)
    , m_secondary(secondary)
    , m_clock(&Clock::system())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_steps.setInterval(kStepInterval);
    connect(&m_steps, &QTimer::timeout, this, &AuroraBackground::step);
    connect(&WindowObscured::instance(), &WindowObscured::changed, this, [this](QWindow *window) {
        if (window == m_window)
            follow();
    });
}

void AuroraBackground::setColors(const QColor &primary, const QColor &secondary)
{
    if (primary == m_primary && secondary == m_secondary)
        return;
    m_primary = primary;
    m_secondary = secondary;
    m_frameValid = false;
    update();
}

void AuroraBackground::step()
{
    follow();
    if (!m_steps.isActive())
        return;
    m_frameValid = false;
    update();
}

const QImage &AuroraBackground::frame()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_frameValid && m_frame.size() == pixels)
        return m_frame;
    // The blur is 90 pixels and more: an eighth of the size loses nothing that shows. Both
    // images are kept: fresh memory costs more to fault in than the drawing does.
    const QSize small((pixels.width() + kScaleDown - 1) / kScaleDown,
        (pixels.height() + kScaleDown - 1) / kScaleDown);
    if (m_reduced.size() != small)
        m_reduced = QImage(small, QImage::Format_ARGB32_Premultiplied);
    // On the window's own colour, when it is one: the backdrop is then opaque, so nothing
    // beneath it is drawn, and an image without alpha is copied line by line rather than
    // blended (or handed to the raster engine's threads, as a copy in Source mode is).
    const std::optional<QColor> base = windowColor();
    const QImage::Format format = base ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (m_frame.size() != pixels || m_frame.format() != format)
        m_frame = QImage(pixels, format);
    m_reduced.fill(Qt::transparent);
    {
        QPainter painter(&m_reduced);
        painter.scale(qreal(small.width()) / width(), qreal(small.height()) / height());
        Backdrops::paintAurora(
            painter, rect(), m_primary, m_secondary, Backdrops::auroraPhase(m_clock->now()));
    }
    m_frame.setDevicePixelRatio(1);
    {
        QPainter painter(&m_frame);
        if (base)
            m_frame.fill(*base);
        else
            painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // In bands, on this thread (ViewStyle::kUnsplitLines); one transform for all of them,
        // so they meet without a seam.
        const QRect target(QPoint(0, 0), pixels);
        for (int y = 0; y < pixels.height(); y += ViewStyle::kUnsplitLines) {
            painter.setClipRect(QRect(
                0, y, pixels.width(), std::min(ViewStyle::kUnsplitLines, pixels.height() - y)));
            painter.drawImage(target, m_reduced);
        }
    }
    m_frame.setDevicePixelRatio(ratio);
    m_frameValid = true;
    ++m_framesDrawn;
    return m_frame;
}

std::optional<QColor> AuroraBackground::windowColor() const
{
    const QWidget *top = window();
    const QBrush brush = top->palette().brush(top->backgroundRole());
    if (top == this || brush.style() != Qt::SolidPattern || !brush.color().isValid()
        || brush.color().alpha() != 255)
        return std::nullopt;
    return brush.color();
}

void AuroraBackground::paintEvent(QPaintEvent *event)
{
    if (width() <= 0 || height() <= 0)
        return;
    const QImage &image = frame();
    const qreal ratio = image.devicePixelRatio();
    const QRect exposed = event->rect();
    QPainter painter(this);
    painter.drawImage(QRectF(exposed), image,
        QRectF(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio));
}

bool AuroraBackground::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
        m_frameValid = false;
        setAttribute(Qt::WA_OpaquePaintEvent, windowColor().has_value());
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        m_frameValid = false;
        setAttribute(Qt::WA_OpaquePaintEvent, windowColor().has_value());
        watchWindow();
        follow();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void AuroraBackground::watchWindow()
{
    QWindow *window = this->window()->windowHandle();
    WindowObscured::instance().watch(window);
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

bool AuroraBackground::eventFilter(QObject *watched, QEvent *event)
{
    // Exposure follows the window being mapped, minimised, or covered whole by other windows.
    if (watched == m_window
        && (event->type() == QEvent::Expose || event->type() == QEvent::WindowStateChange
            || event->type() == QEvent::Show || event->type() == QEvent::Hide))
        QMetaObject::invokeMethod(this, &AuroraBackground::follow, Qt::QueuedConnection);
    return false;
}

void AuroraBackground::follow()
{
    watchWindow();
    const bool seen = isVisible() && m_window && m_window->isExposed()
        && !(window()->windowState() & Qt::WindowMinimized)
        && !WindowObscured::instance().isObscured(m_window);
    if (seen && !m_steps.isActive()) {
        m_steps.start();
        // The picture may be long out of date after a while unseen.
        m_frameValid = false;
        update();
    } else if (!seen) {
        m_steps.stop();
    }
}
