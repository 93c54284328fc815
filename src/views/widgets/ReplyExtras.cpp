/*
 * Draws the parts of a reply card beside its text: stacked pictures, a sideways-scrolling line of
 * source chips and a one-line footnote. Each widget hands its follow() to followRow(); follow()
 * compares the message with what the widget holds and, only on a difference, rebuilds its data and
 * asks for a new layout and paint. For pictures and chips the same stored or computed rects serve
 * painting, sizing and hit tests, so what is drawn and what reacts to the mouse agree. The row is
 * held by a guarded pointer that follow() tests before reading the message.
 */
#include "views/widgets/ReplyExtras.h"

#include "core/AtomicFile.h"
#include "core/FileNames.h"
#include "core/L10n.h"
#include "core/TextUtil.h"
#include "views/widgets/Icons.h"
#include "views/widgets/MessageRow.h"
#include "views/widgets/PictureStrip.h"
#include "views/widgets/ViewStyle.h"
#include "views/widgets/WindowDialogs.h"
#include "views/widgets/markdown/MarkdownBlocks.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>

using namespace Qt::StringLiterals;
using ViewStyle::TextStyle;

namespace {

QFont caption2(const QFont &base, std::optional<QFont::Weight> weight = {})
{
    return ViewStyle::font(base, TextStyle::caption2, weight);
}

// Follows the row's message: `follow` runs now and whenever the message is replaced.
void followRow(QWidget *view, MessageRow *row, const std::function<void()> &follow)
{
    // The view is the connection's context object, so the connection ends with the view and
    // `follow` cannot run on a destroyed one.
    QObject::connect(row, &MessageRow::messageChanged, view, follow);
    // The first run fills the view inside its own constructor, so members that `follow` reads must
    // be initialised before followRow() is called.
    follow();
}

} // namespace

// ---- Images ------------------------------------------------------------------------------------

GeneratedImages::GeneratedImages(MessageRow *row, std::function<void(const QString &path)> reveal)
    : m_row(row)
    , m_reveal(std::move(reveal))
{
    setObjectName(u"generatedImages"_s);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Lets a layout ask heightForWidth(), as the pictures' height depends on the width they get.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    followRow(this, row, [this] { follow(); });
}

// The width limit shrinks with the card while the height limit stays 440. A 1000 × 500 image at
// width 300 becomes 300 × 150; a 100 × 50 one at width 800 grows to 440 × 220. An empty size stays
// empty.
QSize GeneratedImages::fitted(QSize image, int width)
{
    if (image.isEmpty())
        return {};
    const int side = std::max(1, std::min(kMaxSide, width));
    // Integer scaling can round a side to nothing: 10000 × 1 at 440 gives a height of 0, which is
    // raised to 1 so the rect stays valid.
    return image.scaled(side, kMaxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

void GeneratedImages::follow()
{
    // Only the list of paths is compared, so a message replaced for another reason does not decode
    // its pictures again.
    if (!m_row || m_row->message().imagePaths == m_paths)
        return;
    m_paths = m_row->message().imagePaths;
    m_images.clear();
    const qreal dpr = devicePixelRatioF();
    // Pictures are fitted to the full 440 and not to the current width, so a resize needs no
    // decoding; paintEvent() scales the pixmap down instead.
    const auto fit = [](QSize size) { return fitted(size, kMaxSide); };
    for (const QString &path : std::as_const(m_paths)) {
        // An unreadable picture is left out of m_images but stays in m_paths, so indexes into the
        // two lists may differ. Rects and menus index m_images.
        if (auto picture = roundedPicture(path, fit, kRadius, dpr))
            m_images.append({path, picture->first, picture->second});
    }
    updateGeometry();
    update();
}

QStringList GeneratedImages::shownPaths() const
{
    QStringList paths;
    for (const Image &image : m_images)
        paths.append(image.path);
    return paths;
}

QList<QRect> GeneratedImages::imageRects(int width) const
{
    // Each centred in a frame as wide as the largest image may be.
    const int frame = std::max(1, std::min(kMaxSide, width));
    // Holds one rect per entry of m_images, in the same order; paintEvent() and contextMenuEvent()
    // rely on that. At width 800 the frame is 440, so a 500 × 1000 image is drawn 220 × 440 at x
    // 110, and the next one starts at y 446.
    QList<QRect> rects;
    int y = 0;
    for (const Image &image : m_images) {
        const QSize size = fitted(image.size, width);
        rects.append(QRect(QPoint((frame - size.width()) / 2, y), size));
        y += size.height() + kSpacing;
    }
    return rects;
}

int GeneratedImages::heightForWidth(int width) const
{
    const QList<QRect> rects = imageRects(width);
    // QRect::bottom() is the last row inside the rect, hence the 1. The spacing after the last
    // image is not counted: two images 220 high take 220 + 6 + 220 = 446.
    return rects.isEmpty() ? 0 : rects.last().bottom() + 1;
}

QSize GeneratedImages::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : kMaxSide;
    return {width, heightForWidth(width)};
}

void GeneratedImages::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QList<QRect> rects = imageRects(width());
    for (qsizetype i = 0; i < rects.size(); ++i) {
        if (rects[i].intersects(event->rect()))
            painter.drawPixmap(rects[i], m_images[i].pixmap);
    }
}

QMenu *GeneratedImages::menuFor(qsizetype index)
{
    if (index < 0 || index >= m_images.size())
        return nullptr;
    // The actions capture a copy of the path, because follow() may rebuild m_images while the menu
    // is open and the index would then mean another image.
    const QString path = m_images[index].path;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Copy reads the file again, so the clipboard gets the stored resolution without rounded
    // corners. If the file no longer loads, the clipboard keeps what it had.
    menu->addAction(L10n::localized(u"Copy"_s), this, [path] {
        const QImage image(path);
        if (!image.isNull())
            QGuiApplication::clipboard()->setImage(image);
    });
    menu->addAction(u"Save As…"_s, this, [this, path] { saveAs(path); });
    menu->addAction(u"Show in File Manager"_s, this, [this, path] {
        if (m_reveal)
            m_reveal(path);
    });
    return menu;
}

void GeneratedImages::contextMenuEvent(QContextMenuEvent *event)
{
    // A click in the gap between images or beside a narrow one hits no rect and opens no menu.
    const QList<QRect> rects = imageRects(width());
    for (qsizetype i = 0; i < rects.size(); ++i) {
        if (rects[i].contains(event->pos())) {
            if (QMenu *menu = menuFor(i))
                menu->popup(event->globalPos());
            return;
        }
    }
}

std::optional<QString> GeneratedImages::saveCopy(const QString &source, const QString &target)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return u"Could not read %1: %2"_s.arg(QFileInfo(source).fileName(), file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll() reports a failure only through error(), so without this test a partly read file
    // would be written out as a complete copy.
    if (file.error() != QFileDevice::NoError)
        return u"Could not read %1: %2"_s.arg(QFileInfo(source).fileName(), file.errorString());
    // The target is written only after the whole source is in memory, so a failed read leaves an
    // existing target untouched.
    const AtomicFile::Result written = AtomicFile::write(target, bytes, 0644);
    if (!written)
        return written.error->text;
    return std::nullopt;
}

namespace {

// One folder for all image widgets, kept until the program ends and empty until a first target is
// chosen.
QString &lastSaveFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QString GeneratedImages::saveFolder()
{
    const QString &last = lastSaveFolder();
    // The remembered folder may have been removed since the last save, so it is checked each time.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return WindowDialogs::standardFolder(QStandardPaths::PicturesLocation);
}

void GeneratedImages::saveAs(const QString &path)
{
    // Over the window, which stays: a search that finishes may switch the conversation and drop
    // this row while the dialog is open. The answer is handled with the path alone.
    QWidget *owner = window();
    QFileDialog *dialog = WindowDialogs::saveDialog(owner, u"imageSavePanel"_s, saveFolder());
    dialog->setWindowTitle(u"Save As…"_s);
    dialog->setNameFilter(u"PNG image (*.png)"_s);
    dialog->setDefaultSuffix(u"png"_s);
    dialog->selectFile(FileNames::stem(QFileInfo(path).completeBaseName(), u"image"_s) + u".png"_s);
    // The window is the context object and `this` is not captured, so the answer is still handled
    // after this widget is gone, and dropped if the window goes.
    connect(dialog, &QFileDialog::fileSelected, owner, [owner, path](const QString &target) {
        // Remembered before the copy is tried, so the next dialog starts here even when this save
        // fails.
        lastSaveFolder() = QFileInfo(target).absolutePath();
        // The dialog asked before replacing a file, so a file there is replaced.
        if (const std::optional<QString> error = saveCopy(path, target))
            WindowDialogs::warn(
                owner, u"imageSaveError"_s, u"The image could not be saved."_s, *error);
    });
    // open() returns at once; the result arrives later through fileSelected.
    dialog->open();
}

// ---- Sources -----------------------------------------------------------------------------------

namespace {

// From left to right a chip is inset 8, symbol 8, gap 4, text, inset 8. SourcesLine::follow()
// measures with these values and paintEvent() draws with them, so both must change together.
constexpr int kChipInsetX = 8;
constexpr int kChipInsetY = 4;
constexpr int kChipGap = 4;
constexpr int kLinkSymbol = 8;

} // namespace

SourcesLine::SourcesLine(MessageRow *row, std::function<QColor()> accent)
    : m_row(row)
    , m_accent(std::move(accent))
{
    setObjectName(u"sourcesLine"_s);
    // Without tracking, move events come only while a button is held, and the cursor would not
    // change on hover.
    setMouseTracking(true);
    followRow(this, row, [this] { follow(); });
}

std::optional<QString> SourcesLine::chipLabel(const QString &source)
{
    const QUrl url(source, QUrl::StrictMode);
    if (source.isEmpty() || !url.isValid())
        return std::nullopt;
    QString host = url.host();
    // A mailto address has no host, for example, so its whole text becomes the label.
    if (host.isEmpty())
        return source;
    return host.remove(u"www."_s);
}

void SourcesLine::open(const QString &source)
{
    // A chip may show a source that fails this test; clicking such a chip does nothing.
    if (MarkdownBlocks::isOpenableLink(source))
        QDesktopServices::openUrl(QUrl(source.trimmed(), QUrl::StrictMode));
}

void SourcesLine::follow()
{
    if (!m_row)
        return;
    const QFont title = caption2(font(), QFont::DemiBold);
    const QFont label = caption2(font());
    const QFontMetrics labelMetrics(label);
    const int height = labelMetrics.height() + 2 * kChipInsetY;
    // Chips start after the title, so their rects already leave room for it. A label 60 wide makes
    // a chip 8 + 8 + 4 + 60 + 8 = 88 wide, and the next one starts 94 further on.
    int x = QFontMetrics(title).horizontalAdvance(u"Sources"_s) + kSpacing;
    QList<Chip> chips;
    for (const QString &source : m_row->message().sources) {
        const std::optional<QString> text = chipLabel(source);
        if (!text)
            continue;
        const int width = kChipInsetX + kLinkSymbol + kChipGap
            + labelMetrics.horizontalAdvance(*text) + kChipInsetX;
        chips.append({source, *text, QRect(x, 0, width, height)});
        x += width + kSpacing;
    }
    // Labels and rects are compared too. When nothing differs, the reader's scroll position
    // survives the message being replaced.
    if (chips == m_chips)
        return;
    m_chips = chips;
    m_offset = 0;
    updateGeometry();
    m_layer.refresh();
}

QList<SourcesLine::Chip> SourcesLine::chips() const
{
    QList<Chip> shown = m_chips;
    for (Chip &chip : shown)
        chip.rect.translate(-m_offset, 0);
    return shown;
}

int SourcesLine::contentWidth() const
{
    // Chip rects are unscrolled and start after the title, so the last right edge is the width of
    // the whole line. Without chips it is 0, and the wheel finds nothing to scroll.
    return m_chips.isEmpty() ? 0 : m_chips.last().rect.right() + 1;
}

QSize SourcesLine::sizeHint() const
{
    const int height = QFontMetrics(caption2(font())).height() + 2 * kChipInsetY;
    return {contentWidth(), height};
}

std::optional<qsizetype> SourcesLine::chipAt(const QPoint &point) const
{
    // Shifts each stored rect by the scroll offset, as chips() does for painting, so `point` is in
    // widget coordinates.
    for (qsizetype i = 0; i < m_chips.size(); ++i)
        if (m_chips[i].rect.translated(-m_offset, 0).contains(point))
            return i;
    return std::nullopt;
}

bool SourcesLine::event(QEvent *event)
{
    // The tooltip depends on the chip under the mouse, so it is answered here instead of by the
    // widget's single tooltip text. Between chips an open tooltip is hidden.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (const auto at = chipAt(help->pos()))
            QToolTip::showText(help->globalPos(), m_chips[*at].source, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void SourcesLine::mouseMoveEvent(QMouseEvent *event)
{
    setCursor(chipAt(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void SourcesLine::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (const auto at = chipAt(event->position().toPoint()))
            open(m_chips[*at].source);
    }
    QWidget::mouseReleaseEvent(event);
}

void SourcesLine::wheelEvent(QWheelEvent *event)
{
    const int room = std::max(0, contentWidth() - width());
    if (room == 0) {
        // An ignored wheel event goes on to the parent, so a line that fits does not block
        // scrolling over it.
        event->ignore();
        return;
    }
    // Pixel deltas are used as they are. A usual wheel notch has an angle delta of 120 and moves
    // the line by 30.
    const QPoint delta
        = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
    // Sideways movement wins; otherwise a plain vertical wheel scrolls the line. With offset 10,
    // room 25 and step -30, the offset goes to 40 and is clamped to 25.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    const int offset = std::clamp(m_offset - step, 0, room);
    if (offset == m_offset) {
        // At either end the event is passed on, so the parent can take over the scrolling.
        event->ignore();
        return;
    }
    m_offset = offset;
    m_layer.refresh();
    event->accept();
}

void SourcesLine::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A wider line has less to scroll. Content of 500 at width 300 allows an offset of 200; at
    // width 400 it is cut to 100, so no empty space is left after the last chip.
    m_offset = std::clamp(m_offset, 0, std::max(0, contentWidth() - width()));
}

void SourcesLine::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    m_layer.paint(painter, event->rect(), [this](QPainter &p, const QRect &) {
        p.setRenderHint(QPainter::Antialiasing);
        // The accent is asked for while drawing and not stored, which is why refreshAccent() only
        // has to refresh the layer.
        const QColor accent = m_accent ? m_accent() : palette().color(QPalette::Highlight);
        const int height = this->height();
        p.setFont(caption2(font(), QFont::DemiBold));
        p.setPen(ViewStyle::tertiary(palette()));
        // The title is shifted by the offset as well, so it scrolls away together with the chips.
        p.drawText(
            QRect(-m_offset, 0, m_chips.isEmpty() ? width() : m_chips.first().rect.left(), height),
            Qt::AlignLeft | Qt::AlignVCenter, u"Sources"_s);
        p.setFont(caption2(font()));
        for (const Chip &chip : chips()) {
            // Half a pixel inwards puts the outline on pixel centres and keeps it inside the
            // chip's rect.
            const QRectF box = QRectF(chip.rect).adjusted(0.5, 0.5, -0.5, -0.5);
            const qreal radius = box.height() / 2;
            p.setBrush(ViewStyle::faded(accent, 0.10));
            p.setPen(ViewStyle::hairline(ViewStyle::faded(accent, 0.25)));
            p.drawRoundedRect(box, radius, radius);
            const int x = chip.rect.left() + kChipInsetX;
            Icons::paint(p, u"link"_s,
                QRectF(
                    x, chip.rect.center().y() - kLinkSymbol / 2.0 + 0.5, kLinkSymbol, kLinkSymbol),
                accent);
            p.setPen(accent);
            // The text rect reaches into the right inset: a chip 88 wide leaves 67 for a label of
            // 60, so rounding does not clip it.
            p.drawText(QRect(x + kLinkSymbol + kChipGap, chip.rect.top(),
                           chip.rect.right() - x - kLinkSymbol - kChipGap, chip.rect.height()),
                Qt::AlignLeft | Qt::AlignVCenter, chip.label);
        }
    });
}

// ---- Info bar ----------------------------------------------------------------------------------

InfoBar::InfoBar(MessageRow *row)
    : m_row(row)
{
    setObjectName(u"infoBar"_s);
    followRow(this, row, [this] { follow(); });
}

QString InfoBar::costText(double cost)
{
    // Small costs need the extra digits: 0.0123 shows as $0.012, while 0.00042 shows as $0.00042
    // instead of $0.000.
    return cost >= 0.01 ? TextUtil::cformat("$%.3f", cost) : TextUtil::cformat("$%.5f", cost);
}

QList<InfoBar::Item> InfoBar::items(const ClaudeChatMessage &message)
{
    QList<Item> items;
    if (!message.model.isEmpty())
        items.append({u"cpu"_s, message.model});
    // The token counts are added even when both are 0, so the list has at least one item.
    items.append({u"number"_s,
        L10n::localized(u"%1 in \u00B7 %2 out"_s)
            .arg(QString::number(message.inputTokens), QString::number(message.outputTokens))});
    if (message.cost > 0)
        items.append({u"dollarsign.circle"_s, costText(message.cost)});
    return items;
}

void InfoBar::follow()
{
    if (!m_row)
        return;
    QList<Item> items = InfoBar::items(m_row->message());
    if (items == m_items)
        return;
    m_items = std::move(items);
    // The cached size is keyed by font alone, so it must be dropped when the items change, and
    // before updateGeometry() makes the layout ask again.
    m_sizeHint.reset();
    updateGeometry();
    m_layer.refresh();
}

QSize InfoBar::sizeHint() const
{
    if (m_sizeHint && m_sizeHint->first == font())
        return m_sizeHint->second;
    const QFontMetrics metrics(caption2(font()));
    const int side = ViewStyle::symbolSize(caption2(font()));
    int width = 0;
    for (const Item &item : m_items)
        width += side + 3 + metrics.horizontalAdvance(item.text) + kSpacing;
    // The loop adds a spacing after each item, and the last one is taken off here. With a symbol
    // of 10 and texts of 50 and 30 the sum is 73 + 53 = 126, so the width is 116. Without items
    // the result would be negative and becomes 0.
    const QSize size(std::max(0, width - kSpacing), std::max(metrics.height(), side));
    m_sizeHint.emplace(font(), size);
    return size;
}

void InfoBar::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    m_layer.paint(painter, event->rect(), [this](QPainter &p, const QRect &) {
        p.setRenderHint(QPainter::Antialiasing);
        const QFont font = caption2(this->font());
        const QFontMetrics metrics(font);
        const int side = ViewStyle::symbolSize(font);
        const QColor ink = ViewStyle::tertiary(palette());
        p.setFont(font);
        p.setPen(ink);
        // Advances by the same steps as sizeHint(): symbol, 3, text, spacing. A change to one must
        // be made in the other, or the last item is clipped.
        int x = 0;
        for (const Item &item : m_items) {
            Icons::paint(p, item.symbol, QRectF(x, (height() - side) / 2.0, side, side), ink);
            x += side + 3;
            const int textWidth = metrics.horizontalAdvance(item.text);
            p.drawText(
                QRect(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, item.text);
            x += textWidth + kSpacing;
        }
    });
}
