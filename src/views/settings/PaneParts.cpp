/*
 * Builds the small widgets and layout helpers that settings panes are put together from. The free
 * functions return widgets that are wired but mostly without a parent, so the layout they are
 * added to takes them over. The two label classes keep their source, the whole text or a colour
 * function, apart from what is on screen and derive the display again on a resize or a palette
 * change. The tool row at the end combines these pieces with a permission picker, which its owner
 * has to fill.
 */
#include "views/settings/PaneParts.h"

#include "core/L10n.h"
#include "views/settings/PermissionPicker.h"
#include "views/settings/SettingsForm.h"
#include "views/widgets/SymbolButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;
using ViewStyle::TextStyle;

namespace PaneParts {

// Takes the header the section already made out of the section's layout and puts it back inside a
// new first row, after the symbol. The header stays the same label, so code holding
// `section->header()` still reaches it.
SettingsSection *addSection(SettingsForm *form, const QString &title, const QString &symbolName)
{
    SettingsSection *section = form->addSection(title);
    QLabel *header = section->header();
    auto *layout = static_cast<QVBoxLayout *>(section->layout());
    auto *row = new QWidget(section);
    auto *rowLayout = new QHBoxLayout(row);
    // The row takes over the header's margins before they are zeroed below; in the other order the
    // indent would be lost, and without the zeroing it would apply twice.
    rowLayout->setContentsMargins(header->contentsMargins());
    rowLayout->setSpacing(6);
    header->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(symbol(symbolName, header->font(),
        [](const QPalette &palette) { return palette.color(QPalette::WindowText); }));
    layout->removeWidget(header);
    rowLayout->addWidget(header);
    rowLayout->addStretch(1);
    layout->insertWidget(0, row);
    return section;
}

QLabel *addFooter(SettingsSection *section, const QString &text)
{
    auto *label = new SecondaryLabel(text, TextStyle::caption2, section);
    label->setWordWrap(true);
    label->setContentsMargins(6, 0, 6, 0);
    section->layout()->addWidget(label);
    return label;
}

QWidget *symbol(
    const QString &name, const QFont &font, std::function<QColor(const QPalette &)> color)
{
    return SymbolButton::decoration(name, ViewStyle::symbolSize(font), std::move(color));
}

QWidget *hbox(int spacing)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

QHBoxLayout *hlayout(QWidget *box)
{
    return static_cast<QHBoxLayout *>(box->layout());
}

void setTextColor(QWidget *widget, ViewStyle::PaletteColor color)
{
    // Both roles are set because labels draw with WindowText while text editors draw with Text.
    ViewStyle::setColor(widget, std::move(color), {QPalette::WindowText, QPalette::Text});
}

void discard(QWidget *widget)
{
    // Null is accepted because `discardAll` passes on what a layout item holds, and spacers and
    // nested layouts hold no widget.
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void discardAll(QLayout *layout)
{
    // `takeAt(0)` shifts the remaining items down, so the loop ends when the layout is empty. The
    // layout gives up ownership of a taken item, hence the delete; the widget itself goes through
    // `discard`.
    while (QLayoutItem *item = layout->takeAt(0)) {
        discard(item->widget());
        delete item;
    }
}

} // namespace PaneParts

ElidedLabel::ElidedLabel(
    const QString &text, ViewStyle::TextStyle style, Qt::TextElideMode mode, QWidget *parent)
    : SecondaryLabel(QString(), style, parent)
    , m_mode(mode)
{
    // Ignored makes the layout disregard the width hint, so a long text cannot widen the pane; the
    // label takes the width that is left and shortens its text to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_text = text;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, lineHeight()};
}

// Measured from the whole text, not the shortened one on screen; otherwise the hint would shrink
// with each shortening.
QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text), lineHeight()};
}

int ElidedLabel::lineHeight() const
{
    // Small sizes of the text font draw the underscore below their descent: leave it room.
    return fontMetrics().height() + 2;
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    SecondaryLabel::resizeEvent(event);
    elide();
}

// Works from `m_text` every time, so a label that grows again gets its lost words back. Line
// breaks become spaces first: "a\nb" is measured and shown as "a b". The lower bound of 0 covers
// margins wider than the label.
void ElidedLabel::elide()
{
    QString oneLine = m_text;
    oneLine.replace(u'\n', u' ');
    setText(fontMetrics().elidedText(oneLine, m_mode, qMax(0, contentsRect().width())));
}

SymbolLabel::SymbolLabel(
    const QString &symbol, const QString &text, const QFont &font, Color color, QWidget *parent)
    : QWidget(parent)
    , m_color(std::move(color))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The symbol asks `m_color` through `this` at paint time, so replacing the function later
    // reaches it without building it again.
    row->addWidget(PaneParts::symbol(
        symbol, font, [this](const QPalette &palette) { return m_color(palette); }));
    m_label = ViewStyle::plainLabel(text, font);
    row->addWidget(m_label);
    applyColor();
}

void SymbolLabel::setText(const QString &text)
{
    m_label->setText(text);
}

QString SymbolLabel::text() const
{
    return m_label->text();
}

// The text needs its palette set again, while the symbol just needs the repaint that `update` asks
// for.
void SymbolLabel::setColor(Color color)
{
    m_color = std::move(color);
    applyColor();
    update();
}

void SymbolLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new parent counts like a new palette, since `applyColor` reads the parent's palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyColor();
}

// Resolves the colour against the parent's palette, or the widget's own while it has no parent,
// and leaves early when the label has that colour already.
void SymbolLabel::applyColor()
{
    const QColor color = m_color(parentWidget() ? parentWidget()->palette() : palette());
    QPalette own = m_label->palette();
    if (own.color(QPalette::WindowText) == color)
        return;
    own.setColor(QPalette::WindowText, color);
    m_label->setPalette(own);
}

QWidget *PaneParts::capsule(
    QWidget *content, int h, int v, std::function<QColor(const QPalette &)> fill)
{
    // Half the full height gives round ends: content 14 high with `v` 2 makes (14 + 4) / 2 = 9.
    // The height is read once, here, so content must have its final font and text before it is
    // passed in.
    const int radius = (content->sizeHint().height() + 2 * v) / 2;
    auto *panel = new RoundedPanel(std::move(fill), radius);
    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(h, v, h, v);
    layout->addWidget(content);
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return panel;
}

namespace {

// The built-in tools' names and descriptions are ours to translate; an MCP server's are its own.
QString shownText(const ToolSpec &tool, const QString &text)
{
    return tool.isMCP ? text : L10n::localized(text);
}

} // namespace

ToolPermissionRow::ToolPermissionRow(
    const ToolSpec &tool, int pickerWidth, bool withIcon, QWidget *parent)
    : QWidget(parent)
    , m_toolID(tool.id)
{
    setObjectName(u"toolRow_"_s + tool.id);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (withIcon) {
        const QFont caption = ViewStyle::font(font(), TextStyle::caption);
        QWidget *icon
            = PaneParts::symbol(tool.isMCP ? u"server.rack"_s : u"wrench.and.screwdriver"_s,
                caption, [](const QPalette &palette) { return ViewStyle::secondary(palette); });
        // A box of fixed width keeps the tool names aligned from row to row, however wide the
        // symbol is.
        auto *box = new QWidget;
        box->setFixedWidth(16);
        auto *boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->addWidget(icon, 0, Qt::AlignCenter);
        row->addWidget(box);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *name = ViewStyle::plainLabel(
        shownText(tool, tool.displayName), ViewStyle::font(font(), TextStyle::callout));
    name->setObjectName(u"toolName"_s);
    texts->addWidget(name);
    auto *description
        = new ElidedLabel(shownText(tool, tool.description), TextStyle::caption2, Qt::ElideRight);
    description->setObjectName(u"toolDescription"_s);
    texts->addWidget(description);
    // The texts take the spare width, and the description shortens itself to fit, so the picker
    // keeps its full size at the right.
    row->addLayout(texts, 1);
    m_picker = new PermissionPicker(pickerWidth);
    row->addWidget(m_picker, 0, Qt::AlignVCenter);
}
