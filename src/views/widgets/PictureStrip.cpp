/*
 * Decodes picture files into rounded thumbnails and arranges them in lines against the right edge.
 * setPaths does all the reading and decoding, so later layout and painting work only from the kept
 * pixmaps. pictureRects is the one layout: both the height given to the parent layout and the
 * painting come from it, so they agree for a given width. Its rectangles follow the order of the
 * pictures that could be read, so an index here is not an index into the path list.
 */
#include "views/widgets/PictureStrip.h"

#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

//! `size` shrunk to fit a square of `side`, keeping its aspect; never enlarged.
QSize fitted(QSize size, int side)
{
    if (size.width() <= side && size.height() <= side)
        return size;
    // Whole-pixel scaling can bring the short side of a very long picture to 0: 4000×5 into 200
    // gives 200×0, which is raised to 200×1 so that the picture still has an area.
    return size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

} // namespace

std::optional<std::pair<QSize, QPixmap>> roundedPicture(
    const QString &path, const std::function<QSize(QSize)> &fit, qreal radius, qreal dpr)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // An unreadable file, or a format that cannot tell its size in advance, gives an invalid size
    // and ends here before anything is decoded.
    QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return std::nullopt;
    // The size is read before the orientation is applied, and so is the size to decode to.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    // For example, a photo stored as 4000×3000 with a quarter turn is offered to `fit` as
    // 3000×4000. If that gives 150×200 at a ratio of 2, the pixels wanted are 300×400, and the
    // reader is asked for 400×300, which its own rotation then turns upright.
    const QSize shown = fit(turned ? stored.transposed() : stored);
    const QSize pixels = (QSizeF(shown) * dpr).toSize().expandedTo(QSize(1, 1));
    reader.setScaledSize(turned ? pixels.transposed() : pixels);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;

    // Filled as a rounded shape rather than clipped, so that the corners are smooth.
    QImage rounded(image.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the rounded shape leaves the corners untouched, so
    // they must be cleared first.
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The texture starts at the painter's origin, which is also the corner of the rectangle, so
    // the picture lands unshifted. This painter works in device pixels, hence the radius times
    // `dpr`.
    painter.setBrush(QBrush(image));
    painter.drawRoundedRect(QRectF(rounded.rect()), radius * dpr, radius * dpr);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(rounded);
    // Makes the pixmap's logical size match `shown` again, up to rounding.
    pixmap.setDevicePixelRatio(dpr);
    return std::pair {shown, pixmap};
}

PictureStrip::PictureStrip(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"userPictures"_s);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PictureStrip::setPaths(const QStringList &paths)
{
    if (paths == m_paths)
        return;
    m_paths = paths;
    m_pictures.clear();
    const qreal dpr = devicePixelRatioF();
    for (const QString &path : paths) {
        const auto fit = [](QSize size) { return fitted(size, kMaxSide); };
        // A failed file adds no entry, so m_pictures may be shorter than m_paths.
        if (auto picture = roundedPicture(path, fit, kRadius, dpr))
            m_pictures.append({picture->first, picture->second});
    }
    // The new pictures may need another height, which the parent layout only asks for again after
    // this; update() covers the case where the size stays the same.
    updateGeometry();
    update();
}

QList<QRect> PictureStrip::pictureRects(int width) const
{
    // Lines filled in order, each pushed to the trailing edge; pictures of a line share its
    // bottom, next to the bubble below.
    QList<QRect> rects;
    // At least 1, so that a width of 0 still gives valid sizes.
    const int side = std::max(1, std::min(kMaxSide, width));
    int y = 0;
    qsizetype lineStart = 0;
    int lineWidth = 0;
    int lineHeight = 0;
    // Places the pictures from lineStart up to, but not including, `end`. Only now are the line's
    // full width and height known, which the right and bottom alignment need. At width 420, two
    // 200×200 pictures fill 406 and start at x = 14; a third would need 612, so it goes to the
    // next line at x = 220, y = 206.
    const auto closeLine = [&](qsizetype end) {
        int x = width - lineWidth;
        for (qsizetype i = lineStart; i < end; ++i) {
            QRect &r = rects[i];
            r.moveTo(x, y + lineHeight - r.height());
            x += r.width() + kSpacing;
        }
        y += lineHeight + kSpacing;
        lineStart = end;
        lineWidth = 0;
        lineHeight = 0;
    };
    for (qsizetype i = 0; i < m_pictures.size(); ++i) {
        const QSize size = fitted(m_pictures[i].shown, side);
        const int needed = lineWidth == 0 ? size.width() : lineWidth + kSpacing + size.width();
        // Closed before picture i is appended, so that it counts towards the next line. An empty
        // line is never closed, however narrow the strip.
        if (lineWidth > 0 && needed > width)
            closeLine(i);
        lineWidth = lineWidth == 0 ? size.width() : lineWidth + kSpacing + size.width();
        lineHeight = std::max(lineHeight, size.height());
        rects.append(QRect(QPoint(), size));
    }
    if (lineStart < m_pictures.size())
        closeLine(m_pictures.size());
    return rects;
}

QSize PictureStrip::decodedSize(qsizetype index) const
{
    if (index < 0 || index >= m_pictures.size())
        return {};
    return m_pictures[index].pixmap.size();
}

int PictureStrip::heightForWidth(int width) const
{
    const QList<QRect> rects = pictureRects(width);
    int bottom = 0;
    // QRect::bottom() is the last row inside the rectangle, one less than the height needed.
    // Without pictures the result is 0.
    for (const QRect &r : rects)
        bottom = std::max(bottom, r.bottom() + 1);
    return bottom;
}

QSize PictureStrip::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : kMaxSide;
    return {width, heightForWidth(width)};
}

void PictureStrip::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // A strip narrower than kMaxSide may draw pictures smaller than they were decoded, so the
    // pixmaps can be scaled here.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QList<QRect> rects = pictureRects(width());
    for (qsizetype i = 0; i < rects.size(); ++i) {
        if (rects[i].intersects(event->rect()))
            painter.drawPixmap(rects[i], m_pictures[i].pixmap);
    }
}
