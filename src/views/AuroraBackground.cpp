#include "views/AuroraBackground.h"

#include "core/Clock.h"
#include "platform/WindowObscured.h"
#include "theme/Backdrops.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <QtConcurrent>

#include <cmath>
#include <cstring>
#include <vector>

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

namespace {

//! Where output pixel `x` of `out` samples a line of `in` pixels scaled to it, as Qt's smooth
//! scaling samples: at its centre, in 256ths of a pixel, held at the ends.
struct Sample {
    int first;
    int second;
    int weight; // of `second`, 0 to 255
};

Sample sample(int x, int in, int out)
{
    const int at = int(std::floor(((x + 0.5) * in / out - 0.5) * 256));
    if (at <= 0)
        return {0, 0, 0};
    const int first = at >> 8;
    if (first >= in - 1)
        return {in - 1, in - 1, 0};
    return {first, first + 1, at & 0xff};
}

using Bytes16 = quint8 __attribute__((vector_size(16)));
using Words16 = quint16 __attribute__((vector_size(32)));

//! How a line is widened: where each pixel of the wide line samples the narrow one, and the
//! weights of the two pixels it mixes, for each of its four channels.
struct Widening {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<quint16> near; // 256 − the weight of `second`
    std::vector<quint16> far;
    int width = 0;

    Widening(int in, int out)
        : width(out)
    {
        // Whole groups of four pixels: the last group repeats the last pixel.
        const int padded = (out + 3) / 4 * 4;
        first.resize(padded);
        second.resize(padded);
        near.resize(size_t(padded) * 4);
        far.resize(size_t(padded) * 4);
        for (int x = 0; x < padded; ++x) {
            const Sample s = sample(std::min(x, out - 1), in, out);
            first[x] = s.first;
            second[x] = s.second;
            for (int channel = 0; channel < 4; ++channel) {
                near[size_t(x) * 4 + channel] = quint16(256 - s.weight);
                far[size_t(x) * 4 + channel] = quint16(s.weight);
            }
        }
    }
};

//! One line of 32-bit pixels widened from `in`, each channel linear between two; four pixels at
//! a time in vectors.
void widenLine(const quint32 *in, const Widening &widening, quint32 *out)
{
    for (int x = 0; x < widening.width; x += 4) {
        quint32 left[4];
        quint32 right[4];
        for (int k = 0; k < 4; ++k) {
            left[k] = in[widening.first[x + k]];
            right[k] = in[widening.second[x + k]];
        }
        Bytes16 a, b;
        Words16 v, w;
        std::memcpy(&a, left, 16);
        std::memcpy(&b, right, 16);
        std::memcpy(&v, widening.near.data() + size_t(x) * 4, 32);
        std::memcpy(&w, widening.far.data() + size_t(x) * 4, 32);
        const Words16 mixed = (__builtin_convertvector(a, Words16) * v
                                  + __builtin_convertvector(b, Words16) * w + quint16(128))
            >> 8;
        const Bytes16 result = __builtin_convertvector(mixed, Bytes16);
        std::memcpy(out + x, &result, size_t(std::min(4, widening.width - x)) * 4);
    }
}

//! `bytes` bytes linear between lines `a` and `b`, `weight` 256ths of the way to `b`. Sixteen
//! at a time in vectors: this loop is most of the work of a step.
void blendLines(const uchar *a, const uchar *b, int weight, int bytes, uchar *out)
{
    int i = 0;
    const Words16 w = Words16 {} + quint16(weight);
    const Words16 v = Words16 {} + quint16(256 - weight);
    for (; i + 16 <= bytes; i += 16) {
        Bytes16 x, y;
        std::memcpy(&x, a + i, 16);
        std::memcpy(&y, b + i, 16);
        const Words16 mixed = (__builtin_convertvector(x, Words16) * v
                                  + __builtin_convertvector(y, Words16) * w + quint16(128))
            >> 8;
        const Bytes16 result = __builtin_convertvector(mixed, Bytes16);
        std::memcpy(out + i, &result, 16);
    }
    for (; i < bytes; ++i)
        out[i] = uchar((a[i] * (256 - weight) + b[i] * weight + 128) >> 8);
}

} // namespace

void AuroraBackground::scaleUp(const QImage &small, QImage &large)
{
    const int inWidth = small.width();
    const int inHeight = small.height();
    const int width = large.width();
    const int height = large.height();
    if (inWidth <= 0 || inHeight <= 0 || width <= 0 || height <= 0)
        return;
    const Widening across(inWidth, width);
    // Each line of the small picture is widened once; a line of the large one lies between two.
    const int bytes = width * 4;
    std::vector<quint32> widened(2 * size_t(width));
    int held[2] = {-1, -1};
    auto line = [&](int y) -> const uchar * {
        const int slot = y & 1;
        if (held[slot] != y) {
            widenLine(reinterpret_cast<const quint32 *>(small.constScanLine(y)), across,
                widened.data() + slot * size_t(width));
            held[slot] = y;
        }
        return reinterpret_cast<const uchar *>(widened.data() + slot * size_t(width));
    };
    for (int y = 0; y < height; ++y) {
        const Sample down = sample(y, inHeight, height);
        uchar *out = large.scanLine(y);
        if (down.weight == 0) {
            std::memcpy(out, line(down.first), bytes);
            continue;
        }
        const uchar *a = line(down.first);
        const uchar *b = line(down.second);
        blendLines(a, b, down.weight, bytes, out);
    }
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
    // blended. The colour goes beneath the small drawing, which is then scaled up as it is.
    const QImage::Format format
        = settings.base ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (frame.size() != pixels || frame.format() != format)
        frame = QImage(pixels, format);
    reduced.fill(Qt::transparent);
    {
        QPainter painter(&reduced);
        painter.save();
        painter.scale(qreal(small.width()) / settings.size.width(),
            qreal(small.height()) / settings.size.height());
        Backdrops::paintAurora(painter, QRectF(QPointF(0, 0), settings.size), settings.primary,
            settings.secondary, phase);
        painter.restore();
        if (settings.base) {
            painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
            painter.fillRect(reduced.rect(), *settings.base);
        }
    }
    // Scaled up by hand, as Qt's smooth scaling samples: Qt's own costs several times as much.
    frame.setDevicePixelRatio(1);
    scaleUp(reduced, frame);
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
