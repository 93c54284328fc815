/*
 * Builds the grouped look of a settings pane. A form is a scroll area with one column of limited
 * width; sections are inserted into that column, and each section passes its rows to a card that
 * lays them out and paints the background and separators behind them. Widgets given to a section
 * without a parent get one when they enter a row's layout, and the row is what a caller hides.
 * Icons and secondary labels listen for palette changes to keep up with a light or dark scheme.
 */
#include "views/settings/SettingsForm.h"

#include "views/widgets/Icons.h"
#include "views/widgets/ViewStyle.h"

#include <QAbstractButton>

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
constexpr int kCardRadius = 8;
constexpr int kRowPadding = 10;
// Used for the text margins of a row and for the ends of the separators, so that both line up.
constexpr int kRowInset = 12;
constexpr int kFormMargin = 20;
constexpr int kSectionGap = 18;
constexpr int kMaxColumnWidth = 760;
} // namespace

namespace {
// An icon is tinted once, when it is made, so a new palette needs a new icon. The follower is a
// child of the button and lives as long as it does.
class IconFollower : public QObject {
public:
    IconFollower(QAbstractButton *button, QString symbol)
        : QObject(button)
        , m_symbol(std::move(symbol))
    {
        button->installEventFilter(this);
        apply(button);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange)
            apply(static_cast<QAbstractButton *>(watched));
        // The button still has to handle the palette change itself.
        return false;
    }

private:
    void apply(QAbstractButton *button)
    {
        button->setIcon(Icons::symbol(m_symbol, button->palette().color(QPalette::ButtonText)));
    }
    QString m_symbol;
};
} // namespace

// Meant to be called once per button: an earlier follower stays in place and would put its own
// symbol back at the next palette change.
void setFollowingIcon(QAbstractButton *button, const QString &symbol)
{
    new IconFollower(button, symbol);
}

SecondaryLabel::SecondaryLabel(const QString &text, ViewStyle::TextStyle style, QWidget *parent)
    : QLabel(parent)
    , m_style(style)
{
    // Keeps text with angle brackets from being read as markup.
    setTextFormat(Qt::PlainText);
    setText(text);
    ViewStyle::setColor(this, ViewStyle::secondary);
    followFont();
}

void SecondaryLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A label made without a parent starts from the application font; ParentChange lets it take up
    // its parent's font once a layout adopts it.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        followFont();
}

void SecondaryLabel::followFont()
{
    const QFont wanted
        = ViewStyle::font(parentWidget() ? parentWidget()->font() : QApplication::font(), m_style);
    if (font() != wanted)
        setFont(wanted);
}

// The card: rows are its direct children, in its layout, and it draws the separators itself so
// that showing or hiding a row never leaves a stray line.
class SettingsSection::Card : public QWidget {
public:
    explicit Card(QWidget *parent)
        : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

    // The cast relies on the constructor having installed a QVBoxLayout, which must not be
    // replaced.
    QVBoxLayout *rows() const { return static_cast<QVBoxLayout *>(layout()); }

    void addRow(QWidget *row, bool separated)
    {
        // Kept on the row itself, so paintEvent can look it up without a list that must match the
        // layout.
        row->setProperty("separated", separated);
        row->installEventFilter(this);
        rows()->addWidget(row);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The separators belong to the card, not to the rows, so the card must repaint when a row
        // comes or goes.
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            update();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = palette();
        // A window colour in the darker half of the range counts as a dark scheme. There the card
        // is a lighter shade of the window; otherwise it takes the base colour.
        const bool dark = pal.color(QPalette::Window).lightness() < 128;
        QColor fill = dark ? pal.color(QPalette::Window).lighter(125) : pal.color(QPalette::Base);
        painter.setPen(
            ViewStyle::hairline(ViewStyle::faded(pal.color(QPalette::WindowText), 0.12)));
        painter.setBrush(fill);
        // The half-pixel inset centres the thin outline on pixels and keeps it inside the widget.
        painter.drawRoundedRect(
            QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
        painter.setPen(ViewStyle::hairline(ViewStyle::faded(pal.color(QPalette::WindowText), 0.1)));
        // Tracks the first row not hidden, which gets no line above it. With rows A, B and C and A
        // hidden, B has no line and C has one.
        bool first = true;
        for (int i = 0; i < rows()->count(); ++i) {
            QWidget *row = rows()->itemAt(i)->widget();
            // `isHidden` asks whether the row itself was hidden, so the answer does not depend on
            // the window being on screen.
            if (!row || row->isHidden())
                continue;
            if (!first && row->property("separated").toBool()) {
                const qreal y = row->geometry().top() + 0.5;
                painter.drawLine(QPointF(kRowInset, y), QPointF(width() - kRowInset, y));
            }
            first = false;
        }
    }
};

SettingsSection::SettingsSection(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Without a title there is no header, and `header()` returns null.
    if (!title.isEmpty()) {
        m_header
            = ViewStyle::plainLabel(title, ViewStyle::font(font(), ViewStyle::TextStyle::headline));
        m_header->setContentsMargins(kRowInset / 2, 0, 0, 0);
        layout->addWidget(m_header);
    }
    m_card = new Card(this);
    layout->addWidget(m_card);
}

// "Find & Replace" is passed on as "Find && Replace" and shows a single "&". The overload that
// takes a label leaves its text as it is.
QWidget *SettingsSection::addRow(const QString &label, QWidget *control)
{
    // The label gets a buddy, which makes "&" a shortcut marker: keep it a character.
    auto *text = new QLabel(QString(label).replace(u'&', u"&&"_s));
    text->setTextFormat(Qt::PlainText);
    return addRow(text, control);
}

// Either argument may be null; the stretch keeps the remaining one at its own edge.
QWidget *SettingsSection::addRow(QLabel *labelWidget, QWidget *control)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(kRowInset, kRowPadding, kRowInset, kRowPadding);
    layout->setSpacing(12);
    if (labelWidget) {
        labelWidget->setBuddy(control);
        layout->addWidget(labelWidget);
    }
    layout->addStretch(1);
    if (control)
        layout->addWidget(control, 0, Qt::AlignVCenter);
    m_card->addRow(row, true);
    return row;
}

QWidget *SettingsSection::addRow(QWidget *content)
{
    auto *row = new QWidget;
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(kRowInset, kRowPadding, kRowInset, kRowPadding);
    layout->addWidget(content);
    m_card->addRow(row, true);
    return row;
}

QLabel *SettingsSection::addCaption(const QString &text)
{
    auto *label = new SecondaryLabel(text, ViewStyle::TextStyle::caption);
    label->setWordWrap(true);
    // Under a row it belongs to that row; first in the card it needs its own top margin.
    const bool first = m_card->rows()->count() == 0;
    // The margin is settled when the caption is added and counts hidden rows too. A caption is a
    // widget of its own in the card, so hiding the row above does not hide it.
    label->setContentsMargins(kRowInset, first ? kRowPadding : 0, kRowInset, kRowPadding);
    m_card->addRow(label, false);
    return label;
}

QLabel *SettingsSection::addValueRow(const QString &label, const QString &value)
{
    auto *valueLabel = new SecondaryLabel(value, ViewStyle::TextStyle::body);
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addRow(label, valueLabel);
    return valueLabel;
}

SettingsForm::SettingsForm(QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    auto *outer = new QHBoxLayout(page);
    outer->setContentsMargins(kFormMargin, kFormMargin, kFormMargin, kFormMargin);
    m_column = new QWidget(page);
    m_column->setMaximumWidth(kMaxColumnWidth);
    outer->addWidget(m_column);
    m_layout = new QVBoxLayout(m_column);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(kSectionGap);
    // This stretch must stay the last item: it takes up the spare height, and new sections are
    // inserted just before it.
    m_layout->addStretch(1);
    // The page gets its layout before this call, as QScrollArea requires; a layout added later
    // could leave the page invisible.
    setWidget(page);
    viewport()->setAutoFillBackground(false);
}

SettingsSection *SettingsForm::addSection(const QString &title)
{
    auto *section = new SettingsSection(title, m_column);
    // With only the stretch present the count is 1 and the section goes in at 0; the next goes in
    // at 1, below it.
    m_layout->insertWidget(m_layout->count() - 1, section);
    return section;
}

void SettingsForm::addWidget(QWidget *widget)
{
    m_layout->insertWidget(m_layout->count() - 1, widget);
}
