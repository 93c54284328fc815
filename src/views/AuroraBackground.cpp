#include "views/AuroraBackground.h"

#include "core/Clock.h"
#include "platform/WindowObscured.h"
#include "theme/Backdrops.h"
#include "views/widgets/ViewStyle.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <QtConcurrent>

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
    connect(&m_drawing, &QFutureWatcherBase::finished, this, &AuroraBackground::stepDrawn);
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
    if (m_steps.isActive())
        advance();
}

AuroraBackground::Settings AuroraBackground::settings() const
{
    return {size(), devicePixelRatioF(), windowColor(), m_primary, m_secondary};
}

void AuroraBackground::draw(const Settings &settings, double phase, QImage &reduced, QImage &frame)
{
    const QSize pixels = (QSizeF(settings.size) * settings.ratio).toSize();
    // The blur is 90 pixels and more: an eighth of the size loses nothing that shows. Both
    // images are kept: fresh memory costs more to fault in than the drawing does.
    const QSize small((pixels.width() + kScaleDown - 1) / kScaleDown,
        (pixels.height() + kScaleDown - 1) / kScaleDown);
    if (reduced.size() != small)
        reduced = QImage(small, QImage::Format_ARGB32_Premultiplied);
    // On the window's own colour, when it is one: the backdrop is then opaque, so nothing
    // beneath it is drawn, and an image without alpha is copied line by line rather than
    // blended (or handed to the raster engine's threads, as a copy in Source mode is).
    const QImage::Format format
        = settings.base ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (frame.size() != pixels || frame.format() != format)
        frame = QImage(pixels, format);
    reduced.fill(Qt::transparent);
    {
        QPainter painter(&reduced);
        painter.scale(qreal(small.width()) / settings.size.width(),
            qreal(small.height()) / settings.size.height());
        Backdrops::paintAurora(painter, QRectF(QPointF(0, 0), settings.size), settings.primary,
            settings.secondary, phase);
    }
    frame.setDevicePixelRatio(1);
    {
        QPainter painter(&frame);
        if (settings.base)
            frame.fill(*settings.base);
        else
            painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // In bands (ViewStyle::kUnsplitLines), so that on the GUI thread no band waits for the
        // raster engine's threads; one transform for all of them, so they meet without a seam.
        const QRect target(QPoint(0, 0), pixels);
        for (int y = 0; y < pixels.height(); y += ViewStyle::kUnsplitLines) {
            painter.setClipRect(QRect(
                0, y, pixels.width(), std::min(ViewStyle::kUnsplitLines, pixels.height() - y)));
            painter.drawImage(target, reduced);
        }
    }
    frame.setDevicePixelRatio(settings.ratio);
}

const QImage &AuroraBackground::frame()
{
    const Settings now = settings();
    const QSize pixels = (QSizeF(now.size) * now.ratio).toSize();
    if (m_frameValid && m_frame.size() == pixels)
        return m_frame;
    draw(now, Backdrops::auroraPhase(m_clock->now()), m_reduced, m_frame);
    m_frameValid = true;
    ++m_framesDrawn;
    return m_frame;
}

void AuroraBackground::advance()
{
    // A step still being drawn is shown when it is ready; the steps are far apart.
    if (m_drawing.isRunning() || width() <= 0 || height() <= 0)
        return;
    if (!m_frameValid) {
        update();
        return;
    }
    // The worker draws into images of its own: the shown picture stays with the GUI thread.
    Drawn job {settings(), std::move(m_reduced), std::move(m_spare)};
    const double phase = Backdrops::auroraPhase(m_clock->now());
    m_drawing.setFuture(QtConcurrent::run([job = std::move(job), phase]() mutable {
        draw(job.settings, phase, job.reduced, job.frame);
        return std::move(job);
    }));
}

void AuroraBackground::stepDrawn()
{
    if (!m_drawing.future().isValid() || m_drawing.future().isCanceled())
        return;
    Drawn drawn = m_drawing.future().takeResult();
    m_drawing.setFuture(QFuture<Drawn>());
    if (m_reduced.isNull())
        m_reduced = std::move(drawn.reduced);
    // Drawn for a size or colours that have changed since: the picture drawn meanwhile stays.
    if (!m_frameValid || drawn.settings != settings()) {
        if (m_spare.isNull())
            m_spare = std::move(drawn.frame);
        return;
    }
    m_spare = std::move(m_frame);
    m_frame = std::move(drawn.frame);
    ++m_framesDrawn;
    update();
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
