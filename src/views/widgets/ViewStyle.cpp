/*
 * Derives fonts, colours and small widgets from a base font and a palette, and keeps
 * palette-derived looks current when the palette changes. Colours and sheets given as functions
 * are stored in a follower object that is a child of the styled widget. The follower reads its
 * colours again when the widget's palette or parent changes. Once set, sheets are made again only
 * after an application palette change, when one watcher on the application sweeps over the
 * widgets, sheets first and colours second.
 */
#include "views/widgets/ViewStyle.h"

#include "core/FontLigatures.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <cmath>
#include <map>

using namespace Qt::StringLiterals;

namespace ViewStyle {

QFont font(const QFont &base, TextStyle style, std::optional<QFont::Weight> weight)
{
    struct Metrics {
        double points;
        QFont::Weight weight;
    };
    const Metrics metrics = [style]() -> Metrics {
        switch (style) {
        case TextStyle::title:
            return {22, QFont::Normal};
        case TextStyle::title2:
            return {17, QFont::Normal};
        case TextStyle::title3:
            return {15, QFont::Normal};
        case TextStyle::headline:
            return {13, QFont::DemiBold};
        case TextStyle::body:
            return {13, QFont::Normal};
        case TextStyle::callout:
            return {12, QFont::Normal};
        case TextStyle::caption:
            return {10, QFont::Normal};
        case TextStyle::caption2:
            return {9.5, QFont::Normal};
        }
        return {13, QFont::Normal};
    }();
    QFont scaled = base;
    // A font sized in pixels reports a point size of -1, so 10 stands in for it. With a 10-point
    // base, title becomes 10 * 22 / 13, about 16.9, while caption2 would be about 7.3 and is
    // raised to 7.5.
    const double basePoints = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    scaled.setPointSizeF(std::max(7.5, basePoints * metrics.points / 13.0));
    scaled.setWeight(weight.value_or(metrics.weight));
    return scaled;
}

QFont emojiFont(const QFont &font)
{
    // Looked up once per process, so a font installed later is not noticed. An empty result means
    // none of the three was found, and the caller's font is then returned unchanged.
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const QString &candidate : {u"Noto Color Emoji"_s, u"Twemoji"_s, u"JoyPixels"_s}) {
            if (installed.contains(candidate))
                return candidate;
        }
        return QString();
    }();
    if (family.isEmpty())
        return font;
    QFont out = font;
    out.setFamilies({family, font.family()});
    return out;
}

bool isMonospaced(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(u'M');
    if (width <= 0)
        return false;
    // Compares '!' to '~' with 'M'; the space is not measured. The tolerance of 0.01 absorbs
    // rounding in fractional advances.
    for (char16_t c = u'!'; c <= u'~'; ++c) {
        if (std::abs(metrics.horizontalAdvance(QChar(c)) - width) > 0.01)
            return false;
    }
    return true;
}

QFont monospaceFont(const QFont &preferred)
{
    // Code reads letter by letter: a family made for code may join "->" or "ff" into one sign.
    if (isMonospaced(preferred))
        return withoutLigatures(preferred);
    for (const QString &family : {u"DejaVu Sans Mono"_s, u"Noto Sans Mono"_s, u"Liberation Mono"_s,
             u"Noto Mono"_s, u"monospace"_s}) {
        QFont candidate(family);
        candidate.setStyleHint(QFont::Monospace);
        candidate.setFixedPitch(true);
        // Measured even though the family was asked for by name: Qt silently substitutes another
        // font for a family that is not installed, and that one may be proportional. If no
        // candidate passes, the preferred font is used after all.
        if (isMonospaced(candidate))
            return withoutLigatures(candidate);
    }
    return withoutLigatures(preferred);
}

QFont monospaceFont()
{
    // Measuring up to 94 glyphs for each family is done on the first call only; later calls copy
    // the stored font.
    static const QFont chosen = monospaceFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return chosen;
}

int symbolSize(const QFont &font)
{
    return int(std::lround(QFontMetricsF(font).height() * 0.85));
}

QColor faded(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor secondary(const QPalette &palette)
{
    return faded(palette.color(QPalette::WindowText), 0.6);
}

QColor tertiary(const QPalette &palette)
{
    return faded(palette.color(QPalette::WindowText), 0.35);
}

QColor quaternary(const QPalette &palette)
{
    return faded(palette.color(QPalette::WindowText), 0.14);
}

namespace {

bool isDark(const QPalette &palette)
{
    // HSL lightness runs from 0 to 1: a window of #202020 gives about 0.13 and counts as dark,
    // while exactly 0.5 counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace

QColor red(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
}

QColor pink(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xFF, 0x37, 0x5F) : QColor(0xFF, 0x2D, 0x55);
}

QColor orange(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00);
}

QColor green(const QPalette &palette)
{
    return isDark(palette) ? QColor(0x32, 0xD7, 0x4B) : QColor(0x28, 0xCD, 0x41);
}

QColor ultraThinMaterial(const QPalette &palette)
{
    return isDark(palette) ? QColor(0x2C, 0x2C, 0x31, 150) : QColor(0xFF, 0xFF, 0xFF, 150);
}

void fillUnsplit(QPainter &painter, const QRect &rect, const QColor &color)
{
    // QRect's bottom() is the last line inside the rectangle, hence the + 1. A height of 150 from
    // y = 0 gives bands of 64, 64 and 22 lines; an empty rectangle has bottom() above top() and
    // draws nothing.
    for (int y = rect.top(); y <= rect.bottom(); y += kUnsplitLines)
        painter.fillRect(
            QRect(rect.left(), y, rect.width(), std::min(kUnsplitLines, rect.bottom() + 1 - y)),
            color);
}

QPen hairline(const QColor &color)
{
    QPen pen(color, 1);
    pen.setCosmetic(true);
    return pen;
}

void paintShadow(QPainter &painter, const QRectF &rect, double radius, const QColor &color,
    double blur, QPointF offset)
{
    if (color.alpha() == 0 || blur <= 0)
        return;
    // Layers growing outwards; where n of them overlap the shadow is n times one layer, so the
    // opacity falls off linearly from half the colour's at the edge to nothing at `blur`.
    const int layers = std::max(2, int(std::ceil(blur)));
    QColor layer = color;
    layer.setAlphaF(float(color.alphaF() * 0.5 / layers));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(layer);
    const QRectF moved = rect.translated(offset);
    for (int i = 1; i <= layers; ++i) {
        // The radius grows by the same amount as the sides, which keeps the corners of all layers
        // concentric.
        const double grow = blur * i / layers;
        painter.drawRoundedRect(
            moved.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    painter.restore();
}

QString cssColor(const QColor &color)
{
    // Converted first because the colour may be held in another model such as HSV. The alpha is
    // written with three decimals and, as %4 carries no L flag, with a point in every locale.
    const QColor rgb = color.toRgb();
    return u"rgba(%1, %2, %3, %4)"_s.arg(rgb.red())
        .arg(rgb.green())
        .arg(rgb.blue())
        .arg(rgb.alphaF(), 0, 'f', 3);
}

namespace {

// Reads the palette from above the widget, not its own, which may already hold colours set here:
// fading those again would take 0.6 to 0.36 at the next change. A window takes the application's
// palette even when it has a parent.
QPalette inheritedPalette(const QWidget *widget)
{
    const QWidget *parent = widget->isWindow() ? nullptr : widget->parentWidget();
    return parent ? parent->palette() : QApplication::palette(widget);
}

//! What a widget takes from the palette it inherits, given again when that palette changes.
class PaletteFollower : public QObject {
public:
    // Keeps to one follower per widget, so that repeated calls update the same stored colours and
    // sheet. The new follower is a child of the widget and is deleted with it.
    static PaletteFollower *of(QWidget *widget)
    {
        PaletteFollower *follower = existing(widget);
        return follower ? follower : new PaletteFollower(widget);
    }
    static PaletteFollower *existing(QWidget *widget)
    {
        for (QObject *child : widget->children()) {
            // dynamic_cast, since the class has no Q_OBJECT macro for qobject_cast to rely on.
            if (auto *follower = dynamic_cast<PaletteFollower *>(child))
                return follower;
        }
        return nullptr;
    }

    // Only stores the function; nothing shows until applyColors runs.
    void setColor(QPalette::ColorRole role, PaletteColor color)
    {
        m_colors[role] = std::move(color);
    }
    void setSheet(PaletteSheet sheet) { m_sheet = std::move(sheet); }

    void applySheet()
    {
        if (m_sheet)
            m_widget->setStyleSheet(m_sheet(inheritedPalette(m_widget)));
        else if (!m_widget->styleSheet().isEmpty())
            m_widget->setStyleSheet(m_widget->styleSheet());
    }

    void applyColors()
    {
        if (m_colors.empty())
            return;
        const QPalette source = inheritedPalette(m_widget);
        // Starts from the widget's own palette so that roles without a stored colour keep their
        // values. The stored ones get the same colour in all three groups, so disabling the widget
        // does not grey them.
        QPalette own = m_widget->palette();
        bool changed = false;
        for (const auto &[role, color] : m_colors) {
            const QColor wanted = color(source);
            for (QPalette::ColorGroup group :
                {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                if (own.color(group, role) != wanted) {
                    own.setColor(group, role, wanted);
                    changed = true;
                }
            }
        }
        // Setting the colours is itself a palette change: this stops once they hold.
        if (changed)
            m_widget->setPalette(own);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // ParentChange matters for widgets built without a parent: they first read the
        // application's palette and must read again once a layout or container adopts them.
        // Returning false lets the widget handle the event itself.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
            applyColors();
        return false;
    }

private:
    explicit PaletteFollower(QWidget *widget)
        : QObject(widget)
        , m_widget(widget)
    {
        widget->installEventFilter(this);
    }

    QWidget *m_widget;
    PaletteSheet m_sheet;
    std::map<QPalette::ColorRole, PaletteColor> m_colors;
};

//! Sees the application's palette change and, once it has reached every widget, gives each
//! widget's style sheet and colours again.
class ApplicationPaletteWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Installed on the application object, the filter sees events for every object, hence the
        // test of the receiver. The pending flag folds several changes into one sweep.
        if (watched == QCoreApplication::instance()
            && event->type() == QEvent::ApplicationPaletteChange && !m_pending) {
            m_pending = true;
            // The windows are told by events posted too: after them, so that a colour read
            // from a parent is read from its new palette.
            QCoreApplication::postEvent(this, new QEvent(kSweep), Qt::LowEventPriority);
        }
        return false;
    }

    bool event(QEvent *event) override
    {
        if (event->type() != kSweep)
            return QObject::event(event);
        // Cleared before the sweep, so a palette change arriving during it can still queue
        // another.
        m_pending = false;
        sweep();
        return true;
    }

private:
    static constexpr QEvent::Type kSweep = QEvent::Type(QEvent::User + 0x7a1);

    static void sweep()
    {
        // Every sheet first: applying one gives the widgets under it their palette of before
        // the sheet, without the colours given over it.
        const QWidgetList widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets) {
            if (PaletteFollower *follower = PaletteFollower::existing(widget))
                follower->applySheet();
            else if (!widget->styleSheet().isEmpty())
                widget->setStyleSheet(widget->styleSheet());
        }
        // Runs over the same list once all sheets are in place, restoring the colours that the
        // first pass may have reset.
        for (QWidget *widget : widgets) {
            if (PaletteFollower *follower = PaletteFollower::existing(widget))
                follower->applyColors();
        }
    }

    bool m_pending = false;
};

} // namespace

void followApplicationPalette()
{
    // The watch belongs to the application and goes with it; the QPointer then turns null, so a
    // later application object gets its own watch. Repeated calls do nothing, and neither does a
    // call before the application exists.
    static QPointer<ApplicationPaletteWatch> watch;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || watch)
        return;
    watch = new ApplicationPaletteWatch(app);
    app->installEventFilter(watch);
}

void setColor(QWidget *widget, PaletteColor color, std::initializer_list<QPalette::ColorRole> roles)
{
    followApplicationPalette();
    PaletteFollower *follower = PaletteFollower::of(widget);
    // Each role stores its own copy of the function, so a later call can replace one role without
    // touching the others.
    for (QPalette::ColorRole role : roles)
        follower->setColor(role, color);
    follower->applyColors();
}

void setStyleSheet(QWidget *widget, PaletteSheet sheet)
{
    followApplicationPalette();
    PaletteFollower *follower = PaletteFollower::of(widget);
    follower->setSheet(std::move(sheet));
    follower->applySheet();
    // The sheet may have replaced colours given through setColor.
    follower->applyColors();
}

void setStyleSheet(QWidget *widget, const QString &sheet)
{
    followApplicationPalette();
    // Needs no follower: the sweep finds the text through the widget's own styleSheet() and sets
    // it again.
    widget->setStyleSheet(sheet);
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame is drawn in the foreground role. Naming a role instead of a fixed colour lets
    // the line follow the palette without a follower.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // The default QColor is invalid and leaves the label with its inherited text colour. A valid
    // one is written once and stays the same across palette changes.
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    return label;
}

QLabel *plainLabel(const QString &text, const QFont &font, PaletteColor color)
{
    QLabel *label = plainLabel(text, font);
    // The label has no parent yet, so this first reads the application's palette; the follower
    // reads again when the label is placed in a parent.
    setColor(label, std::move(color));
    return label;
}

QScrollArea *verticalScroll(QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the viewport's width, so hiding the horizontal bar cuts nothing off
    // as long as the content can shrink that far. setWidget hands ownership of the content to the
    // area.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}

QWidget *sheetButtons(QPushButton *leading, QPushButton *trailing)
{
    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(16, 12, 16, 12);
    row->addWidget(leading);
    row->addStretch(1);
    row->addWidget(trailing);
    return buttons;
}

void makeProminent(QPushButton *button, const QColor &accent)
{
    // The accent is baked into the text, so a new accent needs another call; a palette change only
    // applies the same colours again.
    setStyleSheet(button,
        u"QPushButton { background: %1; color: white; border: none;"
        " border-radius: 5px; padding: 5px 16px; }"
        "QPushButton:disabled { background: %2; }"_s.arg(
            cssColor(accent), cssColor(faded(accent, 0.35))));
}

} // namespace ViewStyle

RoundedPanel::RoundedPanel(Fill fill, double radius, QWidget *parent)
    : QWidget(parent)
    , m_fill(std::move(fill))
    , m_radius(radius)
{
}

void RoundedPanel::setFill(Fill fill)
{
    m_fill = std::move(fill);
    update();
}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Calls the stored function without testing it, so a panel must be given a non-empty fill
    // before it is painted.
    painter.setBrush(m_fill(palette()));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}
