/*
 * Paints a round provider badge, either as a widget or straight into another view's painter; both
 * go through the static paint. That fills the disc with a gradient, then asks image() for an icon
 * and falls back to the provider's symbol when there is none. image() looks first for a copy made
 * for the size class, then for the source already read, and only then in the icon folder. The
 * caches and the folder are one state for the whole process, without a lock, so calls from several
 * threads would need one.
 */
#include "views/widgets/ProviderLogo.h"

#include "core/ColorHex.h"
#include "views/widgets/Icons.h"

#include <QFileInfo>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

struct IconCaches {
    QHash<QString, QImage> originals; // provider id → the icon as read
    QHash<QString, QImage> sized; // "<id>-<whole icon size>" → a copy sized to that class
    QString folder = u":/ProviderIcons"_s;
};

// Built at the first call rather than at program start, and shared by all the static functions
// below.
IconCaches &caches()
{
    static IconCaches c;
    return c;
}

// The gradient the platform derives from one colour: a touch lighter at the top, a touch darker
// at the bottom.
QLinearGradient brandGradient(const QRectF &rect, const QColor &brand)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    const auto mix = [](const QColor &a, const QColor &b, qreal t) {
        return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t),
            float(a.greenF() * (1 - t) + b.greenF() * t),
            float(a.blueF() * (1 - t) + b.blueF() * t));
    };
    // With a brand channel of 0.5, the top becomes 0.5 × 0.82 + 0.18 = 0.59 and the bottom 0.5 ×
    // 0.94 = 0.47.
    gradient.setColorAt(0, mix(brand, Qt::white, 0.18));
    gradient.setColorAt(1, mix(brand, Qt::black, 0.06));
    return gradient;
}

} // namespace

ProviderLogo::ProviderLogo(const AIProviderSpec &provider, qreal size, QWidget *parent)
    : QWidget(parent)
    , m_provider(provider)
    , m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    // Rounded up so that a fractional disc is not cut off: a size of 22.5 gets a widget of 23,
    // while paintEvent still draws 22.5.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
}

void ProviderLogo::setProvider(const AIProviderSpec &provider)
{
    m_provider = provider;
    // A repaint is enough, since the size does not depend on the provider.
    update();
}

QSize ProviderLogo::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void ProviderLogo::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(0, 0, m_size, m_size), m_provider);
}

void ProviderLogo::paint(QPainter &painter, const QRectF &rect, const AIProviderSpec &provider)
{
    const qreal size = rect.width();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath disc;
    disc.addEllipse(rect);
    // Intersecting keeps a clip the caller has already set, while cutting the corners of the icon
    // to the disc.
    painter.setClipPath(disc, Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brandGradient(rect, colorFromHex(provider.brandHex)));
    painter.drawEllipse(rect);

    const qreal iconSize = size * 0.58;
    if (const auto icon = image(provider.id, iconSize)) {
        // Scaled to fit the icon frame, keeping the image's own proportions.
        const QSizeF pixels = icon->size();
        // The smaller factor makes both sides fit. A logo of 40 has an icon frame of 23.2, so an
        // image of 100×50 pixels is scaled by 0.232 to 23.2×11.6. QImage::size() counts pixels, so
        // the ratio set in image() does not affect this.
        const qreal scale = std::min(iconSize / pixels.width(), iconSize / pixels.height());
        const QSizeF drawn = pixels * scale;
        painter.drawImage(
            QRectF(rect.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), *icon);
    } else {
        // The symbol at 42 % of the diameter, bold and white.
        const qreal side = Icons::sideFor(size * 0.42);
        Icons::paint(painter, provider.symbol,
            QRectF(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), Qt::white);
    }
    painter.restore();
}

std::optional<QImage> ProviderLogo::image(const QString &id, qreal iconSize)
{
    IconCaches &c = caches();
    // Sizes with the same whole part share a copy: 23.2 and 23.9 both end in "-23", and whichever
    // comes first sets the copy's ratio.
    const QString key = id + u'-' + QString::number(qint64(std::trunc(iconSize)));
    const auto prepared = c.sized.constFind(key);
    if (prepared != c.sized.constEnd())
        return *prepared;

    QImage source;
    if (const auto original = c.originals.constFind(id); original != c.originals.constEnd()) {
        source = *original;
    } else {
        const QString file = c.folder + u'/' + id + u".png"_s;
        if (!QFileInfo::exists(file) || !source.load(file, "PNG") || source.isNull())
            return std::nullopt;
        // Kept by id alone, so another size class of the same provider does not read the file
        // again.
        c.originals.insert(id, source);
    }
    // The copy's logical size is the icon size; its pixels stay as they are and are scaled
    // when drawn.
    QImage copy = source;
    // The longer side spans the icon size: 100 pixels at 23.2 give a ratio of about 4.31. A size
    // of 0 would divide by zero and leaves the ratio alone. QImage copies on write, so the kept
    // original is not changed.
    if (iconSize > 0)
        copy.setDevicePixelRatio(std::max(copy.width(), copy.height()) / iconSize);
    c.sized.insert(key, copy);
    return copy;
}

QString ProviderLogo::iconFolder()
{
    return caches().folder;
}

void ProviderLogo::setIconFolder(const QString &folder)
{
    // Icons already cached are still served from the caches; call clearCaches as well to have them
    // read from the new folder.
    caches().folder = folder;
}

QStringList ProviderLogo::preparedSizeKeys()
{
    QStringList keys = caches().sized.keys();
    // QHash returns its keys in no fixed order, so sorting makes the list comparable.
    keys.sort();
    return keys;
}

void ProviderLogo::clearCaches()
{
    // The folder stays as it was set.
    caches().originals.clear();
    caches().sized.clear();
}
