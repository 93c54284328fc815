/*
 * Builds the Appearance pane from small self-painted controls and keeps them in step with the
 * theme manager. Control runs in a loop: a click on a swatch, segment, checkbox or colour well
 * writes to the manager, and the manager's change signals lead back to showTheme() or to a
 * repaint. The constructor has to add the sections before it calls loadCustomColors() and
 * showTheme(), because both use widgets that the sections create. The manager may be null or be
 * destroyed first; the pane then shows defaults and drops what the user chooses. The window icon
 * is the exception to the loop: its row is bound to a settings key instead.
 */
#include "views/settings/AppearanceSettingsView.h"

#include "core/ColorHex.h"
#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "theme/ThemeManager.h"
#include "views/settings/SettingsBinding.h"
#include "views/widgets/Icons.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QConicalGradient>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
// AccentSwatch uses the diameter and the spacing both in sizeHint() and in paintEvent(), so the
// label is drawn in just the room that the hint asked for.
constexpr int kSwatchDiameter = 34;
constexpr int kSwatchSpacing = 5;
constexpr int kGridColumns = 5;
constexpr int kPreviewHeight = 70;

// The gradient runs between the corners of `box` itself, so a shape shows the full change from one
// colour to the other whatever its size. Pass the box of the shape being filled, not that of the
// whole widget.
QLinearGradient accentGradient(const QRectF &box, const QColor &from, const QColor &to)
{
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    return gradient;
}

// One segment of a segmented control, drawn from the palette at every paint so it follows a
// change of scheme: the chosen one in the highlight colour.
class SegmentButton : public QAbstractButton {
public:
    SegmentButton(const QString &title, const QString &symbol, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(symbol)
    {
        // The title is kept as the button's own text, which sizeHint() and paintEvent() read back;
        // QAbstractButton itself paints nothing.
        setText(title);
        setAccessibleName(title);
        // Without this the button group could not keep one segment chosen, and isChecked() would
        // stay false in paintEvent().
        setCheckable(true);
        // Focus comes by keyboard only: a mouse click does not move it here.
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override
    {
        const int side = ViewStyle::symbolSize(font());
        // The 24 pixels cover the gap of 5 between symbol and title and leave 9.5 on either side.
        // With a symbol of 16, a title of 60 gives 100, while a title of 40 gives 80 and is raised
        // to 84.
        return {std::max(84, fontMetrics().horizontalAdvance(text()) + side + 24),
            fontMetrics().height() + 10};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = palette();
        // The half-pixel inset puts the middle of the stroke on the middle of the edge pixels, so
        // a thin outline is neither cut off nor smeared over two rows.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(ViewStyle::hairline(
            isChecked() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid)));
        painter.setBrush(
            isChecked() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Button));
        painter.drawRoundedRect(box, 4, 4);
        const QColor ink
            = isChecked() ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText);
        const int side = ViewStyle::symbolSize(font());
        const int textWidth = fontMetrics().horizontalAdvance(text());
        // Symbol, gap and title are centred as one group: at a width of 100 with a symbol of 16
        // and a title of 60, the symbol starts at 9.5 and the title at 30.5.
        const qreal left = (width() - side - 5 - textWidth) / 2.0;
        Icons::paint(painter, m_symbol, QRectF(left, (height() - side) / 2.0, side, side), ink);
        painter.setPen(ink);
        // The spare pixel of width leaves room for rounding, since drawText() clips to its
        // rectangle.
        painter.drawText(QRectF(left + side + 5, 0, textWidth + 1, height()),
            Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus()) {
            painter.setPen(QPen(pal.color(QPalette::Highlight), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
        }
    }

private:
    QString m_symbol;
};

// A segmented control: exclusive segments side by side, each a symbol and a title.
QWidget *segmented(
    QButtonGroup *group, const QList<std::pair<QString, QString>> &segments, const QString &name)
{
    auto *box = new QWidget;
    box->setObjectName(name);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    group->setExclusive(true);
    for (int i = 0; i < segments.size(); ++i) {
        auto *button = new SegmentButton(segments[i].first, segments[i].second, box);
        // The id is the position in `segments`. Callers turn it back into a case through
        // allCases(), so the segments have to be listed in that same order.
        group->addButton(button, i);
        row->addWidget(button);
    }
    return box;
}

// The preview: the window's backdrop in a rounded card with the accent on a few typical things.
class PreviewCard : public QWidget {
public:
    explicit PreviewCard(ThemeManager *theme)
        : m_theme(theme)
    {
        setObjectName(u"appearancePreview"_s);
        setFixedHeight(kPreviewHeight);
        m_action = new QPushButton(u"Action"_s, this);
        m_action->setObjectName(u"previewAction"_s);
        m_action->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
        // The signals below report later changes only, so the first styling is done by hand.
        follow();
        if (theme) {
            connect(theme, &ThemeManager::accentChanged, this, [this] { follow(); });
            // The backdrop does not touch the button, so a repaint is enough here; a new accent
            // has to restyle the button too and goes through follow().
            connect(theme, &ThemeManager::backgroundIDChanged, this, [this] { update(); });
        }
    }

    //! The opacity of the accent layer; none for the standard backdrop.
    std::optional<double> overlayOpacity() const
    {
        // A missing manager counts as aurora. Any id other than "standard" and "tinted" also ends
        // at 0.15 below, an unknown one included.
        const QString background = m_theme ? m_theme->backgroundID() : u"aurora"_s;
        if (background == u"standard"_s)
            return std::nullopt;
        return background == u"tinted"_s ? 0.07 : 0.15;
    }

protected:
    // The button is in no layout, so it has to be placed again whenever the card changes size.
    void resizeEvent(QResizeEvent *) override { placeButton(); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(card, 10, 10);
        // The window colour goes down first and opaque shapes follow; the accent layer above it is
        // only a thin tint.
        painter.fillPath(shape, palette().color(QPalette::Window));
        const QColor from = accent();
        const QColor to = accentSecondary();
        if (const std::optional<double> opacity = overlayOpacity()) {
            // Saving and restoring the painter confines the opacity to this one fill; otherwise
            // the border, the texts and the capsule would be faint as well.
            painter.save();
            painter.setOpacity(*opacity);
            painter.fillPath(shape, accentGradient(card, from, to));
            painter.restore();
        }
        painter.setPen(
            ViewStyle::hairline(ViewStyle::faded(palette().color(QPalette::WindowText), 0.12)));
        painter.drawPath(shape);

        const QRectF inner = card.adjusted(14, 14, -14, -14);
        // The sparkles symbol, filled with the accent gradient.
        const QFont title2 = ViewStyle::font(font(), ViewStyle::TextStyle::title2);
        const qreal side = Icons::sideFor(title2.pointSizeF()) * 1.3;
        const QRectF symbolBox(inner.left(), inner.center().y() - side / 2, side, side);
        // The image is sized in device pixels to stay sharp: a box of 30 by 30 on a screen with
        // ratio 2 gives 60 by 60. Setting the ratio on the image afterwards lets the code below go
        // on in logical coordinates.
        QImage mask(
            symbolBox.size().toSize() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        mask.setDevicePixelRatio(devicePixelRatioF());
        // A new QImage holds undefined pixels, and the composition below relies on the alpha being
        // zero outside the symbol.
        mask.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is drawn on the card.
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            Icons::paint(p, u"sparkles"_s, QRectF(QPointF(), symbolBox.size()), Qt::black);
            // SourceIn replaces the colour already there but scales the new one by the existing
            // alpha. The gradient therefore lands only on the symbol and keeps its smooth edges;
            // the black counts for its opacity alone.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(QRectF(QPointF(), symbolBox.size()),
                accentGradient(QRectF(QPointF(), symbolBox.size()), from, to));
        }
        painter.drawImage(symbolBox.topLeft(), mask);

        const qreal textLeft = symbolBox.right() + 12;
        const QFont headline = ViewStyle::font(font(), ViewStyle::TextStyle::headline);
        const QFont caption = ViewStyle::font(font(), ViewStyle::TextStyle::caption);
        const QFontMetricsF headMetrics(headline);
        const QFontMetricsF captionMetrics(caption);
        // Both lines and the gap of 3 are centred as one block: heights of 16 and 13 make 32, so
        // the headline starts 16 above the middle.
        const qreal block = headMetrics.height() + 3 + captionMetrics.height();
        const qreal top = inner.center().y() - block / 2;
        // The box is as wide as the word, so that the gradient runs its full course across the
        // letters and not across the card.
        const QRectF titleBox(
            textLeft, top, headMetrics.horizontalAdvance(u"Tavrine"_s), headMetrics.height());
        painter.setFont(headline);
        // Text is filled with the brush of the pen, which is how the gradient gets into the
        // letters.
        painter.setPen(QPen(QBrush(accentGradient(titleBox, from, to)), 1));
        painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, u"Tavrine"_s);
        painter.setFont(caption);
        painter.setPen(ViewStyle::secondary(palette()));
        painter.drawText(QRectF(textLeft, top + headMetrics.height() + 3, inner.width(),
                             captionMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            L10n::localized(u"11 providers \u00B7 every frontier model"_s));

        // The width of 60 and the right margin of 14 are repeated in placeButton(); change them
        // together or the button will no longer line up with the capsule.
        const QRectF capsule(inner.right() - 60, inner.center().y() - 4, 60, 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accentGradient(capsule, from, to));
        painter.drawRoundedRect(capsule, 4, 4);
    }

private:
    QColor accent() const
    {
        return m_theme ? m_theme->accent() : palette().color(QPalette::Highlight);
    }
    // Without a manager both ends are the same colour, so the gradients turn into a flat fill.
    QColor accentSecondary() const { return m_theme ? m_theme->accentSecondary() : accent(); }

    void follow()
    {
        // Restyling comes before placing because placeButton() reads the size hint, which may
        // depend on the style.
        ViewStyle::makeProminent(m_action, accent());
        placeButton();
        update();
    }

    void placeButton()
    {
        const QSize hint = m_action->sizeHint();
        // From the right: the card's margin of 14, the capsule of 60 and a gap of 12. On a card
        // 400 wide the button ends at 314, and with a hint 70 wide it starts at 244.
        const int right = width() - 14 - 60 - 12;
        m_action->setGeometry(
            right - hint.width(), (height() - hint.height()) / 2, hint.width(), hint.height());
    }

    // Cleared by Qt when the manager is destroyed, so each use checks it first.
    QPointer<ThemeManager> m_theme;
    QPushButton *m_action = nullptr;
};
} // namespace

AccentSwatch::AccentSwatch(AccentTheme theme, ThemeManager *themeManager, QWidget *parent)
    : QAbstractButton(parent)
    , m_theme(theme)
    , m_themeManager(themeManager)
{
    // The name is made from the raw value and not from the translated text, so it is the same in
    // every language.
    setObjectName(u"swatch_"_s + AccentThemes::rawValue(theme));
    setText(L10n::localized(
        theme == AccentTheme::custom ? u"Custom"_s : AccentThemes::displayName(theme)));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    // The click only asks for the palette. The checkmark moves when themeIDChanged comes back and
    // the swatches repaint.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_themeManager)
            m_themeManager->setThemeID(AccentThemes::rawValue(m_theme));
    });
    // Each swatch listens for itself, so the one losing the selection repaints as well as the one
    // gaining it.
    if (themeManager)
        connect(themeManager, &ThemeManager::themeIDChanged, this, [this] { update(); });
}

bool AccentSwatch::isSelectedTheme() const
{
    const QString id = m_themeManager ? m_themeManager->themeID() : QString();
    if (m_theme == AccentTheme::custom)
        return id == u"custom"_s;
    // An id that fromRawValue() does not accept counts as aurora, so the aurora swatch is marked
    // in that case.
    return AccentThemes::fromRawValue(id).value_or(AccentTheme::aurora) == m_theme;
}

QSize AccentSwatch::sizeHint() const
{
    const QFontMetrics caption(ViewStyle::font(font(), ViewStyle::TextStyle::caption2));
    // The wider of circle and label decides: a label of 50 gives 54, while one of 20 gives 24 and
    // the circle's 38 wins. A caption 12 high makes the height 34 + 5 + 12 = 51.
    return {std::max(kSwatchDiameter + 4, caption.horizontalAdvance(text()) + 4),
        kSwatchDiameter + kSwatchSpacing + caption.height()};
}

void AccentSwatch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isSelectedTheme();
    const QRectF circle((width() - kSwatchDiameter) / 2.0, 0, kSwatchDiameter, kSwatchDiameter);
    painter.setPen(Qt::NoPen);
    if (m_theme == AccentTheme::custom) {
        // The first and the last stop are the same red, so the wheel closes without a seam where
        // the angle starts over.
        QConicalGradient wheel(circle.center(), 0);
        const QList<QColor> stops = {QColor(255, 59, 48), QColor(255, 204, 0), QColor(52, 199, 89),
            QColor(50, 173, 230), QColor(0, 122, 255), QColor(175, 82, 222), QColor(255, 59, 48)};
        for (int i = 0; i < stops.size(); ++i)
            wheel.setColorAt(double(i) / (stops.size() - 1), stops[i]);
        painter.setBrush(wheel);
    } else {
        painter.setBrush(accentGradient(circle, colorFromHex(AccentThemes::primaryHex(m_theme)),
            colorFromHex(AccentThemes::secondaryHex(m_theme))));
    }
    painter.drawEllipse(circle);

    const QColor label = palette().color(QPalette::WindowText);
    // Three cases: a selected swatch gets the checkmark, the custom one gets the eyedropper while
    // it is not selected, and other palettes stay plain.
    if (selected || m_theme == AccentTheme::custom) {
        const QString symbol = selected ? u"checkmark"_s : u"eyedropper"_s;
        const qreal side = selected ? 13 : 11;
        const QRectF box(
            circle.center().x() - side / 2, circle.center().y() - side / 2, side, side);
        // The dark copy, one pixel lower, is painted first as a shadow, so the white symbol stands
        // out from the bright colours of the wheel.
        if (m_theme == AccentTheme::custom)
            Icons::paint(painter, symbol, box.translated(0, 1), QColor(0, 0, 0, 90));
        Icons::paint(painter, symbol, box, Qt::white);
    }
    if (selected) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ViewStyle::faded(label, 0.6), 2));
        // An inset of 1 with a pen of 2 keeps the ring wholly inside the circle.
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawEllipse(circle.adjusted(-2, -2, 2, 2));
    }
    painter.setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption2));
    painter.setPen(selected ? label : ViewStyle::secondary(palette()));
    // QRectF::bottom() is top plus height, without the off-by-one of QRect, so the label starts at
    // 34 + 5 = 39 and takes the rest of the height.
    painter.drawText(QRectF(0, circle.bottom() + kSwatchSpacing, width(),
                         height() - circle.bottom() - kSwatchSpacing),
        Qt::AlignHCenter | Qt::AlignTop, text());
}

ColorWell::ColorWell(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, &ColorWell::openDialog);
}

void ColorWell::setColor(const QColor &color)
{
    // No signal is sent, so colours loaded from the manager are not written straight back to it.
    m_color = color;
    update();
}

void ColorWell::pick(const QColor &color)
{
    // Listeners and the well itself get a fully opaque colour, whatever alpha came in.
    QColor opaque = color;
    opaque.setAlpha(255);
    // The colour is set before the signal goes out, so a slot that asks color() gets the new
    // value.
    setColor(opaque);
    Q_EMIT picked(opaque);
}

void ColorWell::openDialog()
{
    // At most one dialog per well. It deletes itself on closing, which clears the QPointer, so the
    // next press makes a new one from the current colour; while it is open, a press only brings it
    // forward.
    if (!m_dialog) {
        // The colour is passed at construction, before the connection below, so opening the dialog
        // does not count as a pick.
        m_dialog = new QColorDialog(m_color, window());
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
        m_dialog->setWindowTitle(accessibleName());
        // There is nothing to confirm or cancel, because picks are applied as they are made;
        // closing the dialog keeps the last one.
        m_dialog->setOption(QColorDialog::NoButtons);
        // Each colour the user moves to applies at once, as the rest of the pane does.
        connect(m_dialog, &QColorDialog::currentColorChanged, this, &ColorWell::pick);
    }
    // show() returns at once, so the preview can follow the colours while the dialog is open.
    m_dialog->show();
    m_dialog->raise();
}

void ColorWell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(
        ViewStyle::hairline(ViewStyle::faded(palette().color(QPalette::WindowText), 0.3)));
    painter.setBrush(palette().color(QPalette::Button));
    painter.drawRoundedRect(box, 5, 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    // The inset leaves a rim of the button colour, so the well can be made out even when its
    // colour matches the pane.
    painter.drawRoundedRect(box.adjusted(3, 3, -3, -3), 3, 3);
}

AppearanceSettingsView::AppearanceSettingsView(ThemeManager *themeManager, QWidget *parent)
    : SettingsForm(parent)
    , m_themeManager(themeManager)
{
    setObjectName(u"appearanceSettings"_s);
    addAccentSection();
    addAppearanceSection();
    addIconSection();
    addPreviewSection();
    if (themeManager) {
        // The list deduces a single type, so a signal with other parameters needs a connect of its
        // own. accentChanged is not needed here: the preview card listens to it directly.
        for (auto signal : {&ThemeManager::themeIDChanged, &ThemeManager::appearanceIDChanged,
                 &ThemeManager::backgroundIDChanged, &ThemeManager::tintedSidebarIconsChanged})
            connect(themeManager, signal, this, &AppearanceSettingsView::showTheme);
    }
    loadCustomColors();
    showTheme();
}

void AppearanceSettingsView::addAccentSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Accent Theme"_s));
    auto *grid = new QWidget;
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(12);
    int index = 0;
    for (AccentTheme theme : AccentThemes::allCases()) {
        // The custom swatch is left out here and added after the loop, so it comes last wherever
        // allCases() lists it.
        if (theme == AccentTheme::custom)
            continue;
        auto *swatch = new AccentSwatch(theme, m_themeManager, grid);
        m_swatches.append(swatch);
        // Cells fill row by row: index 7 goes to row 1, column 2. As `index` counts only the
        // swatches placed, the skipped one leaves no hole.
        layout->addWidget(swatch, index / kGridColumns, index % kGridColumns, Qt::AlignCenter);
        ++index;
    }
    auto *custom = new AccentSwatch(AccentTheme::custom, m_themeManager, grid);
    m_swatches.append(custom);
    layout->addWidget(custom, index / kGridColumns, index % kGridColumns, Qt::AlignCenter);
    // Equal stretch spreads the columns evenly over the width, however long the labels are.
    for (int c = 0; c < kGridColumns; ++c)
        layout->setColumnStretch(c, 1);
    section->addRow(grid);

    m_primary = new ColorWell;
    m_primary->setObjectName(u"customPrimary"_s);
    // Set before the rows are built below, which take their label from it; the colour dialog uses
    // it as its title too.
    m_primary->setAccessibleName(L10n::localized(u"Primary color"_s));
    m_secondary = new ColorWell;
    m_secondary->setObjectName(u"customSecondary"_s);
    m_secondary->setAccessibleName(L10n::localized(u"Gradient color"_s));
    // Only a colour the user picks is stored.
    connect(m_primary, &ColorWell::picked, this, [this](const QColor &color) {
        if (m_themeManager)
            m_themeManager->setCustomPrimaryHex(hexString(color));
    });
    connect(m_secondary, &ColorWell::picked, this, [this](const QColor &color) {
        if (m_themeManager)
            m_themeManager->setCustomSecondaryHex(hexString(color));
    });
    // Both wells share one container, so they form a single row that can be shown and hidden
    // together.
    m_customColors = new QWidget;
    auto *wells = new QVBoxLayout(m_customColors);
    wells->setContentsMargins(0, 0, 0, 0);
    for (ColorWell *well : {m_primary, m_secondary}) {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(well->accessibleName()));
        row->addStretch(1);
        row->addWidget(well);
        wells->addLayout(row);
    }
    // The row that addRow() returns is kept because showTheme() hides this row, not just the wells
    // in it.
    m_customColorsRow = section->addRow(m_customColors);
}

void AppearanceSettingsView::addAppearanceSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Appearance"_s));
    m_modes = new QButtonGroup(this);
    section->addRow(u"Mode"_s,
        segmented(m_modes,
            {{L10n::localized(u"System"_s), u"circle.lefthalf.filled"_s},
                {L10n::localized(u"Light"_s), u"sun.max.fill"_s},
                {L10n::localized(u"Dark"_s), u"moon.fill"_s}},
            u"appearanceMode"_s));
    // idClicked is sent for clicks and not for setChecked(), so showTheme() can move the selection
    // without writing to the manager.
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_themeManager)
            m_themeManager->setAppearanceID(
                AppearanceModes::rawValue(AppearanceModes::allCases().value(id)));
    });
    m_backgrounds = new QButtonGroup(this);
    // The order of the segments has to match BackgroundStyles::allCases(), as the click below
    // looks the case up by position.
    section->addRow(L10n::localized(u"Background"_s),
        segmented(m_backgrounds,
            {{u"Standard"_s, u"rectangle"_s}, {L10n::localized(u"Tinted"_s), u"rectangle.fill"_s},
                {L10n::localized(u"Aurora"_s), u"sparkles"_s}},
            u"backgroundStyle"_s));
    connect(m_backgrounds, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_themeManager)
            m_themeManager->setBackgroundID(
                BackgroundStyles::rawValue(BackgroundStyles::allCases().value(id)));
    });
    section->addCaption(L10n::localized(
        u"Aurora adds slow-drifting color blobs behind the content, tinted by your theme."_s));
    m_tintSidebar = new QCheckBox;
    m_tintSidebar->setObjectName(u"tintSidebar"_s);
    // Unlike idClicked, toggled is also sent when code changes the box, which is why showTheme()
    // blocks the signals around it.
    connect(m_tintSidebar, &QCheckBox::toggled, this, [this](bool on) {
        if (m_themeManager)
            m_themeManager->setTintedSidebarIcons(on);
    });
    section->addRow(L10n::localized(u"Tint sidebar icons with accent color"_s), m_tintSidebar);
}

void AppearanceSettingsView::addIconSection()
{
    SettingsSection *section = addSection(L10n::localized(u"App Icon"_s));
    // Each pair is a title and the value that goes with it. The two can differ, as "Graphite" and
    // "mono" do, so a title can be reworded without touching the value.
    SettingsRows::choice(section, L10n::localized(u"Window icon"_s), SettingsKeys::appIconVariant,
        {{u"Rizaro Ziza"_s, u"default"_s}, {L10n::localized(u"Sunset"_s), u"sunset"_s},
            {L10n::localized(u"Emerald"_s), u"emerald"_s}, {u"Graphite"_s, u"mono"_s}});
    section->addCaption(L10n::localized(u"Changes the window icon while the app is running."_s));
}

void AppearanceSettingsView::addPreviewSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Preview"_s));
    m_preview = new PreviewCard(m_themeManager);
    section->addRow(m_preview);
}

// Brings the controls in line with the manager. Values that are missing or not recognised fall
// back to system mode and the aurora backdrop. It leaves the colours of the wells alone;
// loadCustomColors() does those.
void AppearanceSettingsView::showTheme()
{
    const bool custom = m_themeManager && m_themeManager->themeID() == u"custom"_s;
    m_customColorsRow->setVisible(custom);
    const AppearanceMode mode
        = AppearanceModes::fromRawValue(m_themeManager ? m_themeManager->appearanceID() : QString())
              .value_or(AppearanceMode::system);
    // Checking one button of an exclusive group unchecks the others. Each case needs a segment at
    // its own position, since button() returns null for an id that is not in the group.
    m_modes->button(int(AppearanceModes::allCases().indexOf(mode)))->setChecked(true);
    const BackgroundStyle style = BackgroundStyles::fromRawValue(
        m_themeManager ? m_themeManager->backgroundID() : QString())
                                      .value_or(BackgroundStyle::aurora);
    m_backgrounds->button(int(BackgroundStyles::allCases().indexOf(style)))->setChecked(true);
    // Without the blocker, setChecked() would send toggled and the value just read would be
    // written back to the manager.
    const QSignalBlocker blocker(m_tintSidebar);
    m_tintSidebar->setChecked(!m_themeManager || m_themeManager->tintedSidebarIcons());
    m_preview->update();
}

void AppearanceSettingsView::loadCustomColors()
{
    if (!m_themeManager)
        return;
    m_primary->setColor(colorFromHex(m_themeManager->customPrimaryHex()));
    m_secondary->setColor(colorFromHex(m_themeManager->customSecondaryHex()));
}

void AppearanceSettingsView::showEvent(QShowEvent *event)
{
    // The wells follow no signal of the manager, so they are read again each time the pane
    // appears, in case the stored colours changed in the meantime.
    SettingsForm::showEvent(event);
    loadCustomColors();
}

AccentSwatch *AppearanceSettingsView::swatch(AccentTheme theme) const
{
    // Returns null when no swatch stands for `theme`, so callers have to check.
    for (AccentSwatch *s : m_swatches)
        if (s->theme() == theme)
            return s;
    return nullptr;
}

QAbstractButton *AppearanceSettingsView::modeButton(AppearanceMode mode) const
{
    // The position of the case in allCases() is the button's id, the same mapping that the click
    // handler uses in the other direction.
    return m_modes->button(int(AppearanceModes::allCases().indexOf(mode)));
}

QAbstractButton *AppearanceSettingsView::backgroundButton(BackgroundStyle style) const
{
    return m_backgrounds->button(int(BackgroundStyles::allCases().indexOf(style)));
}
