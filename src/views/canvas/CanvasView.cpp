/*
 * Builds the canvas column once and then redraws it from one place: a signal from the artifact
 * service, a theme or palette change, or a keystroke all end in the same refresh. That refresh
 * asks the service for the artifact on show, decides whether the working buffer must be reloaded,
 * and then updates tabs, toolbar, body and edit bar in that order. Text flows from the stored
 * version into the buffer, from there to the editor or a preview, and back to the service on a
 * save or before an AI edit. Toolbar, save bar and body share the buffer, the selection and the id
 * of the loaded version, so these must be set before the parts are redrawn. Menus, dialogs and AI
 * edits finish later, so the menu and edit code looks artifacts up by id and checks guarded
 * pointers.
 */
#include "views/canvas/CanvasView.h"

#include "core/AtomicFile.h"
#include "core/FileNames.h"
#include "core/L10n.h"
#include "core/TextUtil.h"
#include "services/AIChatService.h"
#include "services/attachments/AttachmentService.h"
#include "services/store/ConversationStore.h"
#include "theme/ThemeManager.h"
#include "views/canvas/CanvasTextView.h"
#include "views/canvas/HTMLPreviewSurface.h"
#include "views/widgets/Icons.h"
#include "views/widgets/ProgressSpinner.h"
#include "views/widgets/SymbolButton.h"
#include "views/widgets/SymbolMenu.h"
#include "views/widgets/ViewStyle.h"
#include "views/widgets/WindowDialogs.h"
#include "views/widgets/markdown/MarkdownText.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The colour is written into the style sheet as a fixed value, so it does not follow a new palette
// by itself; changeEvent calls this again for each divider.
void tintDivider(QFrame *line, const QPalette &palette)
{
    line->setStyleSheet(u"background: %1; border: none;"_s.arg(
        ViewStyle::cssColor(ViewStyle::faded(palette.color(QPalette::WindowText), 0.12))));
}

void tintSecondary(QLabel *label, const QPalette &palette)
{
    // Starting from the label's own palette replaces just the text colour and keeps whatever else
    // was set on it.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ViewStyle::secondary(palette));
    label->setPalette(p);
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    // changeEvent finds the dividers by this name, so a renamed divider would keep its old colour
    // after a palette change.
    line->setObjectName(u"canvasDivider"_s);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    tintDivider(line, parent->palette());
    return line;
}

QToolButton *symbolButton(const QString &symbol, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    button->setIcon(Icons::symbol(symbol, ViewStyle::secondary(parent->palette())));
    button->setIconSize({16, 16});
    // The icon is drawn in a fixed colour. The symbol's name is kept on the button so that
    // changeEvent can draw it again in the new one.
    button->setProperty("symbol", symbol);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel *styledLabel(const QString &text, const QFont &font, QWidget *parent, bool secondary = true)
{
    auto *label = new QLabel(parent);
    // Titles and tags come from the model: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    if (secondary) {
        // Marks the label for changeEvent, which tints it again. A label made with secondary set
        // to false keeps its normal text colour and is skipped there.
        label->setProperty("secondaryText", true);
        tintSecondary(label, parent->palette());
    }
    return label;
}

QString kindSymbol(ArtifactKind kind)
{
    // There is no default case, so a compiler can warn when a new kind has no symbol. The return
    // after the switch serves values outside the enumeration.
    switch (kind) {
    case ArtifactKind::code:
        return u"chevron.left.forwardslash.chevron.right"_s;
    case ArtifactKind::html:
        return u"globe"_s;
    case ArtifactKind::markdown:
        return u"doc.richtext"_s;
    }
    return u"doc.richtext"_s;
}

// Strips spaces and tabs at both ends only; unlike QString::trimmed it leaves line breaks alone.
// For example, two spaces, "fix it" and a tab become "fix it", with the inner space kept. The
// expression is static, so it is compiled once.
QString trimmedSpacesAndTabs(const QString &text)
{
    static const QRegularExpression edges(u"^[ \\t]+|[ \\t]+$"_s);
    return QString(text).remove(edges);
}

} // namespace

// Creates every widget first, then connects the signals, and refreshes last, because refresh
// touches widgets from all the make functions. The service and the theme may be null: their
// signals are then left unconnected and the column shows its empty state or the palette's
// highlight colour.
CanvasView::CanvasView(ArtifactService *canvas, ConversationStore *store, AIChatService *chat,
    ThemeManager *theme, QWidget *parent)
    : QWidget(parent)
    , m_canvas(canvas)
    , m_store(store)
    , m_chat(chat)
    , m_theme(theme)
{
    setObjectName(u"canvasView"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(divider(this));

    m_empty = makeEmptyState();
    layout->addWidget(m_empty, 1);

    m_content = new QWidget(this);
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    m_tabsArea = new QScrollArea(m_content);
    m_tabsArea->setObjectName(u"canvasTabs"_s);
    m_tabsArea->setFrameShape(QFrame::NoFrame);
    m_tabsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabsArea->setWidgetResizable(true);
    ViewStyle::setStyleSheet(m_tabsArea,
        u"QScrollArea, QScrollArea > QWidget > QWidget { background: "
        "transparent; }"_s);
    auto *strip = new QWidget(m_tabsArea);
    m_tabsRow = new QHBoxLayout(strip);
    m_tabsRow->setContentsMargins(10, 6, 10, 6);
    m_tabsRow->setSpacing(6);
    m_tabsArea->setWidget(strip);
    content->addWidget(m_tabsArea);
    content->addWidget(makeToolbar());
    content->addWidget(divider(m_content));

    auto *body = new QWidget(m_content);
    // The stack starts with three pages: editor, Markdown preview and the notice. The HTML surface
    // is added by refreshBody when a page is first to be shown, and removed again by
    // dropHtmlPreview.
    m_body = new QStackedLayout(body);
    m_editor = new CanvasTextView(body);
    m_body->addWidget(m_editor);
    m_markdownArea = new QScrollArea(body);
    m_markdownArea->setObjectName(u"canvasMarkdownPreview"_s);
    m_markdownArea->setFrameShape(QFrame::NoFrame);
    m_markdownArea->setWidgetResizable(true);
    auto *page = new QWidget(m_markdownArea);
    auto *padding = new QVBoxLayout(page);
    padding->setContentsMargins(14, 14, 14, 14);
    m_markdown = new MarkdownText(QString(), 13, QColor(), page);
    padding->addWidget(m_markdown);
    padding->addStretch(1);
    m_markdownArea->setWidget(page);
    m_body->addWidget(m_markdownArea);
    m_noPreview = new QLabel(L10n::localized(u"The HTML preview is not available here."_s), body);
    m_noPreview->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_noPreview);
    content->addWidget(body, 1);
    content->addWidget(divider(m_content));
    content->addWidget(makeEditBar());
    layout->addWidget(m_content, 1);

    // The buffer is set before the refresh, which needs it to decide whether the save button
    // shows. Typing changes neither the artifact, its index nor its version count, so this refresh
    // does not reload the buffer over the new text.
    connect(m_editor, &CanvasTextView::textEdited, this, [this](const QString &text) {
        m_buffer = text;
        refresh();
    });
    // A moved selection affects only the placeholder and the character count, so the edit bar
    // alone is redrawn.
    connect(m_editor, &CanvasTextView::selectionEdited, this, [this](TextRange selection) {
        m_selection = selection;
        refreshEditBar();
    });
    if (m_canvas) {
        for (const auto signal :
            {&ArtifactService::artifactsChanged, &ArtifactService::selectedArtifactIDChanged,
                &ArtifactService::isEditingWithAIChanged})
            connect(m_canvas, signal, this, &CanvasView::refresh);
    }
    if (m_theme)
        connect(m_theme, &ThemeManager::themeIDChanged, this, &CanvasView::refresh);
    // The first refresh also sets m_synced, from which point changeEvent and resizeEvent may use
    // the widgets.
    refresh();
}

CanvasView::~CanvasView() = default;

QColor CanvasView::accent() const
{
    return m_theme ? m_theme->accent() : palette().color(QPalette::Highlight);
}

void CanvasView::setConversationID(std::optional<QUuid> conversationID)
{
    // Setting the same conversation again does nothing, so callers may repeat it freely. For
    // another one, refresh compares the artifact on show and reloads the buffer if it differs.
    if (conversationID == m_conversationID)
        return;
    m_conversationID = conversationID;
    refresh();
}

void CanvasView::setModelLink(ArtifactService::ModelLink link)
{
    // Nothing is redrawn: the link is read when the next AI edit starts, and an edit already
    // running keeps the one it was given.
    m_modelLink = std::move(link);
}

std::optional<Artifact> CanvasView::shownArtifact() const
{
    return m_canvas ? m_canvas->selected(m_conversationID) : std::nullopt;
}

bool CanvasView::isDirty() const
{
    const std::optional<Artifact> shown = shownArtifact();
    const std::optional<ArtifactVersion> current = shown ? shown->current() : std::nullopt;
    // Without a current version there is nothing to compare with, and the buffer counts as
    // unsaved. Otherwise the whole text is compared, so typing something and taking it back makes
    // the buffer clean again.
    return !current || current->content != m_buffer;
}

bool CanvasView::showPreview() const
{
    const std::optional<Artifact> shown = shownArtifact();
    // With no artifact on show, the bare switch position is reported.
    return shown ? previewShown(*shown) : m_showPreview;
}

// For HTML the switch alone is not enough: the loaded version must also have been asked for. Say
// the user previews version 1 and an edit brings version 2: the switch is still on, but the id of
// version 2 is not in the set, so the source shows. Going back to version 1 shows its page again
// at once.
bool CanvasView::previewShown(const Artifact &shown) const
{
    return m_showPreview
        && (shown.kind != ArtifactKind::html
            || (m_loadedVersionID && m_previewAsked.contains(*m_loadedVersionID)));
}

void CanvasView::setShowPreview(bool show)
{
    // The loaded version is recorded before the refresh, since previewShown looks it up there.
    // Switching off leaves the set as it is, so a version once asked for needs no second request
    // when the switch is on.
    const std::optional<Artifact> shown = shownArtifact();
    if (show && shown && shown->kind == ArtifactKind::html && m_loadedVersionID)
        m_previewAsked.insert(*m_loadedVersionID);
    m_showPreview = show;
    refresh();
}

QWidget *CanvasView::makeHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(8);
    // The colour function holds its own guarded copy of the theme pointer, so it falls back to the
    // palette's highlight if the theme is gone.
    auto *symbol = SymbolButton::decoration(
        u"square.split.2x1.fill"_s, 16, [theme = m_theme](const QPalette &p) {
            return theme ? theme->accent() : p.color(QPalette::Highlight);
        });
    row->addWidget(symbol);
    row->addWidget(styledLabel(L10n::localized(u"Canvas"_s),
        ViewStyle::font(font(), ViewStyle::TextStyle::headline), header, false));
    m_title
        = styledLabel(QString(), ViewStyle::font(font(), ViewStyle::TextStyle::caption), header);
    m_title->setObjectName(u"canvasTitle"_s);
    // An ignored width keeps a long title from widening the column; the label takes just the room
    // the stretch leaves it.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1);
    auto *close = new SymbolButton(u"sidebar.trailing"_s, 16, ViewStyle::secondary, header);
    close->setObjectName(u"canvasClose"_s);
    close->setToolTip(L10n::localized(u"Close canvas"_s));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_canvas)
            m_canvas->setOpen(false);
    });
    row->addWidget(close);
    return header;
}

QWidget *CanvasView::makeEmptyState()
{
    auto *empty = new QWidget(this);
    empty->setObjectName(u"canvasEmptyState"_s);
    auto *column = new QVBoxLayout(empty);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(10);
    column->addStretch(1);
    auto *symbol = SymbolButton::decoration(u"square.split.2x1"_s, 34, ViewStyle::tertiary);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(
        styledLabel(L10n::localized(u"No artifact yet"_s),
            ViewStyle::font(font(), ViewStyle::TextStyle::callout, QFont::DemiBold), empty, false),
        0, Qt::AlignHCenter);
    auto *text = styledLabel(L10n::localized(u"Long code blocks and structured documents produced "
                                             u"by the model appear here as editable, versioned "
                                             u"artifacts."_s),
        ViewStyle::font(font(), ViewStyle::TextStyle::caption), empty);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    column->addStretch(1);
    return empty;
}

QWidget *CanvasView::makeToolbar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(u"canvasToolbar"_s);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(10);
    m_back = symbolButton(u"chevron.left"_s, L10n::localized(u"Previous version"_s), bar);
    m_back->setObjectName(u"canvasBack"_s);
    m_versionButton = new QToolButton(bar);
    m_versionButton->setObjectName(u"canvasVersions"_s);
    m_versionButton->setAutoRaise(true);
    m_versionButton->setFont(
        ViewStyle::font(font(), ViewStyle::TextStyle::caption, QFont::DemiBold));
    m_forward = symbolButton(u"chevron.right"_s, L10n::localized(u"Next version"_s), bar);
    m_forward->setObjectName(u"canvasForward"_s);
    m_language = new QLabel(bar);
    m_language->setObjectName(u"canvasLanguage"_s);
    m_language->setTextFormat(Qt::PlainText);
    QFont badge = ViewStyle::monospaceFont();
    badge.setPointSizeF(ViewStyle::font(font(), ViewStyle::TextStyle::caption2).pointSizeF());
    badge.setWeight(QFont::DemiBold);
    m_language->setFont(badge);
    m_language->setContentsMargins(6, 2, 6, 2);
    m_save = new QPushButton(L10n::localized(u"Save edit"_s), bar);
    m_save->setObjectName(u"canvasSave"_s);
    m_previewSwitch = symbolButton(u"eye"_s, L10n::localized(u"Preview"_s), bar);
    m_previewSwitch->setObjectName(u"canvasPreviewSwitch"_s);
    auto *copy = symbolButton(u"doc.on.doc"_s, L10n::localized(u"Copy"_s), bar);
    copy->setObjectName(u"canvasCopy"_s);
    auto *exportButton
        = symbolButton(u"square.and.arrow.down"_s, L10n::localized(u"Export to file"_s), bar);
    exportButton->setObjectName(u"canvasExport"_s);
    for (QWidget *w :
        std::initializer_list<QWidget *> {m_back, m_versionButton, m_forward, m_language})
        row->addWidget(w);
    row->addStretch(1);
    for (QWidget *w :
        std::initializer_list<QWidget *> {m_save, m_previewSwitch, copy, exportButton})
        row->addWidget(w);

    // Reads the artifact afresh on each click and clamps the target. With 3 versions and index 2,
    // a step of 1 gives 3, which is cut to 2. With no versions, last is -1 and is raised to 0,
    // because std::clamp needs an upper bound that is not below the lower one.
    const auto step = [this](int delta) {
        const std::optional<Artifact> shown = shownArtifact();
        if (!shown || !m_canvas)
            return;
        const qsizetype last = shown->versions.size() - 1;
        m_canvas->goToVersion(shown->id,
            std::clamp<qsizetype>(shown->currentIndex + delta, 0, std::max<qsizetype>(last, 0)));
    };
    connect(m_back, &QToolButton::clicked, this, [step] { step(-1); });
    connect(m_forward, &QToolButton::clicked, this, [step] { step(1); });
    connect(m_versionButton, &QToolButton::clicked, this, &CanvasView::showVersionMenu);
    connect(m_save, &QPushButton::clicked, this, &CanvasView::saveEdit);
    // Toggles what is seen, not the stored switch. When the switch is on but a new HTML version
    // still shows its source, the first click therefore asks for that page instead of turning the
    // switch off.
    connect(
        m_previewSwitch, &QToolButton::clicked, this, [this] { setShowPreview(!showPreview()); });
    connect(copy, &QToolButton::clicked, this, &CanvasView::copyBuffer);
    connect(exportButton, &QToolButton::clicked, this, &CanvasView::exportArtifact);
    return bar;
}

QWidget *CanvasView::makeEditBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(u"canvasEditBar"_s);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    row->addWidget(
        SymbolButton::decoration(u"wand.and.stars"_s, 16, [theme = m_theme](const QPalette &p) {
            return theme ? theme->accent() : p.color(QPalette::Highlight);
        }));
    m_instruction = new QLineEdit(bar);
    m_instruction->setObjectName(u"canvasInstruction"_s);
    m_instruction->setFrame(false);
    ViewStyle::setStyleSheet(m_instruction, u"QLineEdit { background: transparent; }"_s);
    row->addWidget(m_instruction, 1);
    m_selectionCount
        = styledLabel(QString(), ViewStyle::font(font(), ViewStyle::TextStyle::caption2), bar);
    m_selectionCount->setObjectName(u"canvasSelectionCount"_s);
    row->addWidget(m_selectionCount);
    m_busy = new ProgressSpinner(16, bar);
    m_busy->setObjectName(u"canvasBusy"_s);
    row->addWidget(m_busy);
    m_apply = new QPushButton(L10n::localized(u"Apply"_s), bar);
    m_apply->setObjectName(u"canvasApply"_s);
    row->addWidget(m_apply);
    // Return starts the edit without going through the Apply button, so its disabled or hidden
    // state does not stop it; runAIEdit makes the same checks itself.
    connect(m_instruction, &QLineEdit::returnPressed, this, &CanvasView::runAIEdit);
    // Apply depends on the field holding more than spaces and tabs, so each change of the text
    // redraws the bar. This includes the clearing done by runAIEdit.
    connect(m_instruction, &QLineEdit::textChanged, this, &CanvasView::refreshEditBar);
    connect(m_apply, &QPushButton::clicked, this, &CanvasView::runAIEdit);
    return bar;
}

// Loads the current version into the buffer. It is called by refresh only when the watched
// artifact, index or count has changed, and must run before the toolbar and body are redrawn from
// the buffer.
void CanvasView::syncBuffer()
{
    const std::optional<Artifact> shown = shownArtifact();
    const std::optional<ArtifactVersion> current = shown ? shown->current() : std::nullopt;
    if (!current) {
        m_buffer.clear();
        m_loadedVersionID.reset();
        return;
    }
    // The count or index can change while the same version stays current. The buffer is then kept,
    // along with any typing not yet stored.
    if (current->id == m_loadedVersionID)
        return;
    m_buffer = current->content;
    m_loadedVersionID = current->id;
    // The old range counted characters in the previous text and could point at other words, or
    // past the end, in this one.
    m_selection = {};
}

void CanvasView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    // What was coloured from the palette when it was built follows the new one.
    const QPalette &pal = palette();
    for (QFrame *line : findChildren<QFrame *>(u"canvasDivider"_s))
        tintDivider(line, pal);
    // The marks left by the builder functions choose what is tinted again. Tool buttons without a
    // symbol property, such as the tabs, give an empty string and are passed over below.
    for (QLabel *label : findChildren<QLabel *>()) {
        if (label->property("secondaryText").toBool())
            tintSecondary(label, pal);
    }
    for (QToolButton *button : findChildren<QToolButton *>()) {
        const QString symbol = button->property("symbol").toString();
        if (!symbol.isEmpty())
            button->setIcon(Icons::symbol(symbol, ViewStyle::secondary(pal)));
    }
    // Tab fills and icons also use palette colours, but the key holds only the accent. Clearing it
    // makes the next refresh build the tabs again.
    m_tabsKey.clear();
    // A palette change can arrive while the constructor is still running, when some of the widgets
    // refresh needs are null.
    if (m_synced) // built
        refresh();
}

// Brings the whole column in line with the service and the buffer. It may be called at any time
// after construction and as often as wanted: tabs and buffer are replaced only when what they
// depend on has changed.
void CanvasView::refresh()
{
    const std::optional<Artifact> shown = shownArtifact();
    const std::optional<std::tuple<QUuid, qint64, qsizetype>> watched = shown
        ? std::optional(std::tuple(shown->id, shown->currentIndex, shown->versions.size()))
        : std::nullopt;
    // On the first run both values may be empty and so equal; m_synced makes the initial load
    // happen anyway. Later an edit that adds a version turns, for example, index 1 of 2 versions
    // into index 2 of 3, which differs and reloads the buffer.
    if (!m_synced || watched != m_watched) {
        m_synced = true;
        m_watched = watched;
        syncBuffer();
    }
    m_title->setText(shown ? shown->title : QString());
    m_title->setVisible(shown.has_value());
    m_empty->setVisible(!shown);
    m_content->setVisible(shown.has_value());
    if (!shown) {
        // The early return skips refreshBody, so a page still running has to be ended here.
        dropHtmlPreview();
        return;
    }
    // No null check is needed: shownArtifact returns a value only when the service exists.
    rebuildTabs(m_canvas->artifacts(m_conversationID), shown);
    refreshToolbar(*shown);
    refreshBody(*shown);
    refreshEditBar();
}

// Rebuilds the strip only when its key changes, so typing, which refreshes on every keystroke,
// leaves the tab widgets in place. With fewer than two artifacts the strip is hidden and left
// empty.
void CanvasView::rebuildTabs(const QList<Artifact> &list, const std::optional<Artifact> &shown)
{
    m_tabsArea->setVisible(list.size() >= 2);
    QStringList key;
    for (const Artifact &a : list)
        key << a.id.toString() + a.title;
    // The selected id and the accent belong to the key because they decide which tab is filled and
    // with what colour.
    key << (shown ? shown->id.toString() : QString()) << accent().name();
    if (key == m_tabsKey)
        return;
    m_tabsKey = key;
    // Later: a tab may be the sender of what brought us here.
    while (QLayoutItem *item = m_tabsRow->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // The layout item does not own its widget, so the two are released separately: the item
        // now, the tab through deleteLater.
        delete item;
    }
    if (list.size() < 2)
        return;
    const QColor tint = accent();
    for (const Artifact &a : list) {
        auto *tab = new QToolButton(m_tabsArea->widget());
        tab->setObjectName(u"canvasTab"_s);
        tab->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tab->setIcon(Icons::symbol(kindSymbol(a.kind), palette().color(QPalette::WindowText)));
        tab->setIconSize({11, 11});
        tab->setText(a.title);
        tab->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
        const bool current = shown && shown->id == a.id;
        const QColor fill = current ? ViewStyle::faded(tint, 0.18)
                                    : ViewStyle::faded(ViewStyle::quaternary(palette()), 0.4);
        tab->setStyleSheet(u"QToolButton { border: none; border-radius: 10px; padding: 5px 9px; "
                           "background: %1; }"_s.arg(ViewStyle::cssColor(fill)));
        tab->setContextMenuPolicy(Qt::CustomContextMenu);
        // The handlers run long after this loop, when the list may be gone, so they keep a copy of
        // the id and not a reference to the artifact.
        const QUuid id = a.id;
        connect(tab, &QToolButton::clicked, this, [this, id] {
            if (m_canvas)
                m_canvas->setSelectedArtifactID(id);
        });
        connect(tab, &QWidget::customContextMenuRequested, this, [this, tab, id](const QPoint &at) {
            // The pane's, not the tab's: a reply that finishes while the menu is open may
            // rebuild the strip. The artifact is named by id.
            auto *menu = new QMenu(this);
            menu->setObjectName(u"canvasTabMenu"_s);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addAction(L10n::localized(u"Delete"_s), this, [canvas = m_canvas, id] {
                if (canvas)
                    canvas->remove(id);
            });
            menu->popup(tab->mapToGlobal(at));
        });
        m_tabsRow->addWidget(tab);
        tab->show(); // counted in the strip's size below
    }
    m_tabsRow->addStretch(1);
    // Wider than the column: the strip scrolls instead of squeezing its titles.
    m_tabsArea->widget()->setMinimumWidth(m_tabsRow->sizeHint().width());
    // Both scroll bars are off and the area would otherwise take its own default height; it is
    // fixed to the height of the row.
    m_tabsArea->setFixedHeight(m_tabsRow->sizeHint().height());
}

void CanvasView::refreshToolbar(const Artifact &shown)
{
    const qsizetype count = shown.versions.size();
    // The stored index counts from 0 and the label from 1: index 1 of 3 versions reads "v2/3".
    // Without a current version the clamp is skipped, since a count of 0 would give it an upper
    // bound of -1.
    const qint64 index = shown.current() ? std::clamp<qint64>(shown.currentIndex, 0, count - 1) : 0;
    m_back->setEnabled(shown.currentIndex != 0);
    m_forward->setEnabled(shown.currentIndex < count - 1);
    m_versionButton->setText(u"v%1/%2"_s.arg(index + 1).arg(count));
    m_languageText = shown.language;
    m_language->setStyleSheet(u"QLabel { border-radius: 7px; background: %1; }"_s.arg(
        ViewStyle::cssColor(ViewStyle::faded(ViewStyle::quaternary(palette()), 0.5))));
    const bool preview = previewShown(shown);
    // Saving is offered only beside the source, and only while the buffer differs from the stored
    // version.
    m_save->setVisible(isDirty() && !preview);
    ViewStyle::makeProminent(m_save, accent());
    const bool previewable = shown.kind != ArtifactKind::code;
    m_previewSwitch->setVisible(previewable);
    // The icon shows what a click leads to: the code symbol while the preview is on, the eye while
    // the source is. This also corrects the button after changeEvent has given it back its eye.
    m_previewSwitch->setIcon(preview
            ? Icons::symbol(u"chevron.left.forwardslash.chevron.right"_s, accent())
            : Icons::symbol(u"eye"_s, ViewStyle::secondary(palette())));
    m_previewSwitch->setToolTip(L10n::localized(preview ? u"Show source"_s : u"Preview"_s));
    // Comes last because the buttons shown or hidden above change the width the bar needs.
    fitToolbar();
}

// Measures the bar with the full language name first and then shortens it. Starting from the full
// text each time lets the badge grow back when the canvas gets wider.
void CanvasView::fitToolbar()
{
    m_language->setText(m_languageText);
    m_language->setToolTip(QString());
    m_language->setVisible(!m_languageText.isEmpty());
    QWidget *bar = m_language->parentWidget();
    // Drops the layout's cached size, which may still be that of the previous text or set of
    // buttons.
    bar->layout()->invalidate();
    const int excess = bar->layout()->sizeHint().width() - bar->width();
    if (m_languageText.isEmpty() || excess <= 0)
        return;
    // The buttons stay whole in a narrow canvas: the language is cut short, or left out when
    // not even its first letter would show.
    const QFontMetrics metrics(m_language->font());
    // The badge alone gives up the missing width. If the name takes 80 pixels and the bar is 30
    // too narrow, 50 remain for the cut text; if the first letter with an ellipsis needs more than
    // that, the badge is hidden.
    const int room = metrics.horizontalAdvance(m_languageText) - excess;
    if (room < metrics.horizontalAdvance(m_languageText.left(1) + u"\u2026"_s)) {
        m_language->hide();
        return;
    }
    m_language->setText(metrics.elidedText(m_languageText, Qt::ElideRight, room));
    m_language->setToolTip(m_languageText);
}

void CanvasView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A resize can come before the toolbar exists; the first refresh fits it in any case.
    if (m_synced)
        fitToolbar();
}

// Picks the page of the stack from the preview state and the kind. Every branch that does not show
// HTML ends the running page.
void CanvasView::refreshBody(const Artifact &shown)
{
    if (!previewShown(shown)) {
        m_editor->sync(m_buffer, m_selection);
        m_body->setCurrentWidget(m_editor);
        dropHtmlPreview();
        return;
    }
    if (shown.kind != ArtifactKind::html) {
        // Refreshes also come from changes elsewhere, such as the busy state; unchanged text is
        // not rendered again.
        if (m_markdown->content() != m_buffer)
            m_markdown->setMarkdown(m_buffer);
        m_body->setCurrentWidget(m_markdownArea);
        dropHtmlPreview();
        return;
    }
    // A fresh page for each page: the last one's scripts may still be busy.
    if (m_html && m_htmlShown != m_buffer)
        dropHtmlPreview();
    if (!m_html) {
        m_html = HTMLPreviewSurface::make(m_body->parentWidget());
        if (m_html)
            m_body->addWidget(m_html);
    }
    // The surface may be unavailable, in which case the notice is shown in its place. m_html stays
    // null, so the next refresh tries again.
    if (!m_html) {
        m_body->setCurrentWidget(m_noPreview);
        return;
    }
    m_htmlShown = m_buffer;
    m_html->setHtml(m_buffer);
    m_body->setCurrentWidget(m_html);
}

void CanvasView::dropHtmlPreview()
{
    if (!m_html)
        return;
    // The member is cleared before anything else happens to the surface, so a nested call returns
    // at once and refreshBody sees that a new one is needed.
    HTMLPreviewSurface *html = std::exchange(m_html, nullptr);
    m_htmlShown.clear();
    m_body->removeWidget(html);
    html->hide();
    // Later: ending the page may take the engine a moment, and this may run inside its signal.
    html->deleteLater();
}

void CanvasView::refreshEditBar()
{
    const bool selected = m_selection.length > 0;
    m_instruction->setPlaceholderText(
        L10n::localized(selected ? u"Edit the selection\u2026 (e.g. shorten it, fix the bug)"_s
                                 : u"Edit the whole artifact\u2026 (e.g. add comments)"_s));
    m_selectionCount->setText(
        selected ? L10n::localized(u"%1 chars selected"_s).arg(m_selection.length) : QString());
    m_selectionCount->setVisible(selected);
    const bool busy = m_canvas && m_canvas->isEditingWithAI();
    // The spinner and the Apply button take turns, so exactly one of them is meant to show.
    m_busy->setVisible(busy);
    m_apply->setVisible(!busy);
    // Uses the same trimming as runAIEdit, so the button is enabled just when the instruction
    // would not be refused as empty.
    m_apply->setEnabled(!trimmedSpacesAndTabs(m_instruction->text()).isEmpty());
    ViewStyle::makeProminent(m_apply, accent());
}

void CanvasView::showVersionMenu()
{
    const std::optional<Artifact> shown = shownArtifact();
    if (!shown || !m_canvas)
        return;
    // Not a nested loop: the pane may close while the menu is open. A row names its version by
    // id, looked up again when picked (versions come and go meanwhile).
    auto *menu = new QMenu(this);
    menu->setObjectName(u"canvasVersionList"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setMinimumWidth(260);
    const std::optional<ArtifactVersion> current = shown->current();
    // Counts down so that the newest version is at the top; the label is the index plus 1,
    // matching the toolbar.
    for (qsizetype i = shown->versions.size() - 1; i >= 0; --i) {
        const ArtifactVersion &v = shown->versions.at(i);
        const QString time
            = QLocale::c().toString(v.date.toDateTime().toLocalTime().time(), u"HH:mm"_s);
        // Note and time are filled in by one call, so a note that itself contains a place marker
        // such as "%3" is left as written and is not replaced by the time.
        QAction *action = menu->addAction(u"v%1   %2   %3"_s.arg(i + 1).arg(v.note, time));
        action->setCheckable(true);
        action->setChecked(current && current->id == v.id);
        action->setData(v.id);
    }
    connect(menu, &QMenu::triggered, this, [canvas = m_canvas, id = shown->id](QAction *picked) {
        const std::optional<Artifact> artifact = canvas ? canvas->artifact(id) : std::nullopt;
        if (!artifact)
            return;
        const QUuid version = picked->data().toUuid();
        // Turns the picked id into its present index, as goToVersion takes an index. If that
        // version no longer exists, nothing happens.
        for (qsizetype i = 0; i < artifact->versions.size(); ++i) {
            if (artifact->versions.at(i).id == version) {
                canvas->goToVersion(id, i);
                return;
            }
        }
    });
    SymbolMenu::popUp(menu, m_versionButton);
}

// Hands the buffer to the service and changes nothing here; the column follows through the
// service's signals.
void CanvasView::saveEdit()
{
    const std::optional<Artifact> shown = shownArtifact();
    if (shown && m_canvas)
        m_canvas->commitManualEdit(shown->id, m_buffer);
}

void CanvasView::copyBuffer()
{
    // Copies the working text, including typing that has not been saved.
    QApplication::clipboard()->setText(m_buffer);
}

void CanvasView::runAIEdit()
{
    const std::optional<Artifact> shown = shownArtifact();
    const QString instruction = trimmedSpacesAndTabs(m_instruction->text());
    // Also refuses a second edit while one is running, which Return in the field could otherwise
    // start.
    if (!shown || !m_canvas || instruction.isEmpty() || m_canvas->isEditingWithAI())
        return;
    // Taken first: storing the typing reloads the buffer, which moves the caret to the start.
    const TextRange selection = m_selection;
    // The model works on the text the user sees.
    if (isDirty())
        m_canvas->commitManualEdit(shown->id, m_buffer);
    // The instruction was copied above, so the field can be emptied for the next one while this
    // edit runs.
    m_instruction->clear();
    ArtifactService::ModelLink link
        = m_modelLink ? *m_modelLink : ArtifactService::modelLink(m_store, m_chat);
    // The lambda captures nothing and gets everything as parameters. A coroutine keeps its
    // parameters in its own frame, while captures would live in this temporary lambda, which is
    // gone by the time the reply arrives. The view may be closed during the wait, hence the
    // guarded pointer and the check after it.
    [](QPointer<CanvasView> self, QPointer<ArtifactService> canvas, QUuid id,
        std::optional<TextRange> selection, QString instruction,
        ArtifactService::ModelLink link) -> QCoro::Task<> {
        const std::optional<TextRange> range
            = co_await canvas->aiEdit(id, selection, std::move(instruction), std::move(link));
        if (!self || !range)
            co_return;
        // A revised passage is selected, after the new version's reload put the caret at the
        // start. A whole revised text is not: the next instruction would silently go to a
        // selection instead of to the artifact.
        if (!selection)
            co_return;
        self->m_selection = *range;
        // Passes the new range on to the editor and the edit bar, so that the count shows the
        // length of the revised passage.
        self->refresh();
    }(this, m_canvas, shown->id, selection.length > 0 ? std::optional(selection) : std::nullopt,
                                             instruction, std::move(link));
}

QString CanvasView::proposedFileName(const Artifact &artifact, const QString &content)
{
    QString title = artifact.title;
    if (artifact.kind == ArtifactKind::html) {
        // White space is required before attributes, so an element like "titlebar" does not match.
        // The shortest match ends at the first closing tag, and a title may run over several
        // lines.
        static const QRegularExpression element(u"<title(?:\\s[^>]*)?>(.*?)</title\\s*>"_s,
            QRegularExpression::CaseInsensitiveOption
                | QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch found = element.match(content);
        // The title's text as a browser shows it: entities read, white space folded, and
        // anything like a tag left as text (never an element to load).
        const QString page = found.hasMatch()
            ? QTextDocumentFragment::fromHtml(found.captured(1).replace(u'<', u"&lt;"_s))
                  .toPlainText()
                  .simplified()
            : QString();
        // A missing or blank page title leaves the artifact's own title in use.
        if (!page.isEmpty())
            title = page;
    }
    return FileNames::stem(title, u"artifact"_s) + u'.'
        + FileNames::extension(artifact.fileExtension());
}

// Writes the buffer, so typing that has not been saved as a version is exported too.
AtomicFile::Result CanvasView::writeExport(const QString &path) const
{
    // The user's own document, not private data of the app.
    return AtomicFile::write(path, m_buffer.toUtf8(), 0644);
}

void CanvasView::exportArtifact()
{
    const std::optional<Artifact> shown = shownArtifact();
    if (!shown)
        return;
    QFileDialog *dialog = WindowDialogs::saveDialog(window(), u"canvasExportPanel"_s,
        WindowDialogs::standardFolder(QStandardPaths::DocumentsLocation));
    const QString extension = FileNames::extension(shown->fileExtension());
    // An extension with no known type falls back to plain text, so the dialog has a filter in any
    // case.
    const std::optional<QMimeType> type = AttachmentService::typeForExtension(extension);
    dialog->setMimeTypeFilters({type ? type->name() : u"text/plain"_s});
    // Added by the dialog when the user types a name without an extension.
    dialog->setDefaultSuffix(extension);
    dialog->selectFile(proposedFileName(*shown, m_buffer));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        // The error is read only when the write has failed, which is when the result holds one.
        if (const AtomicFile::Result result = writeExport(path); !result)
            WindowDialogs::warn(window(), u"canvasExportError"_s,
                u"The artifact could not be exported."_s, result.error->text);
    });
    // Returns at once without a nested event loop; the chosen path arrives through fileSelected,
    // and cancelling writes nothing.
    dialog->open();
}
