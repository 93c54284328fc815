/*
 * Turns a symbol name into a tinted pixmap or icon. pixmap() does the work: it looks in a cache,
 * then tries the drawings in the resources, then the icon theme through the name table, and last
 * draws a placeholder, so a name found in both places shows our own drawing. paint() and symbol()
 * go through pixmap() and share its cache. The resources and the theme's search paths are set up
 * once, on first use, by the helpers that need them.
 */
#include "views/widgets/Icons.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <cmath>

using namespace Qt::StringLiterals;

// The drawings compiled into the views library; a static library needs them registered by hand.
static void registerOwnIcons()
{
    static const bool done = [] {
        // Q_INIT_RESOURCE must not be used inside a namespace, so this function has to stay
        // outside Icons. The static makes it run once, however often the lookups call in.
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    Q_UNUSED(done);
}

namespace Icons {

namespace {

// Symbol name -> Breeze icon name. Names missing here fall back to the placeholder.
const QHash<QString, QString> &breezeNames()
{
    static const QHash<QString, QString> map = {
        {u"xmark.circle.fill"_s, u"edit-clear"_s},
        {u"xmark.circle"_s, u"edit-clear"_s},
        {u"trash"_s, u"edit-delete"_s},
        {u"wrench.and.screwdriver"_s, u"tools"_s},
        {u"wrench.and.screwdriver.fill"_s, u"tools"_s},
        {u"globe.slash"_s, u"network-disconnect"_s},
        {u"checkmark"_s, u"checkmark"_s},
        {u"checkmark.circle.fill"_s, u"dialog-ok"_s},
        {u"stop.circle.fill"_s, u"media-playback-stop"_s},
        {u"stop.fill"_s, u"media-playback-stop"_s},
        {u"square.split.2x1"_s, u"view-split-left-right"_s},
        {u"square.split.2x1.fill"_s, u"view-split-left-right"_s},
        {u"square.and.arrow.up"_s, u"document-share"_s},
        {u"square.and.arrow.down"_s, u"document-save"_s},
        {u"magnifyingglass"_s, u"search"_s},
        {u"magnifyingglass.circle.fill"_s, u"search"_s},
        {u"doc.on.doc"_s, u"edit-copy"_s},
        {u"cpu"_s, u"cpu"_s},
        {u"cpu.fill"_s, u"cpu"_s},
        {u"chevron.left.forwardslash.chevron.right"_s, u"code-context"_s},
        {u"curlybraces"_s, u"code-block"_s},
        {u"speaker.wave.2"_s, u"audio-volume-high"_s},
        {u"speaker.slash.fill"_s, u"audio-volume-muted"_s},
        {u"plus"_s, u"list-add"_s},
        {u"photo.fill"_s, u"image-x-generic"_s},
        {u"photo.badge.plus"_s, u"insert-image"_s},
        {u"memorychip"_s, u"dialog-memory"_s},
        {u"key.slash"_s, u"dialog-password"_s},
        {u"folder.fill"_s, u"folder"_s},
        {u"folder.badge.plus"_s, u"folder-new"_s},
        {u"exclamationmark.triangle.fill"_s, u"dialog-warning"_s},
        {u"doc.fill"_s, u"document-new"_s},
        {u"doc.text.fill"_s, u"text-x-generic"_s},
        {u"doc.richtext"_s, u"text-rtf"_s},
        {u"chevron.down"_s, u"go-down"_s},
        {u"chevron.up"_s, u"go-up"_s},
        {u"chevron.right"_s, u"go-next"_s},
        {u"chevron.left"_s, u"go-previous"_s},
        {u"arrow.down.circle"_s, u"download"_s},
        {u"arrow.down.circle.fill"_s, u"download"_s},
        {u"arrow.down.doc"_s, u"document-import"_s},
        {u"arrow.up"_s, u"arrow-up"_s},
        {u"arrow.clockwise"_s, u"view-refresh"_s},
        {u"arrow.up.arrow.down"_s, u"view-sort"_s},
        {u"arrow.triangle.branch"_s, u"vcs-branch"_s},
        {u"text.book.closed"_s, u"story-editor"_s},
        {u"text.book.closed.fill"_s, u"story-editor"_s},
        {u"mic.fill"_s, u"audio-input-microphone"_s},
        {u"mic.slash.fill"_s, u"microphone-sensitivity-muted"_s},
        {u"link"_s, u"link"_s},
        {u"lock.fill"_s, u"lock"_s},
        {u"eye"_s, u"view-visible"_s},
        {u"envelope.fill"_s, u"mail-message"_s},
        {u"internaldrive.fill"_s, u"drive-harddisk"_s},
        {u"server.rack"_s, u"network-server"_s},
        {u"puzzlepiece.extension"_s, u"plugins"_s},
        {u"gearshape.2.fill"_s, u"configure"_s},
        {u"paintpalette"_s, u"palette-symbolic"_s},
        {u"paintbrush.pointed.fill"_s, u"draw-brush"_s},
        {u"textformat.size"_s, u"format-font-size-more"_s},
        {u"thermometer.medium"_s, u"temperature-normal"_s},
        {u"number"_s, u"format-number-percent"_s},
        {u"tray"_s, u"mail-folder-inbox"_s},
        {u"rectangle.fill"_s, u"draw-rectangle"_s},
        {u"sidebar.trailing"_s, u"sidebar-expand-right"_s},
        {u"sun.max.fill"_s, u"weather-clear"_s},
        {u"moon.fill"_s, u"weather-clear-night"_s},
        {u"moon.stars.fill"_s, u"weather-clear-night"_s},
        {u"globe"_s, u"globe"_s},
        {u"gearshape"_s, u"configure"_s},
        {u"photo"_s, u"photo"_s},
        {u"eyedropper"_s, u"color-picker"_s},
        {u"pencil"_s, u"document-edit"_s},
        {u"paperclip"_s, u"mail-attachment"_s},
        {u"scope"_s, u"crosshairs"_s},
        {u"wand.and.stars"_s, u"tools-wizard"_s},
        {u"mic"_s, u"audio-input-microphone"_s},
        {u"folder"_s, u"folder"_s},
    };
    return map;
}

QIcon themeIcon(const QString &symbol)
{
    // Runs on the first lookup only. A theme name that is already set is kept unless it is
    // hicolor, the bare fallback theme.
    static const bool themeSet = [] {
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == u"hicolor"_s)
            QIcon::setThemeName(u"breeze"_s);
        // Without a desktop's platform theme (offscreen, bare X servers) Qt searches only its
        // resources: add the system's icon folders.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString &dir : QStandardPaths::locateAll(
                 QStandardPaths::GenericDataLocation, u"icons"_s, QStandardPaths::LocateDirectory))
            if (!paths.contains(dir))
                paths.append(dir);
        QIcon::setThemeSearchPaths(paths);
        return true;
    }();
    Q_UNUSED(themeSet);
    // An unmapped symbol gives an empty name and a null icon; a mapped one can still give a null
    // icon when the installed theme lacks it. Callers test isNull() for both.
    const QString name = breezeNames().value(symbol);
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

// Our own drawings (resources/icons): black is ink, white is a hole cut into the ink, so a
// filled badge can show a symbol in the background's colour whatever the tint.
QString ownIconPath(const QString &symbol)
{
    // The resources have to be registered before exists() can find anything in them.
    registerOwnIcons();
    const QString path = u":/tavrine-icons/"_s + symbol + u".svg"_s;
    return QFile::exists(path) ? path : QString();
}

QPixmap ownIcon(const QString &path, int size, const QColor &tint, qreal dpr)
{
    QSvgRenderer renderer(path);
    // At least one pixel, so a zero size still gives an image to draw on: size 16 at a ratio of
    // 1.5 gives 24, size 0 gives 1.
    const int pixels = qMax(1, qRound(size * dpr));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, pixels, pixels));
    }
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < pixels; ++y) {
        const QRgb *src = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QRgb *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < pixels; ++x) {
            // Lightness must be read from the plain colour: a half-transparent white pixel is
            // stored premultiplied as mid grey and would otherwise count as partly inked.
            const QColor c = QColor::fromRgba(qUnpremultiply(src[x]));
            // Ink is how dark the pixel is, times how opaque.
            const qreal ink = c.alphaF() * (1.0 - c.lightnessF());
            // Ink scales the tint's own alpha: opaque black keeps it in full, opaque white or a
            // clear pixel gives 0, and half ink under a tint of alpha 0.5 gives 0.25.
            QColor t = tint;
            t.setAlphaF(float(t.alphaF() * ink));
            dst[x] = qPremultiply(t.rgba());
        }
    }
    QPixmap pm = QPixmap::fromImage(out);
    pm.setDevicePixelRatio(dpr);
    return pm;
}

QColor resolvedTint(const QColor &tint)
{
    return tint.isValid() ? tint : QApplication::palette().color(QPalette::WindowText);
}

// A dashed square with a question mark: visible, so a missing mapping is noticed.
QPixmap placeholder(int size, const QColor &tint, qreal dpr)
{
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(tint, 1, Qt::DashLine);
    p.setPen(pen);
    // Half a pixel in, so the one-pixel pen stays within the pixmap: size 16 draws the square from
    // 0.5 to 15.5.
    p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 2, 2);
    QFont f = p.font();
    f.setPixelSize(qMax(6, size * 2 / 3));
    p.setFont(f);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, u"?"_s);
    return pm;
}

QPixmap tinted(const QPixmap &source, const QColor &tint)
{
    QPixmap out = source;
    QPainter p(&out);
    // SourceIn keeps the pixmap's alpha and replaces its colour, so the icon becomes a flat
    // silhouette in the tint and loses any shading it had.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), tint);
    return out;
}

} // namespace

bool isKnown(const QString &symbol)
{
    // Asks the same two sources as pixmap(), so false means pixmap() would draw the placeholder.
    return !ownIconPath(symbol).isEmpty() || !themeIcon(symbol).isNull();
}

QStringList knownSymbols()
{
    registerOwnIcons();
    // Taken from the table, so a name listed here may still lack an icon in the installed theme;
    // isKnown() tells.
    QStringList names = breezeNames().keys();
    const QDir own(u":/tavrine-icons"_s);
    // The four characters cut off are ".svg". A symbol may be in both the table and the folder,
    // hence the removal of duplicates below.
    for (const QString &file : own.entryList({u"*.svg"_s}, QDir::Files))
        names.append(file.chopped(4));
    names.removeDuplicates();
    names.sort();
    return names;
}

QPixmap pixmap(const QString &symbol, int size, const QColor &tint)
{
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    const QColor color = resolvedTint(tint);

    // Lists draw the same few icons in every row: each size and colour is made once. Emptied
    // when the application object goes, before the pixmaps' statics would outlive it.
    static QHash<QString, QPixmap> cache;
    static const bool cleared = [] {
        qAddPostRoutine([] { cache.clear(); });
        return true;
    }();
    Q_UNUSED(cleared);
    // The key holds the resolved colour, not the tint as passed: an invalid tint follows the
    // palette, and after a palette change it must miss the old entry. A key reads like
    // trash|16|ff000000|1.5.
    const QString key = symbol + u'|' + QString::number(size) + u'|'
        + QString::number(color.rgba(), 16) + u'|' + QString::number(dpr);
    if (const auto found = cache.constFind(key); found != cache.cend())
        return *found;
    // Sizes and colours are open-ended, so the cache is emptied outright once it holds more than
    // 1024 pixmaps; those in use elsewhere live on through implicit sharing.
    if (cache.size() > 1024)
        cache.clear();

    QPixmap pm;
    if (const QString own = ownIconPath(symbol); !own.isEmpty()) {
        pm = ownIcon(own, size, color, dpr);
    } else if (const QIcon icon = themeIcon(symbol); !icon.isNull()) {
        pm = tinted(icon.pixmap(QSize(size, size), dpr), color);
    } else {
        pm = placeholder(size, color, dpr);
    }
    cache.insert(key, pm);
    return pm;
}

void paint(QPainter &painter, const QString &symbol, const QRectF &box, const QColor &tint)
{
    // Rounded up to whole pixels: a box of 12.4 by 20 gives 13, so the square may reach past the
    // box by less than a pixel. An empty box draws nothing.
    const int side = int(std::ceil(std::min(box.width(), box.height())));
    if (side <= 0)
        return;
    const QPixmap pm = pixmap(symbol, side, tint);
    const QPointF origin = box.center() - QPointF(side / 2.0, side / 2.0);
    // The source rect counts device pixels and the target logical ones, so a 26-pixel pixmap made
    // at a ratio of 2 lands on a side of 13.
    painter.drawPixmap(QRectF(origin, QSizeF(side, side)), pm, QRectF(pm.rect()));
}

qreal sideFor(qreal pointSize)
{
    // 12 * 1.15 = 13.8, rounded to 14.
    return std::round(pointSize * 1.15);
}

QIcon symbol(const QString &symbolName, const QColor &tint)
{
    QIcon out;
    for (int size : {12, 16, 20, 24, 32})
        out.addPixmap(pixmap(symbolName, size, tint));
    return out;
}

} // namespace Icons
