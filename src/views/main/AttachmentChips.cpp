/*
 * Shows pending images, documents and files being read as a horizontal row of chips, kept in step
 * with the view state by throwing the whole row away and building it anew. The constructor
 * connects the state's change signals and the accent's to `rebuild`; a palette change leads there
 * too. Remove buttons never touch the chips themselves: they write a shortened list to the state
 * or emit a signal, and the state's next change redraws the row. All of this relies on the order
 * images, documents, imports, which gives a chip its index.
 */
#include "views/main/AttachmentChips.h"

#include "core/L10n.h"
#include "theme/ThemeManager.h"
#include "views/composer/Composer.h"
#include "views/state/ChatViewState.h"
#include "views/widgets/Icons.h"
#include "views/widgets/ViewStyle.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

//! A capsule of the accent colour at 12 % holding one chip's row.
class Chip : public QWidget {
public:
    // Installs the layout that `row()` later casts to, so it must remain a `QHBoxLayout`. The
    // fixed size policy keeps a chip at the size of its contents when the strip is wider.
    Chip(QColor accent, int verticalPadding, QWidget *parent)
        : QWidget(parent)
        , m_accent(accent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(9, verticalPadding, 9, verticalPadding);
        row->setSpacing(5);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QHBoxLayout *row() const { return static_cast<QHBoxLayout *>(layout()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ViewStyle::faded(m_accent, 0.12));
        // Pulled in by half a pixel so that the smoothed edge is not cut off at the widget's
        // border. A chip 30 high gets a shape 29 high and a radius of 14.5, which makes full half
        // circles at the ends.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }

private:
    // Fixed at construction; a new accent reaches the strip through new chips.
    QColor m_accent;
};

//! The stored image scaled to fill the square and clipped to rounded corners; nothing when the
//! file is gone or unreadable.
QPixmap thumbnail(const QString &path, int size, qreal dpr)
{
    QImageReader reader(path);
    // Applies the orientation stored in the file, so that a photo taken sideways stands upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    // Everything up to the end of painting counts device pixels: a size of 22 at a ratio of 1.5
    // gives 33.
    const int pixels = qRound(size * dpr);
    const QImage filled
        = image.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap out(pixels, pixels);
    // A new pixmap has undefined contents, which would show in the corners outside the clip.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, pixels, pixels), 4 * dpr, 4 * dpr);
    p.setClipPath(clip);
    // The part that overhangs is cut equally at both ends. A 400 × 200 image in a square of 44
    // becomes 88 × 44 and is drawn at x = -22.
    p.drawImage(QPointF((pixels - filled.width()) / 2.0, (pixels - filled.height()) / 2.0), filled);
    p.end();
    // Set last: with the ratio in place earlier, the painter would take the coordinates above as
    // logical pixels and scale them again.
    out.setDevicePixelRatio(dpr);
    return out;
}

QLabel *symbolLabel(const QString &symbol, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(symbol, size));
    return label;
}

// The caption font is derived from the parent's font, so `parent` must not be null; it also
// becomes the label's owner.
QLabel *nameLabel(const QString &text, QWidget *parent, const QColor &color = {})
{
    QLabel *label = ViewStyle::plainLabel(
        text, ViewStyle::font(parent->font(), ViewStyle::TextStyle::caption), color);
    label->setParent(parent);
    return label;
}

} // namespace

// `theme` may be null, in which case the chips take the palette's highlight colour. `m_layout` is
// created on `m_row`, so the two members have to stay declared in that order.
AttachmentChips::AttachmentChips(ChatViewState *state, ThemeManager *theme, QWidget *parent)
    : QScrollArea(parent)
    , m_state(state)
    , m_theme(theme)
    , m_row(new QWidget(this))
    , m_layout(new QHBoxLayout(m_row))
{
    setObjectName(u"attachmentChips"_s);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    // The side margins here hold until the first resize, which replaces them with the composer's
    // inset.
    m_layout->setContentsMargins(22, 4, 22, 4);
    m_layout->setSpacing(6);
    setWidget(m_row);
    // After setWidget, which fills the widget's background: the pane's backdrop shows through.
    m_row->setAutoFillBackground(false);

    connect(state, &ChatViewState::attachmentsChanged, this, &AttachmentChips::rebuild);
    connect(state, &ChatViewState::pendingImagesChanged, this, &AttachmentChips::rebuild);
    connect(state, &ChatViewState::importingChanged, this, &AttachmentChips::rebuild);
    if (theme)
        connect(theme, &ThemeManager::accentChanged, this, &AttachmentChips::rebuild);
    // The state may already hold attachments, for which no signal will come.
    rebuild();
}

void AttachmentChips::changeEvent(QEvent *event)
{
    QScrollArea::changeEvent(event);
    // The chips' names and symbols hold colours of the palette they were made in.
    if (event->type() == QEvent::PaletteChange)
        rebuild();
}

void AttachmentChips::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // The chips start where the composer's card starts, however wide the column.
    const int inset = Composer::cardInset(width());
    m_layout->setContentsMargins(inset, 4, inset, 4);
}

// The trailing stretch has no widget and is skipped. Chips waiting for deletion have already left
// the layout, so they are not listed either.
QList<QWidget *> AttachmentChips::chips() const
{
    QList<QWidget *> out;
    for (int i = 0; i < m_layout->count(); ++i)
        if (QWidget *w = m_layout->itemAt(i)->widget())
            out.append(w);
    return out;
}

// The index counts through all three groups: with two images and one document, 2 is the document.
// Out of range gives null.
QAbstractButton *AttachmentChips::removeButton(int index) const
{
    const QList<QWidget *> all = chips();
    if (index < 0 || index >= all.size())
        return nullptr;
    return all[index]->findChild<QAbstractButton *>();
}

// The height follows the chips, not the scroll area's own hint; with the fixed vertical policy
// this is what sets the strip's height.
QSize AttachmentChips::sizeHint() const
{
    return {QScrollArea::sizeHint().width(), m_row->sizeHint().height()};
}

QSize AttachmentChips::minimumSizeHint() const
{
    // No minimum width, so a long row of chips scrolls instead of forcing the column wider.
    return {0, m_row->sizeHint().height()};
}

void AttachmentChips::rebuild()
{
    // Chips go later: the button that asked for this rebuild is still in its click handler.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // A chip taken from the layout is still a child of `m_row` and would stay visible
            // until the event loop deletes it.
            w->hide();
            w->deleteLater();
        }
        // `takeAt` hands over the item, and deleting that does not delete its widget.
        delete item;
    }
    if (!m_state) {
        hide();
        return;
    }
    const QStringList images = m_state->pendingImages();
    const QList<AttachmentService::Attachment> documents = m_state->attachments();
    const QStringList importing = m_state->importing();
    const QColor accent = m_theme ? m_theme->accent() : palette().color(QPalette::Highlight);
    const QColor secondary = ViewStyle::secondary(palette());

    // Adds the button at the end of the chip's row, so it has to be called after the chip's other
    // contents are in place.
    auto addRemoveButton = [&](Chip *chip, std::function<void()> remove) {
        auto *button = new QToolButton(chip);
        button->setAutoRaise(true);
        button->setCursor(Qt::ArrowCursor);
        button->setIcon(Icons::symbol(u"xmark.circle.fill"_s, secondary));
        button->setIconSize(QSize(12, 12));
        ViewStyle::setStyleSheet(
            button, u"QToolButton { border: none; padding: 0; background: transparent; }"_s);
        button->setToolTip(L10n::localized(u"Remove"_s));
        connect(button, &QToolButton::clicked, this, std::move(remove));
        chip->row()->addWidget(button);
    };

    for (int i = 0; i < images.size(); ++i) {
        auto *chip = new Chip(accent, 4, m_row);
        chip->setObjectName(u"imageChip"_s);
        // The file is read again at every rebuild, at the pixel ratio the strip has at that
        // moment.
        const QPixmap thumb = thumbnail(images[i], kThumbnailSize, devicePixelRatioF());
        if (!thumb.isNull()) {
            auto *label = new QLabel(chip);
            label->setObjectName(u"thumbnail"_s);
            label->setPixmap(thumb);
            label->setFixedSize(kThumbnailSize, kThumbnailSize);
            chip->row()->addWidget(label);
        } else {
            QLabel *missing = symbolLabel(u"photo.fill"_s, 12, chip);
            missing->setObjectName(u"missingImage"_s);
            chip->row()->addWidget(missing);
        }
        // Created empty because shortening the name needs the metrics of the label's own font. The
        // full name remains in the tooltip.
        QLabel *name = nameLabel(QString(), chip);
        const QString fileName = QFileInfo(images[i]).fileName();
        name->setText(name->fontMetrics().elidedText(fileName, Qt::ElideRight, kImageNameMaxWidth));
        name->setToolTip(fileName);
        name->setMaximumWidth(kImageNameMaxWidth);
        chip->row()->addWidget(name);
        addRemoveButton(chip, [this, i] {
            if (!m_state)
                return;
            // The list is read afresh at the click, not taken from the one this chip was built
            // from; the bounds check covers a list that has become shorter.
            QStringList list = m_state->pendingImages();
            if (i < list.size())
                list.removeAt(i);
            m_state->setPendingImages(list);
        });
        m_layout->addWidget(chip);
    }
    for (int i = 0; i < documents.size(); ++i) {
        auto *chip = new Chip(accent, 5, m_row);
        chip->setObjectName(u"documentChip"_s);
        chip->row()->addWidget(symbolLabel(u"doc.fill"_s, 12, chip));
        chip->row()->addWidget(nameLabel(documents[i].name, chip));
        addRemoveButton(chip, [this, i] {
            if (!m_state)
                return;
            QList<AttachmentService::Attachment> list = m_state->attachments();
            if (i < list.size())
                list.removeAt(i);
            m_state->setAttachments(list);
        });
        m_layout->addWidget(chip);
    }
    // A file still being read: its name, waiting; it joins the lists above once done.
    for (int i = 0; i < importing.size(); ++i) {
        // Here `i` counts within `importing` only: after two images and one document, the first
        // import is chip 3 in the strip but reports 0.
        auto *chip = new Chip(accent, 5, m_row);
        chip->setObjectName(u"importChip"_s);
        chip->setToolTip(u"Reading\u2026"_s);
        chip->row()->addWidget(symbolLabel(u"hourglass"_s, 12, chip));
        chip->row()->addWidget(nameLabel(importing[i], chip, secondary));
        // A file on a share that stalls must not hold every message back.
        addRemoveButton(chip, [this, i] { Q_EMIT importRemoved(i); });
        m_layout->addWidget(chip);
    }
    // Takes up the spare width, so the chips gather at the left.
    m_layout->addStretch();
    // Shown now rather than by the layout's deferred show, so that the height asked for below
    // counts them (chips added to a window already on screen were squeezed to the margins).
    for (QWidget *chip : chips())
        chip->show();
    setVisible(!images.isEmpty() || !documents.isEmpty() || !importing.isEmpty());
    // The size hints depend on the chips, so the surrounding layout has to be told to ask again.
    updateGeometry();
}
