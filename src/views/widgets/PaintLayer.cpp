#include "views/widgets/PaintLayer.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Images given up are kept for the next layer that needs one: memory the process already
// touched costs nothing, while fresh pages cost the kernel a fault each (on a loaded virtual
// machine, tens of milliseconds for a screenful). A few screenfuls: beside the layers' own
// budget, more would stay resident for good.
constexpr qsizetype kSpareBytes = 16 * 1024 * 1024;
// Heights are allocated in steps, so that images can be reused and a growing widget does not
// need a new one at every line.
constexpr int kHeightStep = 256;
constexpr int kWidthStep = 64;

// GUI thread only, like the widgets that own the layers.
struct Registry {
    std::vector<PaintLayer *> layers;
    std::vector<QImage> spare;
    qsizetype bytes = 0;
    qsizetype spareBytes = 0;
    quint64 clock = 0;
    qint64 draws = 0;
};

Registry &registry()
{
    static Registry r;
    return r;
}

//! An image at least `pixels` large (rows and columns beyond are unused): a spare one when one
//! fits without wasting much of it, else a new one with room to grow.
QImage takeImage(QSize pixels, bool growing)
{
    Registry &r = registry();
    for (auto it = r.spare.begin(); it != r.spare.end(); ++it) {
        if (it->width() >= pixels.width() && it->width() <= pixels.width() + kWidthStep
            && it->height() >= pixels.height()
            && it->height() <= 2 * pixels.height() + kHeightStep) {
            QImage image = std::move(*it);
            r.spare.erase(it);
            r.spareBytes -= image.sizeInBytes();
            return image;
        }
    }
    const auto roundUp = [](int value, int step) { return (value + step - 1) / step * step; };
    const int height = growing ? pixels.height() + pixels.height() / 2 : pixels.height();
    return QImage(roundUp(pixels.width(), kWidthStep), roundUp(height, kHeightStep),
        QImage::Format_ARGB32_Premultiplied);
}

void giveBack(QImage image)
{
    Registry &r = registry();
    if (image.isNull() || image.sizeInBytes() > kSpareBytes / 2)
        return;
    r.spareBytes += image.sizeInBytes();
    r.spare.push_back(std::move(image));
    while (r.spareBytes > kSpareBytes) {
        r.spareBytes -= r.spare.front().sizeInBytes();
        r.spare.erase(r.spare.begin());
    }
}

} // namespace

PaintLayer::PaintLayer(QWidget *owner)
    : m_owner(owner)
{
    registry().layers.push_back(this);
}

PaintLayer::~PaintLayer()
{
    release();
    auto &layers = registry().layers;
    layers.erase(std::remove(layers.begin(), layers.end(), this), layers.end());
}

qsizetype PaintLayer::totalBytes()
{
    return registry().bytes;
}

qint64 PaintLayer::drawCount()
{
    return registry().draws;
}

void PaintLayer::setExtent(const QRect &extent)
{
    m_extent = extent;
}

void PaintLayer::invalidate()
{
    m_dirty = QRegion(m_area);
}

void PaintLayer::invalidate(const QRect &area)
{
    m_dirty += area.intersected(m_area);
}

void PaintLayer::refresh(const QRect &area)
{
    if (area.isNull()) {
        invalidate();
        m_owner->update();
    } else {
        invalidate(area);
        m_owner->update(area);
    }
}

void PaintLayer::release()
{
    registry().bytes -= m_image.sizeInBytes();
    giveBack(std::exchange(m_image, QImage()));
    m_area = QRect();
    m_dirty = QRegion();
}

void PaintLayer::touch()
{
    m_lastUse = ++registry().clock;
}

QRect PaintLayer::wantedArea(const QRect &exposed) const
{
    // What shows now and about half a screen above and below it, so that a scroll brings in
    // pixels already drawn. A widget that grows at its bottom (a reply streaming in) grows into
    // room kept below it.
    QRect visible = m_owner->visibleRegion().boundingRect();
    if (visible.isEmpty())
        visible = exposed;
    const int margin = visible.height() / 2 + 64;
    const QRect bounds = m_owner->rect();
    QRect around(
        bounds.left(), visible.top() - margin, bounds.width(), visible.height() + 2 * margin);
    around.setTop(std::max(around.top(), bounds.top()));
    if (!m_owner->testAttribute(Qt::WA_StaticContents))
        around.setBottom(std::min(around.bottom(), bounds.bottom()));
    if (!m_extent.isNull())
        around = around.intersected(m_extent);
    return around.united(exposed);
}

qsizetype PaintLayer::budgetBytes() const
{
    const QSize window = m_owner->window()->size() * m_ratio;
    return std::max(kMinimumBudgetBytes, 4 * qsizetype(window.width()) * window.height() * 4);
}

void PaintLayer::keep(const QRect &area, qreal ratio)
{
    const QSize pixels = area.size() * ratio;
    const QRect overlap = m_image.isNull() ? QRect() : area.intersected(m_area);
    QRegion dirty(area);
    if (!overlap.isEmpty()) {
        dirty -= overlap;
        dirty += m_dirty.intersected(overlap);
    }
    if (!m_image.isNull() && m_image.width() >= pixels.width()
        && m_image.height() >= pixels.height() && area.left() == m_area.left()) {
        // The owner scrolled or grew: the rows both areas hold move inside the image.
        if (!overlap.isEmpty() && area.top() != m_area.top()) {
            const qsizetype line = m_image.bytesPerLine();
            const int shift = int((area.top() - m_area.top()) * ratio);
            const int rows = int(overlap.height() * ratio);
            uchar *bits = m_image.bits();
            if (shift > 0)
                std::memmove(bits, bits + shift * line, size_t(rows * line));
            else
                std::memmove(bits - shift * line, bits, size_t(rows * line));
        }
        m_area = area;
        m_dirty = dirty;
        return;
    }
    // Not cleared: a dirty part is cleared as it is drawn.
    QImage image = takeImage(pixels, !m_image.isNull());
    image.setDevicePixelRatio(ratio);
    if (!overlap.isEmpty()) {
        // Copied line by line: a painter's copy of a tall area goes to the raster engine's
        // threads and back, which costs more than the copy.
        const QPoint from = (overlap.topLeft() - m_area.topLeft()) * ratio;
        const QPoint to = (overlap.topLeft() - area.topLeft()) * ratio;
        const QSize size = overlap.size() * ratio;
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(image.scanLine(to.y() + y) + to.x() * 4,
                m_image.constScanLine(from.y() + y) + from.x() * 4, size_t(size.width()) * 4);
    }
    release();
    m_image = std::move(image);
    m_area = area;
    m_dirty = dirty;

    Registry &r = registry();
    r.bytes += m_image.sizeInBytes();
    // Over the budget: the layers painted longest ago give up their images.
    const qsizetype budget = budgetBytes();
    while (r.bytes > budget) {
        PaintLayer *oldest = nullptr;
        for (PaintLayer *layer : r.layers)
            if (layer != this && !layer->m_image.isNull()
                && (!oldest || layer->m_lastUse < oldest->m_lastUse))
                oldest = layer;
        if (!oldest)
            break;
        oldest->release();
    }
}

void PaintLayer::paint(QPainter &painter, const QRect &exposed, const Draw &draw)
{
    const QRect bounds = m_owner->rect();
    const QRect wanted
        = exposed.intersected(m_extent.isNull() ? bounds : bounds.intersected(m_extent));
    if (wanted.isEmpty())
        return;
    const qreal ratio = m_owner->devicePixelRatioF();
    if (ratio != std::round(ratio)) {
        // A fractional scale would resample the copy: draw directly.
        draw(painter, wanted);
        return;
    }
    touch();

    const qint64 paletteKey = m_owner->palette().cacheKey();
    const QFont &font = m_owner->font();
    if (ratio != m_ratio || paletteKey != m_paletteKey || font != m_font) {
        release();
        m_ratio = ratio;
        m_paletteKey = paletteKey;
        m_font = font;
    }
    if (bounds.size() != m_size) {
        const bool staticContents = m_owner->testAttribute(Qt::WA_StaticContents);
        if (!staticContents || bounds.width() != m_size.width()) {
            release();
        } else if (bounds.height() < m_size.height()) {
            // What a shorter widget no longer covers is drawn again if it grows back.
            m_dirty += QRect(bounds.left(), bounds.bottom() + 1, bounds.width(),
                m_size.height() - bounds.height())
                           .intersected(m_area);
        }
        m_size = bounds.size();
    }
    if (m_image.isNull() || !m_area.contains(wanted))
        keep(wantedArea(wanted), ratio);

    const QRegion toDraw = m_dirty.intersected(wanted);
    if (!toDraw.isEmpty()) {
        // Cleared by hand: the painter's fill splits a tall area over threads, which costs
        // more than the clearing.
        const QRect image(QPoint(0, 0), m_image.size());
        for (const QRect &rect : toDraw) {
            const QRect pixels
                = QRect((rect.topLeft() - m_area.topLeft()) * ratio, rect.size() * ratio)
                      .intersected(image);
            for (int y = pixels.top(); y <= pixels.bottom(); ++y)
                std::memset(m_image.scanLine(y) + pixels.left() * 4, 0, size_t(pixels.width()) * 4);
        }
        QPainter p(&m_image);
        p.translate(-m_area.topLeft());
        p.setClipRegion(toDraw);
        // As a painter on the widget starts.
        const QPalette &palette = m_owner->palette();
        p.setPen(QPen(palette.brush(m_owner->foregroundRole()), 1));
        p.setBackground(palette.brush(m_owner->backgroundRole()));
        p.setFont(m_owner->font());
        draw(p, toDraw.boundingRect());
        m_dirty -= toDraw;
        ++registry().draws;
    }
    painter.drawImage(QRectF(wanted), m_image,
        QRectF(
            QPointF(wanted.topLeft() - m_area.topLeft()) * ratio, QSizeF(wanted.size()) * ratio));
}
