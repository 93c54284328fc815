/*
 * Builds a fixed-size dialog that lists, filters and changes the templates of a library. Edits go
 * to the library, whose `templatesChanged` signal leads back through `refresh()`, which rebuilds
 * the chips and refills the grid. Search text and category are kept in members and combined in
 * `filtered()`, whose result also picks between the grid and the empty state. The variables form
 * and the editor are child sheets that answer through callbacks. The library and theme manager may
 * be null or vanish, so methods check them before calling them. HeaderBadge and CategoryChip sit
 * outside the unnamed namespaces because the header declares them.
 */
#include "views/prompts/PromptBankView.h"

#include "core/L10n.h"
#include "core/TextUtil.h"
#include "models/PromptVariables.h"
#include "services/libraries/PromptLibrary.h"
#include "theme/ThemeManager.h"
#include "views/prompts/PromptEditor.h"
#include "views/prompts/PromptGrid.h"
#include "views/prompts/PromptVariablesFill.h"
#include "views/widgets/Icons.h"
#include "views/widgets/SheetFrame.h"
#include "views/widgets/SymbolButton.h"
#include "views/widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace Qt::StringLiterals;
using ViewStyle::TextStyle;

namespace {

// Runs corner to corner from the top left of `box`, so the same two colours stretch to fit the
// round badge and chips of any width.
QLinearGradient accentGradient(const QRectF &box, const QColor &accent, const QColor &secondary)
{
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, accent);
    gradient.setColorAt(1, secondary);
    return gradient;
}

} // namespace

//! The round badge of the header: the book symbol on the accent gradient.
class HeaderBadge : public QWidget {
public:
    explicit HeaderBadge(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(30, 30);
    }

    void setColors(const QColor &accent, const QColor &secondary)
    {
        m_accent = accent;
        m_secondary = secondary;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accentGradient(QRectF(rect()), m_accent, m_secondary));
        painter.drawEllipse(QRectF(rect()));
        // 13 points, bold: the book fills a little over half the circle.
        const int symbol
            = std::max(16, ViewStyle::symbolSize(ViewStyle::font(font(), TextStyle::title3)));
        const QRectF box((width() - symbol) / 2.0, (height() - symbol) / 2.0, symbol, symbol);
        painter.drawPixmap(
            box.toRect(), Icons::pixmap(u"text.book.closed.fill"_s, symbol, Qt::white));
    }

private:
    QColor m_accent;
    QColor m_secondary;
};

//! A category filter chip: a capsule filled with the accent gradient while selected (checked).
class CategoryChip : public QAbstractButton {
public:
    // `value` is what the chip filters by and `label` only what it shows. No value means every
    // category, so the "All" chip stays distinct from a category that is itself called "All".
    CategoryChip(std::optional<QString> value, const QString &label, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_value(std::move(value))
    {
        setObjectName(u"categoryChip"_s);
        setText(label);
        setFont(ViewStyle::font(font(), TextStyle::caption, QFont::Medium));
        setFocusPolicy(Qt::TabFocus);
        // The bank sets the checked state after every click.
        setCheckable(true);
    }

    const std::optional<QString> &value() const { return m_value; }
    void setColors(const QColor &accent, const QColor &secondary)
    {
        m_accent = accent;
        m_secondary = secondary;
        update();
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Leaves 11 pixels on either side of the text and 5 above and below. The strip's fixed
        // height in buildSearchAndFilter() uses the same font and the same 10, so change them
        // together or the chips no longer fit.
        return {metrics.horizontalAdvance(text()) + 22, metrics.height() + 10};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF box(rect());
        if (isChecked())
            painter.setBrush(accentGradient(box, m_accent, m_secondary));
        else
            painter.setBrush(ViewStyle::faded(ViewStyle::quaternary(palette()), 0.5));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        if (hasFocus()) {
            painter.setPen(QPen(m_accent, 1.5));
            painter.setBrush(Qt::NoBrush);
            // The outline is inset by half its 1.5 width, so the whole stroke lands inside the
            // widget instead of being cut at the edge.
            painter.drawRoundedRect(
                box.adjusted(0.75, 0.75, -0.75, -0.75), box.height() / 2, box.height() / 2);
        }
        painter.setPen(isChecked() ? QColor(Qt::white) : palette().color(QPalette::WindowText));
        painter.drawText(box, Qt::AlignCenter, text());
    }

private:
    std::optional<QString> m_value;
    QColor m_accent;
    QColor m_secondary;
};

namespace {

//! The strip of chips scrolls sideways; a plain mouse wheel scrolls it too.
class ChipStrip : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        const QPoint delta = event->angleDelta();
        // A sideways delta wins, and an upright one stands in when there is none. One ordinary
        // notch of 120 moves the strip 60 pixels; a positive delta lowers the value, so wheeling
        // up goes back towards the start, and the scroll bar clamps the result at both ends.
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
        event->accept();
    }
};

} // namespace

// `clock` is kept by address and must outlive the dialog, so don't pass a temporary. The three
// build methods come first because refresh() and applyAccent() use the widgets they create without
// checking them.
PromptBankView::PromptBankView(PromptLibrary *prompts, ThemeManager *themeManager,
    std::function<void(const QString &)> onInsert, std::function<void()> onClose, QWidget *parent,
    const Clock &clock)
    : QDialog(parent)
    , m_prompts(prompts)
    , m_themeManager(themeManager)
    , m_onInsert(std::move(onInsert))
    , m_onClose(std::move(onClose))
    , m_clock(&clock)
{
    setWindowTitle(L10n::localized(u"Prompt Library"_s));
    setFixedSize(kWidth, kHeight);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(buildSearchAndFilter());
    layout->addWidget(ViewStyle::divider());
    layout->addWidget(buildResults(), 1);

    if (m_prompts) {
        connect(m_prompts, &PromptLibrary::templatesChanged, this, &PromptBankView::refresh);
        connect(&m_prompts->saver(), &DataFileSaver::saved, this, &PromptBankView::showWriteResult);
    }
    if (m_themeManager)
        connect(m_themeManager, &ThemeManager::accentChanged, this, &PromptBankView::applyAccent);
    refresh();
    applyAccent();
}

PromptBankView::~PromptBankView() = default;

QWidget *PromptBankView::buildHeader()
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);

    m_badge = new HeaderBadge;
    row->addWidget(m_badge);
    auto *title = ViewStyle::plainLabel(L10n::localized(u"Prompt Library"_s),
        ViewStyle::font(font(), TextStyle::title3, QFont::Bold));
    title->setObjectName(u"title"_s);
    row->addWidget(title);
    m_count = ViewStyle::plainLabel(
        QString(), ViewStyle::font(font(), TextStyle::caption, QFont::DemiBold));
    m_count->setObjectName(u"countBadge"_s);
    m_count->setAlignment(Qt::AlignCenter);
    row->addWidget(m_count, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_newPrompt = new QPushButton(u"New Prompt"_s);
    m_newPrompt->setObjectName(u"newPromptButton"_s);
    // Push buttons in a QDialog are auto-default, so Enter in the search field would otherwise
    // click this one and open the editor.
    m_newPrompt->setAutoDefault(false);
    m_newPrompt->setIcon(Icons::symbol(u"plus"_s, Qt::white));
    connect(m_newPrompt, &QPushButton::clicked, this, [this] {
        PromptTemplate fresh;
        // This id is not in the library, which is how save() tells a new template from a stored
        // one; save() then gives it another id and date.
        fresh.id = QUuid::createUuid();
        fresh.createdAt = m_clock->timestamp();
        fresh.name = QString();
        fresh.content = QString();
        fresh.emoji = u"\u270D\uFE0F"_s;
        fresh.category = u"General"_s;
        startEditing(fresh);
    });
    row->addWidget(m_newPrompt);

    const int closeSize = ViewStyle::symbolSize(ViewStyle::font(font(), TextStyle::title3)) + 2;
    auto *close = new SymbolButton(u"xmark.circle.fill"_s, closeSize, ViewStyle::secondary);
    close->setObjectName(u"closeButton"_s);
    close->setFocusPolicy(Qt::TabFocus);
    connect(close, &QAbstractButton::clicked, this, &PromptBankView::reject);
    row->addWidget(close);
    return header;
}

QWidget *PromptBankView::buildSearchAndFilter()
{
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(14, 0, 14, 10);
    column->setSpacing(8);

    m_writeError = ViewStyle::plainLabel(QString(), ViewStyle::font(font(), TextStyle::caption));
    m_writeError->setObjectName(u"writeError"_s);
    m_writeError->setWordWrap(true);
    m_writeError->setForegroundRole(QPalette::BrightText);
    m_writeError->hide();
    column->addWidget(m_writeError);

    auto *search = new RoundedPanel(
        [](const QPalette &palette) {
            return ViewStyle::faded(ViewStyle::quaternary(palette), 0.5);
        },
        9);
    search->setObjectName(u"searchField"_s);
    auto *searchRow = new QHBoxLayout(search);
    searchRow->setContentsMargins(10, 7, 10, 7);
    searchRow->setSpacing(6);
    const QFont caption = ViewStyle::font(font(), TextStyle::caption);
    auto *glass = SymbolButton::decoration(
        u"magnifyingglass"_s, ViewStyle::symbolSize(caption), ViewStyle::secondary);
    searchRow->addWidget(glass);
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(u"searchEdit"_s);
    m_searchField->setFrame(false);
    m_searchField->setPlaceholderText(u"Search prompts\u2026"_s);
    QPalette transparent = m_searchField->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_searchField->setPalette(transparent);
    searchRow->addWidget(m_searchField, 1);
    m_clearSearch = new SymbolButton(
        u"xmark.circle.fill"_s, ViewStyle::symbolSize(caption), ViewStyle::secondary);
    m_clearSearch->setObjectName(u"clearSearchButton"_s);
    // Takes no focus, so a click clears the text and the cursor stays in the field.
    m_clearSearch->setFocusPolicy(Qt::NoFocus);
    m_clearSearch->hide();
    // Clearing emits `textChanged`, so the handler below hides the button and refills the grid;
    // nothing more is needed here.
    connect(m_clearSearch, &QAbstractButton::clicked, m_searchField, &QLineEdit::clear);
    searchRow->addWidget(m_clearSearch);
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_search = text;
        m_clearSearch->setVisible(!text.isEmpty());
        refreshGrid();
    });
    column->addWidget(search);

    auto *strip = new ChipStrip;
    strip->setObjectName(u"chipStrip"_s);
    strip->setFrameShape(QFrame::NoFrame);
    // The bars are hidden but still hold the range and position, which ChipStrip's wheel handling
    // moves.
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the inner widget grow as chips are added; otherwise it would keep the size it had when
    // it was set.
    strip->setWidgetResizable(true);
    auto *chips = new QWidget;
    m_chipRow = new QHBoxLayout(chips);
    m_chipRow->setContentsMargins(0, 0, 0, 0);
    m_chipRow->setSpacing(6);
    // Stays the last item and pushes the chips to the left; refreshChips() inserts in front of it.
    m_chipRow->addStretch(1);
    strip->setWidget(chips);
    strip->setFixedHeight(
        QFontMetrics(ViewStyle::font(font(), TextStyle::caption, QFont::Medium)).height() + 10);
    column->addWidget(strip);
    return block;
}

QWidget *PromptBankView::buildResults()
{
    // Page order matters: refreshGrid() selects page 0 for the empty state and page 1 for the
    // grid.
    m_results = new QStackedWidget;

    auto *empty = new QWidget;
    empty->setObjectName(u"emptyState"_s);
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(0, 60, 0, 0);
    emptyColumn->setSpacing(8);
    const int traySize = ViewStyle::symbolSize(ViewStyle::font(font(), TextStyle::title));
    auto *tray = SymbolButton::decoration(u"tray"_s, traySize, ViewStyle::tertiary);
    emptyColumn->addWidget(tray, 0, Qt::AlignHCenter);
    auto *noMatch = ViewStyle::plainLabel(
        u"No prompts match"_s, ViewStyle::font(font(), TextStyle::callout), ViewStyle::secondary);
    noMatch->setObjectName(u"emptyText"_s);
    emptyColumn->addWidget(noMatch, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    m_results->addWidget(empty);

    m_grid = new PromptGrid;
    connect(m_grid, &PromptGrid::activated, this, &PromptBankView::insert);
    connect(m_grid, &PromptGrid::contextMenuRequested, this, &PromptBankView::showContextMenu);
    QScrollArea *scroll = ViewStyle::verticalScroll(m_grid);
    scroll->setObjectName(u"gridScroll"_s);
    m_results->addWidget(scroll);
    return m_results;
}

QList<PromptTemplate> PromptBankView::filtered() const
{
    if (!m_prompts)
        return {};
    QList<PromptTemplate> shown;
    // Trimmed and lowered once for all templates: a tab, "Mail" and a space become "mail", which
    // finds "E-mail reply". A search of nothing but spaces ends up empty and hides nothing.
    const QString query = TextUtil::trimSpacesAndTabs(m_search).toLower();
    for (const PromptTemplate &tmpl : m_prompts->templates()) {
        if (m_selectedCategory && tmpl.category != *m_selectedCategory)
            continue;
        if (!query.isEmpty() && !tmpl.name.toLower().contains(query)
            && !tmpl.content.toLower().contains(query))
            continue;
        shown.append(tmpl);
    }
    return shown;
}

void PromptBankView::refresh()
{
    // Counts the whole library, not what the search and category leave over.
    m_count->setText(QString::number(m_prompts ? m_prompts->templates().size() : 0));
    refreshChips();
    refreshGrid();
}

void PromptBankView::refreshChips()
{
    // The strip is made anew; a chip's own click only changes the selection.
    for (CategoryChip *chip : std::as_const(m_chips)) {
        // Hidden at once because the deletion waits for the event loop, and until then the old
        // chip would still be drawn along with the new ones.
        m_chipRow->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    m_chips.clear();
    QList<std::pair<std::optional<QString>, QString>> entries {{std::nullopt, u"All"_s}};
    if (m_prompts) {
        for (const QString &category : m_prompts->categories())
            entries.append({category, category});
    }
    for (const auto &[value, label] : entries) {
        auto *chip = new CategoryChip(value, label);
        // The value is copied into the handler, since `entries` is gone by the time a chip is
        // clicked.
        connect(chip, &QAbstractButton::clicked, this,
            [this, value = value] { selectCategory(value); });
        // In front of the closing stretch: with only the stretch in the row the first chip goes to
        // index 0 and the next to index 1, which keeps the order of `entries`.
        m_chipRow->insertWidget(m_chipRow->count() - 1, chip);
        chip->show();
        m_chips.append(chip);
    }
    // The new chips start unchecked and without colours, so the standing choice and the accent are
    // applied again.
    selectCategory(m_selectedCategory);
    applyAccent();
}

void PromptBankView::selectCategory(const std::optional<QString> &category)
{
    // A click has already toggled the chip, so clicking the selected one unchecks it; comparing
    // every chip with the choice puts that right. Clicking a chosen category therefore doesn't
    // drop the filter, while "All" does.
    m_selectedCategory = category;
    // A category that lost its last template keeps filtering, with no chip shown as chosen.
    for (CategoryChip *chip : std::as_const(m_chips))
        chip->setChecked(chip->value() == m_selectedCategory);
    refreshGrid();
}

void PromptBankView::refreshGrid()
{
    const QList<PromptTemplate> shown = filtered();
    m_grid->setTemplates(shown);
    m_results->setCurrentIndex(shown.isEmpty() ? 0 : 1);
}

void PromptBankView::applyAccent()
{
    // Without a theme manager the palette's highlight serves for both colours, so the gradients
    // become flat.
    const QColor accent
        = m_themeManager ? m_themeManager->accent() : palette().color(QPalette::Highlight);
    const QColor secondary = m_themeManager ? m_themeManager->accentSecondary() : accent;
    m_badge->setColors(accent, secondary);
    m_count->setStyleSheet(u"QLabel { color: %1; background: %2; border-radius: 8px;"
                           " padding: 2px 7px; }"_s.arg(ViewStyle::cssColor(accent),
                               ViewStyle::cssColor(ViewStyle::faded(accent, 0.15))));
    ViewStyle::makeProminent(m_newPrompt, accent);
    for (CategoryChip *chip : std::as_const(m_chips))
        chip->setColors(accent, secondary);
    m_grid->setAccent(accent);
}

void PromptBankView::insert(const PromptTemplate &tmpl)
{
    if (PromptVariables::extract(tmpl.content).isEmpty()) {
        if (m_onInsert)
            m_onInsert(tmpl.content);
        return;
    }
    // Any earlier form is dismissed before the new one takes over its pointer, so at most one is
    // tracked.
    closeFillForm();
    const QColor accent
        = m_themeManager ? m_themeManager->accent() : palette().color(QPalette::Highlight);
    auto *form = new PromptVariablesFill(
        {tmpl.name, tmpl.emoji, tmpl.content}, accent,
        [this](const QString &text) {
            // Dismissed before the callback runs, because that may close the whole bank.
            closeFillForm();
            if (m_onInsert)
                m_onInsert(text);
        },
        [this] { closeFillForm(); }, this);
    form->setWindowModality(Qt::WindowModal);
    openSheet(m_filling, form);
}

void PromptBankView::closeFillForm()
{
    dismissSheet(m_filling);
}

void PromptBankView::showContextMenu(const PromptTemplate &tmpl, const QPoint &globalPos)
{
    // popup() returns at once, so each action holds its own copy of the template (Delete only the
    // id) and doesn't depend on the card or the caller's reference still being there. The menu
    // deletes itself when it closes.
    auto *menu = new QMenu(this);
    menu->setObjectName(u"promptCardMenu"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(u"Insert"_s, this, [this, tmpl] { insert(tmpl); });
    menu->addAction(u"Edit\u2026"_s, this, [this, tmpl] { startEditing(tmpl); });
    menu->addAction(u"Duplicate"_s, this, [this, tmpl] { duplicate(tmpl); });
    menu->addSeparator();
    // Inside this lambda `remove` would name the QAction being declared, hence `this->remove`.
    QAction *remove = menu->addAction(
        L10n::localized(u"Delete"_s), this, [this, id = tmpl.id] { this->remove(id); });
    remove->setObjectName(u"deleteAction"_s);
    menu->popup(globalPos);
}

void PromptBankView::startEditing(const PromptTemplate &tmpl)
{
    const QColor accent
        = m_themeManager ? m_themeManager->accent() : palette().color(QPalette::Highlight);
    auto *editor = new PromptEditor(
        tmpl, m_prompts, accent,
        [this](const PromptTemplate &saved) {
            save(saved);
            closeEditor();
        },
        [this] { closeEditor(); }, this);
    openSheet(m_editing, editor);
}

void PromptBankView::closeEditor()
{
    dismissSheet(m_editing);
}

void PromptBankView::save(const PromptTemplate &saved)
{
    if (!m_prompts)
        return;
    const QList<PromptTemplate> &templates = m_prompts->templates();
    // A template the library still has is updated under its id. Otherwise it is added under a new
    // one, which covers "New Prompt" and also a template deleted while its editor was open.
    const bool stored = std::any_of(templates.begin(), templates.end(),
        [&](const PromptTemplate &t) { return t.id == saved.id; });
    if (stored) {
        m_prompts->update(saved);
        return;
    }
    // Begun with "New Prompt": dated when it is saved.
    PromptTemplate fresh;
    fresh.id = QUuid::createUuid();
    fresh.createdAt = m_clock->timestamp();
    fresh.name = saved.name;
    fresh.content = saved.content;
    fresh.emoji = saved.emoji;
    fresh.category = saved.category;
    putFirst(fresh);
}

void PromptBankView::duplicate(const PromptTemplate &tmpl)
{
    PromptTemplate copy;
    // A new id keeps the copy apart from its source, since save() and remove() go by id. Names are
    // not made unique: copying "Greeting" twice gives two templates called "Greeting copy".
    copy.id = QUuid::createUuid();
    copy.createdAt = m_clock->timestamp();
    copy.name = tmpl.name + u" copy"_s;
    copy.content = tmpl.content;
    copy.emoji = tmpl.emoji;
    copy.category = tmpl.category;
    putFirst(copy);
}

void PromptBankView::putFirst(PromptTemplate tmpl)
{
    // Does nothing once the library is gone; otherwise the position in the list is up to add().
    if (!m_prompts)
        return;
    m_prompts->add(tmpl);
}

void PromptBankView::remove(const QUuid &id)
{
    if (m_prompts)
        m_prompts->remove(id);
}

void PromptBankView::showWriteResult()
{
    const std::optional<ServiceError> failure
        = m_prompts ? m_prompts->saver().failure() : std::nullopt;
    m_writeError->setText(failure ? failure->text : QString());
    m_writeError->setVisible(failure.has_value());
}

void PromptBankView::reject()
{
    // The base call hides the dialog first, so `m_onClose` runs on a closed sheet. Escape and the
    // window's close button arrive here too, as QDialog sends both through this virtual method. No
    // member is touched after the callback.
    QDialog::reject();
    if (m_onClose)
        m_onClose();
}

void PromptBankView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Show events come again, for instance when the window is restored after being minimised; only
    // the first moves focus, so later ones leave it where the user had it.
    if (!m_focusedOnce) {
        m_focusedOnce = true;
        m_searchField->setFocus(Qt::OtherFocusReason);
    }
}
