/*
 * Builds the chat column of the window and keeps its list in step with the window's selection and
 * view state. The constructor makes the model, stacks header, search row, list and footer in one
 * vertical layout, connects the signals and then runs the first refreshes by hand. Typed text goes
 * to the view state and from there into the model, whose `rebuilt` signal prepares the list for
 * flat results or a tree and reopens folders. Selection travels both ways between the list and
 * `ConversationSelection`, with one shared flag stopping the echo. Context menus are built for a
 * row when asked for, while the sort menu is one object refilled at each opening.
 */
#include "views/sidebar/Sidebar.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "theme/ThemeManager.h"
#include "views/sidebar/ConversationOrdering.h"
#include "views/sidebar/ConversationRow.h"
#include "views/sidebar/SidebarDelegate.h"
#include "views/sidebar/SidebarMenus.h"
#include "views/sidebar/SidebarModel.h"
#include "views/state/ChatViewState.h"
#include "views/state/CurrentProvider.h"
#include "views/state/NewChat.h"
#include "views/widgets/Icons.h"
#include "views/widgets/SidebarStyle.h"
#include "views/widgets/ViewStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The title ends in "…" in a sidebar too narrow for it (French at the least width) rather than
// being cut off; its text stays whole.
class TitleLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Lets the layout squeeze the title down to its first letter and an ellipsis. QLabel's own
    // minimum for plain text is the width of the whole text, which would keep the header from
    // getting narrower.
    QSize minimumSizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(text().left(1) + u"\u2026"_s),
            QLabel::minimumSizeHint().height()};
    }

protected:
    // Elides afresh at every paint from the width at hand, so a resize needs no handling of its
    // own. QLabel's painting is not called: rich text, a pixmap or a frame would not show.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect box = contentsRect();
        painter.drawText(
            box, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
    }
};

// The search row's rounded field, drawn on the quaternary fill at half strength.
class SearchBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = SidebarStyle::quaternaryFill(palette());
        // Half the fill's own alpha plus a small floor: an alpha of 0.1 becomes 0.1 * 0.5 + 0.03 =
        // 0.08, and even an alpha of 0 would leave 0.03.
        fill.setAlphaF(fill.alphaF() * 0.5f + 0.03f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The flat look shared by the header and search buttons. They take no keyboard focus, so clicking
// one leaves the focus where it was, and the style sheet removes the arrow Qt draws on a button
// that has a menu.
QToolButton *plainButton(QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    ViewStyle::setStyleSheet(b,
        u"QToolButton { border: none; background: transparent; padding: 0px; }"
        "QToolButton::menu-indicator { image: none; width: 0px; }"_s);
    return b;
}

// The symbol filled with a gradient from `from` (top leading) to `to` (bottom trailing).
QPixmap gradientSymbol(const QString &symbol, int size, const QColor &from, const QColor &to)
{
    QPixmap pm = Icons::pixmap(symbol, size, Qt::black);
    QPainter p(&pm);
    // SourceIn keeps the alpha already in the pixmap and replaces the colour, so the fill lands
    // only on the symbol's shape. The black it was drawn in never shows.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QLinearGradient g(0, 0, size, size);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(QRect(0, 0, size, size), g);
    return pm;
}

// The list of the sidebar. A folder's disclosure triangle is drawn here, sized from the text
// and kept whole inside its column: the style's arrow is a few pixels of a triangle at normal
// sizes and outgrows the column at large ones.
class SidebarList : public QTreeView {
public:
    explicit SidebarList(QWidget *parent)
        : QTreeView(parent)
    {
        // FontChange events report only later changes, so the first indentation is set here.
        followFont();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        QTreeView::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            followFont();
    }

    // Does not call the base class, so the style draws neither branch lines nor its own arrow; a
    // row without children gets nothing at all.
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override
    {
        if (!model() || !model()->hasChildren(index))
            return;
        // `rect` spans the indentation of every level, and the triangle belongs in the last step,
        // next to the row's content. QRect::right() is left + width - 1, hence the + 1: for a rect
        // at x 0 that is 40 wide and an indentation of 20, the column starts at 39 + 1 - 20 = 20.
        const QRect column(
            rect.right() + 1 - indentation(), rect.top(), indentation(), rect.height());
        const double side = triangleSide();
        const bool open = isExpanded(index);
        // Pointing right: side tall, side * 0.8 wide; pointing down, the same turned.
        const QSizeF box = open ? QSizeF(side, side * 0.8) : QSizeF(side * 0.8, side);
        const QRectF area(QPointF(column.left() + (column.width() - box.width()) / 2.0,
                              column.top() + (column.height() - box.height()) / 2.0),
            box);
        QPolygonF triangle;
        if (open)
            triangle << area.topLeft() << area.topRight()
                     << QPointF(area.center().x(), area.bottom());
        else
            triangle << area.topLeft() << QPointF(area.right(), area.center().y())
                     << area.bottomLeft();
        // The view goes on painting with the same painter, so its pen, brush and hints have to be
        // put back afterwards.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(SidebarStyle::secondary(palette()));
        painter->drawPolygon(triangle);
        painter->restore();
    }

private:
    double triangleSide() const { return std::round(fontMetrics().height() * 0.42); }

    // Keeps the column at least 14 wide and otherwise 7 wider than the triangle. A font height of
    // 17 gives a side of 7 (7.14 rounded) and an indentation of 14; a height of 40 gives 17 (16.8
    // rounded) and 24.
    void followFont()
    {
        // Room for the triangle and a margin on each side, at any text size.
        setIndentation(std::max(14, int(triangleSide()) + 7));
    }
};

// Works on a copy of the label's own palette, so roles other than the text colour stay as they
// are.
void setTextColor(QLabel *label, const QColor &color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

} // namespace

// The build functions append to the layout made here, so the order of the calls is the order on
// screen. `state` is read without a check here and in buildSearch() and must not be null, whereas
// `theme` may be.
Sidebar::Sidebar(ConversationStore *store, ConversationSelection *selection, ThemeManager *theme,
    ChatViewState *state, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_selection(selection)
    , m_theme(theme)
    , m_state(state)
{
    setMinimumWidth(230);
    setMaximumWidth(340);

    m_model = new SidebarModel(store, this);
    m_model->setSort(ConversationOrdering::storedSort());
    m_model->setSearchText(state->searchText());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    buildHeader();
    buildSearch();

    m_list = new SidebarList(this);
    m_list->setObjectName(u"sidebarList"_s);
    m_list->setHeaderHidden(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // Header, folder and conversation rows differ in height; onRebuilt() turns this on while
    // search results are shown.
    m_list->setUniformRowHeights(false);
    // Folders toggle on a single click in onClicked(), and the view's own double-click toggle
    // would work against that.
    m_list->setExpandsOnDoubleClick(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The window's background shows through; rows draw their own selection in the accent.
    // (Palette roles rather than a style sheet, so the window's light or dark palette still
    // reaches the list.)
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    // Starting from an empty palette marks just these three roles as set; the others go on being
    // inherited from the parent.
    QPalette listPalette;
    listPalette.setColor(QPalette::Base, Qt::transparent);
    listPalette.setColor(QPalette::AlternateBase, Qt::transparent);
    listPalette.setColor(QPalette::Highlight, Qt::transparent);
    m_list->setPalette(listPalette);
    m_list->setModel(m_model);
    m_delegate = new SidebarDelegate(m_model, theme, this);
    m_delegate->setShowCost(
        UserDefaults::standard().boolValue(SettingsKeys::showCostPerConversation));
    m_list->setItemDelegate(m_delegate);
    layout->addWidget(m_list, 1);

    buildFooter();

    // The list follows the window's selection, and the user's clicks set it.
    connect(m_selection, &ConversationSelection::changed, this, &Sidebar::showSelection);
    // setModel() creates the selection model, so this connection has to come after it. Giving the
    // list another model later would replace the selection model and leave this connection on the
    // old one.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &Sidebar::onUserSelection);
    connect(m_model, &SidebarModel::rebuilt, this, &Sidebar::onRebuilt);
    // Inserted or removed rows can bring or take away the row of the selected conversation, so the
    // window's selection is looked up again.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &Sidebar::showSelection);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &Sidebar::showSelection);
    // Open folders are remembered by id because an id, unlike a model index, can be looked up
    // again after a rebuild.
    connect(m_list, &QTreeView::expanded, this,
        [this](const QModelIndex &index) { m_expanded.insert(m_model->id(index)); });
    connect(m_list, &QTreeView::collapsed, this,
        [this](const QModelIndex &index) { m_expanded.remove(m_model->id(index)); });
    connect(m_list, &QTreeView::clicked, this, &Sidebar::onClicked);
    connect(m_list, &QWidget::customContextMenuRequested, this, &Sidebar::onContextMenu);

    // The total follows every change of a conversation, once per event-loop turn.
    connect(store, &ConversationStore::conversationChanged, this, &Sidebar::scheduleTotal);
    connect(store, &ConversationStore::conversationsReset, this, &Sidebar::scheduleTotal);

    // The field writes to the state and the state writes back here. Setting the field only when
    // the text differs ends that loop, and it leaves the cursor alone during typing, since
    // setText() would move it to the end.
    connect(state, &ChatViewState::searchTextChanged, this, [this] {
        const QString text = m_state->searchText();
        if (m_search->text() != text)
            m_search->setText(text);
        m_clear->setVisible(!text.isEmpty());
        m_model->setSearchText(text);
    });
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, &Sidebar::onSettingChanged);
    if (theme) {
        connect(theme, &ThemeManager::accentChanged, this, &Sidebar::refreshIcons);
        connect(theme, &ThemeManager::paletteChanged, this, &Sidebar::refreshIcons);
    }

    // The signals above report only later changes, so the starting state is brought in by hand.
    // All widgets, the footer included, must exist by now.
    retranslate();
    refreshIcons();
    updateTotal();
    onRebuilt();
}

Sidebar::~Sidebar() = default;

// Prefers 260 pixels, between the limits of 230 and 340 set in the constructor, whatever width the
// content asks for.
QSize Sidebar::sizeHint() const
{
    return {260, QWidget::sizeHint().height()};
}

// refreshIcons() sets palettes on child widgets but not on the sidebar itself, so it does not lead
// back here.
void Sidebar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Icons and secondary texts are drawn in colours taken from the palette.
    if (event->type() == QEvent::PaletteChange)
        refreshIcons();
}

// A menu copies this function when it is built, so a new one reaches only menus built afterwards.
// The same holds for the exporter.
void Sidebar::setTitleGenerator(std::function<void(const QUuid &)> generate)
{
    m_generateTitle = std::move(generate);
}

void Sidebar::setExporter(std::function<void(const ChatConversation &, ExportFormat)> exporter)
{
    m_exporter = std::move(exporter);
}

// ---- building

void Sidebar::buildHeader()
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);

    m_title = new TitleLabel(this);
    m_title->setFont(SidebarStyle::font(SidebarStyle::TextStyle::title3, QFont::Bold));
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    // The spring takes the spare width and pushes the buttons to the far edge; when there is none
    // to spare, the title is what shrinks.
    row->addStretch(1);

    m_sort = plainButton(this);
    m_sortMenu = new QMenu(m_sort);
    m_sort->setMenu(m_sortMenu);
    m_sort->setPopupMode(QToolButton::InstantPopup);
    // Refilling at each opening keeps the checkmark on the order stored at that moment and the
    // names in the current language.
    connect(m_sortMenu, &QMenu::aboutToShow, this, &Sidebar::fillSortMenu);
    row->addWidget(m_sort, 0, Qt::AlignVCenter);

    m_newFolder = plainButton(this);
    connect(m_newFolder, &QToolButton::clicked, this, [this] {
        if (m_state)
            SidebarMenus::openNewFolder(*m_state, std::nullopt);
    });
    row->addWidget(m_newFolder, 0, Qt::AlignVCenter);

    m_newChat = plainButton(this);
    // The provider is read at the click, not when the button is built, so a change of provider in
    // between is respected.
    connect(m_newChat, &QToolButton::clicked, this, [this] {
        if (m_store && m_selection)
            NewChat::start(*m_store, *m_selection, m_state, currentProvider(*m_selection).id);
    });
    row->addWidget(m_newChat, 0, Qt::AlignVCenter);

    // QLayout has no addLayout(), so this cast relies on the constructor having installed a
    // QVBoxLayout before any build function runs.
    static_cast<QVBoxLayout *>(layout())->addLayout(row);
}

void Sidebar::buildSearch()
{
    auto *box = new SearchBox(this);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(9, 6, 9, 6);
    row->setSpacing(6);

    m_searchIcon = new QLabel(box);
    row->addWidget(m_searchIcon);

    m_search = new QLineEdit(box);
    m_search->setFrame(false);
    m_search->setFont(SidebarStyle::font(SidebarStyle::TextStyle::callout));
    // A transparent base lets the rounded fill of the SearchBox show through the field.
    QPalette fieldPalette;
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    m_search->setPalette(fieldPalette);
    // Set before the connection below, so that restoring the text is not reported back to the
    // state as typing.
    m_search->setText(m_state->searchText());
    // Every keystroke is the search text; there is nothing to submit.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_state)
            m_state->setSearchText(text);
    });
    row->addWidget(m_search, 1);

    m_clear = plainButton(box);
    m_clear->setVisible(!m_state->searchText().isEmpty());
    // Clears the state rather than the field. The searchTextChanged handler in the constructor
    // then empties the field and hides this button.
    connect(m_clear, &QToolButton::clicked, this, [this] {
        if (m_state)
            m_state->setSearchText(QString());
    });
    row->addWidget(m_clear);

    auto *outer = new QHBoxLayout;
    outer->setContentsMargins(10, 0, 10, 8);
    outer->addWidget(box);
    static_cast<QVBoxLayout *>(layout())->addLayout(outer);
}

void Sidebar::buildFooter()
{
    m_footer = new QWidget(this);
    auto *column = new QVBoxLayout(m_footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *divider = new QFrame(m_footer);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    // refreshIcons() finds the divider by this name to recolour it, so the two strings must stay
    // the same.
    divider->setObjectName(u"sidebarDivider"_s);
    column->addWidget(divider);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(6);
    m_footerIcon = new QLabel(m_footer);
    row->addWidget(m_footerIcon);
    m_footerLabel = new QLabel(m_footer);
    m_footerLabel->setFont(SidebarStyle::font(SidebarStyle::TextStyle::caption));
    row->addWidget(m_footerLabel);
    row->addStretch(1);
    m_total = new QLabel(m_footer);
    m_total->setFont(SidebarStyle::font(SidebarStyle::TextStyle::caption, QFont::DemiBold));
    row->addWidget(m_total);
    column->addLayout(row);

    // Sets only the starting visibility; later switches of the setting arrive through
    // onSettingChanged().
    m_footer->setVisible(UserDefaults::standard().boolValue(SettingsKeys::showTotalUsage));
    layout()->addWidget(m_footer);
}

// Runs once from the constructor and again when the language setting changes, so a new fixed text
// belongs here rather than in a build function. The sort menu needs no line, as it is refilled
// before it is shown.
void Sidebar::retranslate()
{
    m_title->setText(L10n::localized(u"Chats"_s));
    m_sort->setToolTip(L10n::localized(u"Sort"_s));
    m_newFolder->setToolTip(L10n::localized(u"New Folder"_s));
    m_newChat->setToolTip(L10n::localized(u"New Chat"_s));
    m_search->setPlaceholderText(L10n::localized(u"Search chats\u2026"_s));
    m_footerLabel->setText(L10n::localized(u"Total usage"_s));
    m_list->viewport()->update(); // the Favourite header reads the table as it paints
}

// Colours are baked into the pixmaps when they are made, so a change of palette or accent means
// making them again.
void Sidebar::refreshIcons()
{
    if (!m_footer)
        return; // not built yet
    const QPalette pal = palette();
    const QColor secondary = SidebarStyle::secondary(pal);
    // Without a theme both accents are the palette's highlight colour, which turns the gradient of
    // the new-chat button into one flat colour.
    const QColor accent = m_theme ? m_theme->accent() : pal.color(QPalette::Highlight);
    const QColor accent2 = m_theme ? m_theme->accentSecondary() : accent;

    m_sort->setIcon(Icons::symbol(u"arrow.up.arrow.down"_s, secondary));
    m_sort->setIconSize(QSize(12, 12));
    m_newFolder->setIcon(Icons::symbol(u"folder.badge.plus"_s, secondary));
    m_newFolder->setIconSize(QSize(16, 16));
    m_newChat->setIcon(QIcon(gradientSymbol(u"plus.circle.fill"_s, 20, accent, accent2)));
    m_newChat->setIconSize(QSize(20, 20));
    m_searchIcon->setPixmap(Icons::pixmap(u"magnifyingglass"_s, 11, secondary));
    m_clear->setIcon(Icons::symbol(u"xmark.circle.fill"_s, secondary));
    m_clear->setIconSize(QSize(12, 12));
    m_footerIcon->setPixmap(Icons::pixmap(u"dollarsign.circle.fill"_s, 12, accent));
    setTextColor(m_footerLabel, secondary);

    // A plain line frame is drawn in the WindowText colour, so tinting the divider means changing
    // that role.
    QPalette divider = pal;
    divider.setColor(QPalette::WindowText, SidebarStyle::quaternaryFill(pal));
    m_footer->findChild<QFrame *>(u"sidebarDivider"_s)->setPalette(divider);
    // The delegate reads the accent as it paints, so the rows need only a repaint.
    m_list->viewport()->update();
}

// ---- sort menu and settings

void Sidebar::fillSortMenu()
{
    // clear() also deletes the actions the menu owns, and their connections with them; a pointer
    // to an entry does not survive a refill.
    m_sortMenu->clear();
    const ConversationSort current = ConversationOrdering::storedSort();
    for (ConversationSort order : allCases<ConversationSort>()) {
        QAction *a = m_sortMenu->addAction(displayName(order));
        // The raw value identifies the entry whatever language its text is in.
        a->setData(rawValue(order));
        // The current order is followed by a checkmark.
        if (order == current)
            a->setIcon(Icons::symbol(u"checkmark"_s));
        // Some platforms and styles hide icons in menus, which would hide the checkmark.
        a->setIconVisibleInMenu(true);
        connect(a, &QAction::triggered, this, [this, order] { chooseSort(order); });
    }
}

// Fills the menu at once because aboutToShow comes only with a real opening. The sort button keeps
// ownership, so the caller must not delete it.
QMenu *Sidebar::sortMenu()
{
    fillSortMenu();
    return m_sortMenu;
}

// Saves the order and also hands it to the model directly, so the list does not depend on the
// change signal coming back.
void Sidebar::chooseSort(ConversationSort order)
{
    UserDefaults::standard().setValue(SettingsKeys::conversationSort, rawValue(order));
    m_model->setSort(order);
}

// Reacts to settings changed anywhere in the program, matched by key name; keys not listed here
// are ignored.
void Sidebar::onSettingChanged(const QString &key)
{
    if (key == SettingsKeys::conversationSort.name) {
        m_model->setSort(ConversationOrdering::storedSort());
    } else if (key == SettingsKeys::showTotalUsage.name) {
        m_footer->setVisible(UserDefaults::standard().boolValue(SettingsKeys::showTotalUsage));
    } else if (key == SettingsKeys::showCostPerConversation.name) {
        // setShowCost() only stores the flag, and row heights do not depend on it, so a repaint is
        // enough and no new layout is needed.
        m_delegate->setShowCost(
            UserDefaults::standard().boolValue(SettingsKeys::showCostPerConversation));
        m_list->viewport()->update();
    } else if (key == SettingsKeys::appLanguage.name) {
        retranslate();
    }
}

// ---- total

void Sidebar::scheduleTotal()
{
    // The first change of a burst arms the zero timer and the rest return here, so ten changes in
    // one turn cost one sum.
    if (m_totalScheduled)
        return;
    m_totalScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update, so a change that arrives during it can schedule the next one.
        m_totalScheduled = false;
        updateTotal();
    });
}

void Sidebar::updateTotal()
{
    m_total->setText(ConversationRow::costText(m_model->totalCost()));
}

// ---- selection, expansion, clicks and menus

void Sidebar::showSelection()
{
    // When the change came from onUserSelection() the flag is already set and the list already
    // shows the row, so there is nothing to do.
    if (!m_selection || m_syncingSelection)
        return;
    m_syncingSelection = true;
    const std::optional<QUuid> selected = m_selection->id();
    // No selection and a conversation the model has no row for both give an invalid index. That
    // clears the mark in the list but leaves the window's selection alone.
    const QModelIndex index = selected ? m_model->indexOfConversation(*selected) : QModelIndex();
    // The list neither scrolls nor opens folders for it; the current row follows (without
    // scrolling) so that the arrow keys start from it.
    QItemSelectionModel *selection = m_list->selectionModel();
    if (index.isValid()) {
        selection->select(index, QItemSelectionModel::ClearAndSelect);
        if (selection->currentIndex() != index) {
            // The view scrolls to a new current row while auto-scroll is on, so it is off for this
            // one call and then put back as it was. NoUpdate moves the current row without
            // touching the selection just made.
            const bool autoScroll = m_list->hasAutoScroll();
            m_list->setAutoScroll(false);
            selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            m_list->setAutoScroll(autoScroll);
        }
    } else {
        selection->clearSelection();
    }
    m_syncingSelection = false;
}

void Sidebar::onUserSelection()
{
    // A row the model moves or removes makes the list pick a neighbour: not the user's choice.
    if (m_syncingSelection || !m_selection || m_model->isChangingRows())
        return;
    const QModelIndexList rows = m_list->selectionModel()->selectedIndexes();
    // A row that is not a conversation, or an empty list selection, leaves the window's selection
    // as it is; nothing here clears it.
    if (rows.isEmpty() || m_model->kind(rows.first()) != SidebarModel::Kind::conversation)
        return;
    // setID() can lead straight back to showSelection(), which returns at once while the flag is
    // set.
    m_syncingSelection = true;
    m_selection->setID(m_model->id(rows.first()));
    m_syncingSelection = false;
}

void Sidebar::onRebuilt()
{
    // Search results are flat: no gutter for folder arrows. Their rows are all of one height,
    // which the list then measures once rather than at every row of every keystroke.
    m_list->setRootIsDecorated(!m_model->isSearching());
    m_list->setUniformRowHeights(m_model->isSearching());
    if (m_model->isSearching()) {
        m_expanded.clear(); // leaving the tree forgets which folders were open
    } else {
        // Walks a copy, because expand() emits `expanded`, whose handler inserts into m_expanded,
        // and a set must not change while it is being iterated.
        const QSet<QUuid> open = m_expanded;
        for (const QUuid &id : open) {
            // A folder the model does not know gives an invalid index and is skipped; its id
            // merely stays in the set.
            const QModelIndex index = m_model->indexOfFolder(id);
            if (index.isValid())
                m_list->expand(index);
        }
    }
    showSelection();
}

// Clicks on other rows are ignored here; choosing a conversation is handled by onUserSelection().
// The set of open folders follows through the expanded and collapsed signals.
void Sidebar::onClicked(const QModelIndex &index)
{
    if (m_model->kind(index) == SidebarModel::Kind::folder)
        m_list->setExpanded(index, !m_list->isExpanded(index));
}

// Looks the id up in the store rather than in the list, so a conversation that the search leaves
// out still gets its menu. Returns null for an unknown id or once the store is gone.
QMenu *Sidebar::conversationMenu(const QUuid &id)
{
    if (!m_store)
        return nullptr;
    const std::optional<ChatConversation> c = m_store->conversation(id);
    if (!c)
        return nullptr;
    return SidebarMenus::conversationMenu(
        {m_store, m_selection, m_state, m_generateTitle, m_exporter}, *c, this);
}

QMenu *Sidebar::folderMenu(const QUuid &id)
{
    if (!m_store)
        return nullptr;
    // `f` only has to live through the call, since the menu's actions copy the id and name they
    // need.
    for (const ChatFolder &f : m_store->folders())
        if (f.id == id)
            return SidebarMenus::folderMenu(
                {m_store, m_selection, m_state, m_generateTitle, m_exporter}, f, this);
    return nullptr;
}

void Sidebar::onContextMenu(const QPoint &pos)
{
    // A scroll area reports this position in viewport coordinates, which is what indexAt() expects
    // and why the viewport does the mapping below.
    const QModelIndex index = m_list->indexAt(pos);
    if (!index.isValid())
        return;
    QMenu *menu = nullptr;
    switch (m_model->kind(index)) {
    case SidebarModel::Kind::conversation:
        menu = conversationMenu(m_model->id(index));
        break;
    case SidebarModel::Kind::folder:
        menu = folderMenu(m_model->id(index));
        break;
    case SidebarModel::Kind::favouritesHeader:
        break;
    }
    if (!menu)
        return;
    // popup() returns while the menu is still open, so the menu has to delete itself on closing;
    // no caller is left to do it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_list->viewport()->mapToGlobal(pos));
}
