/*
 * Builds the settings pane where stored memory facts are read, added, edited, exported and erased,
 * and the sheet that edits one of them. Changes run in a loop: a button or field calls the memory
 * service, and the pane redraws when the service signals that its items or suggestions changed. A
 * hidden pane only marks the affected part stale, and showing it does the rebuild. While visible,
 * it first tries to replace just the rows that differ from the copies in m_shown, and rebuilds the
 * list when order, membership or search result may differ. The functions in MemoryPaneRules hold
 * sorting, validation and wording apart from the widgets.
 */
#include "views/settings/MemorySettingsView.h"

#include "core/AtomicFile.h"
#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "services/memory/MemoryService.h"
#include "services/store/ConversationStore.h"
#include "theme/ThemeManager.h"
#include "views/settings/PaneParts.h"
#include "views/settings/SettingsBinding.h"
#include "views/settings/SettingsForm.h"
#include "views/widgets/Icons.h"
#include "views/widgets/SidebarStyle.h"
#include "views/widgets/SymbolButton.h"
#include "views/widgets/ViewStyle.h"
#include "views/widgets/WindowDialogs.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace MemoryPaneRules {

// Puts profile facts first and the other kinds after them as one group, newest first within each.
// A memory from May, a profile fact from January and a project fact from June come out as January,
// June, May. A blank search keeps them all; otherwise the trimmed search must occur in the text,
// ignoring case.
QList<MemoryItem> filtered(const QList<MemoryItem> &items, const QString &search)
{
    // Sorts a copy, so the caller's list keeps the order by which m_shown is compared position by
    // position.
    QList<MemoryItem> sorted = items;
    // A stable sort keeps facts of the same group and time in the order they came in, so a rebuild
    // does not make them swap places.
    std::stable_sort(sorted.begin(), sorted.end(), [](const MemoryItem &a, const MemoryItem &b) {
        const bool aProfile = a.kind == MemoryKind::profile;
        const bool bProfile = b.kind == MemoryKind::profile;
        if (aProfile != bProfile)
            return aProfile;
        return a.createdAt > b.createdAt;
    });
    const QString query = TextUtil::trimSpacesAndTabs(search).toLower();
    if (query.isEmpty())
        return sorted;
    // updateChangedRows repeats this test for a single fact. Change both together, or an edited
    // fact stays shown or hidden against the search.
    sorted.removeIf(
        [&query](const MemoryItem &item) { return !item.text.toLower().contains(query); });
    return sorted;
}

// A project fact also needs a folder; for the other kinds the folder is not looked at.
bool canAdd(const QString &text, MemoryKind kind, std::optional<QUuid> folder)
{
    return !TextUtil::trimSpacesAndTabs(text).isEmpty()
        && !(kind == MemoryKind::project && !folder);
}

bool canSave(const QString &text)
{
    return !TextUtil::trimSpacesAndTabs(text).isEmpty();
}

// Gives the grey line of a row, such as the kind, "from: manual", a short date and "used 3×", with
// a dot between the parts. The dots are list entries of their own, so the join puts two spaces on
// both sides of each. The time is converted to local before its date is taken, so a fact stored
// near midnight shows the user's day.
QString metaLine(const MemoryItem &item)
{
    QStringList parts {displayName(item.kind), u"\u00b7"_s,
        L10n::localized(u"from: %1"_s).arg(item.source), u"\u00b7"_s,
        QLocale().toString(item.createdAt.toDateTime().toLocalTime().date(), QLocale::ShortFormat)};
    // A fact that was not used yet ends with its date, without a "used 0×".
    if (item.useCount >= 1)
        parts << u"\u00b7"_s << L10n::localized(u"used %1\u00d7"_s).arg(item.useCount);
    return parts.join(u"  "_s);
}

// Project facts share the example of the plain memory kind.
QString placeholder(MemoryKind kind)
{
    return L10n::localized(kind == MemoryKind::profile
            ? u"e.g. Speaks French, works as a product designer"_s
            : u"e.g. Prefers concise answers without fluff"_s);
}

QString eraseTitle(qsizetype count)
{
    return L10n::localized(u"Permanently erase all %1 memories?"_s).arg(count);
}

QString symbol(MemoryKind kind)
{
    switch (kind) {
    case MemoryKind::profile:
        return u"person.crop.circle.fill"_s;
    case MemoryKind::memory:
        return u"brain.head.profile"_s;
    case MemoryKind::project:
        return u"folder.fill.badge.person.crop"_s;
    }
    // Reached only by a value outside the three kinds. With no default case in the switch, a
    // compiler can warn when a new kind is added without a symbol.
    return {};
}

} // namespace MemoryPaneRules

namespace {

// Plain format matters because labels show stored or suggested text: left to guess, QLabel could
// render something like "<b>" as markup instead of showing it.
QLabel *plain(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

} // namespace

// ---- the edit sheet

MemoryEditSheet::MemoryEditSheet(MemoryItem item, QWidget *parent)
    : QDialog(parent)
    , m_item(std::move(item))
{
    setObjectName(u"memoryEditSheet"_s);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    layout->addWidget(plain(L10n::localized(u"Edit Memory"_s),
                          ViewStyle::font(font(), ViewStyle::TextStyle::headline), this),
        0, Qt::AlignHCenter);

    auto *typeRow = new QHBoxLayout;
    typeRow->addWidget(plain(u"Type"_s, font(), this));
    m_kind = new QComboBox(this);
    m_kind->setObjectName(u"kind"_s);
    // The entries stand in the order of allCases, and item() turns the chosen index back into a
    // kind by that same order.
    for (const MemoryKind kind : allCases<MemoryKind>())
        m_kind->addItem(displayName(kind), rawValue(kind));
    m_kind->setCurrentIndex(int(allCases<MemoryKind>().indexOf(m_item.kind)));
    typeRow->addWidget(m_kind, 1);
    layout->addLayout(typeRow);

    m_editor = new QPlainTextEdit(m_item.text, this);
    m_editor->setObjectName(u"text"_s);
    m_editor->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::callout));
    m_editor->setFixedHeight(80);
    m_editor->setFrameShape(QFrame::NoFrame);
    ViewStyle::setStyleSheet(m_editor, [](const QPalette &palette) {
        return u"QPlainTextEdit { background: %1; border-radius: 8px; padding: 6px; }"_s.arg(
            ViewStyle::cssColor(ViewStyle::faded(ViewStyle::quaternary(palette), 0.4)));
    });
    layout->addWidget(m_editor);

    m_cancel = new QPushButton(L10n::localized(u"Cancel"_s), this);
    m_cancel->setObjectName(u"cancel"_s);
    m_save = new QPushButton(L10n::localized(u"Save"_s), this);
    m_save->setObjectName(u"save"_s);
    m_save->setDefault(true);
    ViewStyle::makeProminent(m_save, palette().color(QPalette::Highlight));
    layout->addWidget(ViewStyle::sheetButtons(m_cancel, m_save));

    // Called once by hand below, because setting the text in the editor's constructor came before
    // the connection and no signal will report it.
    const auto follow
        = [this] { m_save->setEnabled(MemoryPaneRules::canSave(m_editor->toPlainText())); };
    connect(m_editor, &QPlainTextEdit::textChanged, this, follow);
    follow();
    connect(m_cancel, &QPushButton::clicked, this, &MemoryEditSheet::cancelled);
    // The sheet only reports the result and does not close itself; openEditor connects the
    // closing. The test keeps a blank text from being sent should the signal arrive while the
    // button is disabled.
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (m_save->isEnabled())
            Q_EMIT saved(this->item());
    });
}

// Starts from the fact the sheet was opened with, so its id, date, pin and other fields survive
// and only text and kind are replaced. The text is passed on as typed, untrimmed. If no kind is
// selected (index -1), the original kind stays.
MemoryItem MemoryEditSheet::item() const
{
    MemoryItem edited = m_item;
    edited.text = m_editor->toPlainText();
    edited.kind = allCases<MemoryKind>().value(m_kind->currentIndex(), m_item.kind);
    return edited;
}

// ---- the pane

MemorySettingsView::MemorySettingsView(
    MemoryService *memory, ConversationStore *store, ThemeManager *theme, QWidget *parent)
    : QWidget(parent)
    , m_memory(memory)
    , m_store(store)
    , m_theme(theme)
{
    setObjectName(u"memorySettings"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_form = new SettingsForm(this);
    outer->addWidget(m_form);

    // 1. The switches.
    SettingsSection *switches = m_form->addSection(L10n::localized(u"Memory"_s));
    SettingsRows::toggle(switches,
        L10n::localized(u"Enable memory (inject what the assistant knows about you)"_s),
        SettingsKeys::memoryEnabled);
    SettingsRows::toggle(switches,
        L10n::localized(u"Auto-learn from conversations (suggestions require your approval)"_s),
        SettingsKeys::memoryAutoExtract);
    QLabel *caption = switches->addCaption(L10n::localized(
        u"Everything is stored locally in an AES-GCM-encrypted file; retrieval runs fully on "
        u"this computer (a local word-and-spelling similarity, no network). Say \u201cremember "
        u"that \u2026\u201d in any chat to store a fact instantly. Profile and pinned items are "
        u"always injected; other memories are retrieved by relevance."_s));
    caption->setObjectName(u"memoryCaption"_s);

    // 2. Suggestions.
    m_suggestions = m_form->addSection(L10n::localized(u"Suggestions awaiting your approval"_s));
    m_suggestions->setObjectName(u"suggestionsSection"_s);
    auto *suggestionBox = new QWidget;
    m_suggestionRows = new QVBoxLayout(suggestionBox);
    m_suggestionRows->setContentsMargins(0, 0, 0, 0);
    m_suggestions->addRow(suggestionBox);

    // 3. Adding.
    SettingsSection *adding = m_form->addSection(L10n::localized(u"Add a memory"_s));
    auto *addRow = PaneParts::hbox(8);
    m_newKind = new QComboBox(addRow);
    m_newKind->setObjectName(u"newKind"_s);
    m_newKind->setFixedWidth(110);
    for (const MemoryKind kind : allCases<MemoryKind>())
        m_newKind->addItem(Icons::symbol(MemoryPaneRules::symbol(kind)), displayName(kind));
    // Uses the enum's number as the row, which holds only while allCases lists the kinds in
    // numeric order.
    m_newKind->setCurrentIndex(int(MemoryKind::memory));
    m_folder = new QComboBox(addRow);
    m_folder->setObjectName(u"newFolder"_s);
    m_folder->setFixedWidth(140);
    m_newText = new QLineEdit(addRow);
    m_newText->setObjectName(u"newText"_s);
    m_add = new QPushButton(L10n::localized(u"Add"_s), addRow);
    m_add->setObjectName(u"add"_s);
    for (QWidget *w : {static_cast<QWidget *>(m_newKind), static_cast<QWidget *>(m_folder),
             static_cast<QWidget *>(m_newText), static_cast<QWidget *>(m_add)})
        PaneParts::hlayout(addRow)->addWidget(w, w == m_newText ? 1 : 0);
    adding->addRow(addRow);
    // Connected only after all four widgets exist and the kinds are filled in: the first addItem
    // already changes the current index, and refreshAddRow reads the folder box, the text field
    // and the Add button.
    connect(m_newKind, &QComboBox::currentIndexChanged, this, &MemorySettingsView::refreshAddRow);
    connect(m_folder, &QComboBox::currentIndexChanged, this, &MemorySettingsView::refreshAddRow);
    connect(m_newText, &QLineEdit::textChanged, this, &MemorySettingsView::refreshAddRow);
    // Return adds without the button's rule: a blank text only clears the field.
    connect(m_newText, &QLineEdit::returnPressed, this, &MemorySettingsView::addMemory);
    connect(m_add, &QPushButton::clicked, this, &MemorySettingsView::addMemory);

    // 4. The stored list.
    m_stored = m_form->addSection(L10n::localized(u"Stored memories (%1)"_s).arg(0));
    auto *searchRow = PaneParts::hbox(6);
    auto *glass = SymbolButton::decoration(u"magnifyingglass"_s,
        ViewStyle::symbolSize(ViewStyle::font(font(), ViewStyle::TextStyle::caption)),
        [](const QPalette &p) { return ViewStyle::secondary(p); });
    m_search = new QLineEdit(searchRow);
    m_search->setObjectName(u"search"_s);
    m_search->setPlaceholderText(L10n::localized(u"Search memories\u2026"_s));
    m_search->setFrame(false);
    PaneParts::hlayout(searchRow)->addWidget(glass);
    PaneParts::hlayout(searchRow)->addWidget(m_search, 1);
    m_stored->addRow(searchRow);
    // The list calls this function at every paint, possibly after the theme manager is gone. The
    // guarded pointer then reads as null and the palette's highlight colour is used.
    const QPointer<ThemeManager> accent = m_theme;
    m_list = new MemoryRowList([accent](const QPalette &p) {
        return accent ? accent->accent() : p.color(QPalette::Highlight);
    });
    connect(m_list, &MemoryRowList::activated, this, &MemorySettingsView::activate);
    m_rowsRow = m_stored->addRow(m_list);
    m_empty = new SecondaryLabel(
        L10n::localized(
            u"No memories yet \u2014 say \u201cremember that \u2026\u201d in a chat, or "
            u"add one above."_s),
        ViewStyle::TextStyle::caption);
    m_empty->setObjectName(u"emptyMemories"_s);
    m_empty->setWordWrap(true);
    m_emptyRow = m_stored->addRow(m_empty);
    // Each change of the search rebuilds the list, hidden or not, so the rows kept in m_shown
    // belong to the search text that updateChangedRows reads.
    connect(m_search, &QLineEdit::textChanged, this, &MemorySettingsView::buildRows);

    // 5. Privacy.
    SettingsSection *privacy = m_form->addSection(L10n::localized(u"Privacy"_s));
    auto *privacyRow = PaneParts::hbox(8);
    m_export = new QPushButton(L10n::localized(u"Export All (JSON)\u2026"_s), privacyRow);
    m_export->setObjectName(u"export"_s);
    m_erase = new QPushButton(L10n::localized(u"Erase All Memories\u2026"_s), privacyRow);
    m_erase->setObjectName(u"erase"_s);
    ViewStyle::setColor(m_erase, ViewStyle::red, {QPalette::ButtonText});
    PaneParts::hlayout(privacyRow)->addWidget(m_export);
    PaneParts::hlayout(privacyRow)->addStretch(1);
    PaneParts::hlayout(privacyRow)->addWidget(m_erase);
    privacy->addRow(privacyRow);
    connect(m_export, &QPushButton::clicked, this, &MemorySettingsView::exportAll);
    connect(m_erase, &QPushButton::clicked, this, &MemorySettingsView::askToErase);

    // Both services may be null. The pane is still built, with empty lists and no folders to
    // choose from.
    if (memory) {
        connect(memory, &MemoryService::itemsChanged, this, &MemorySettingsView::followItems);
        // Suggestions have no row-by-row path as the items do: a change rebuilds the whole
        // section.
        connect(memory, &MemoryService::suggestionsChanged, this, [this] {
            m_suggestionsStale = true;
            if (isVisible())
                buildSuggestions();
        });
    }
    if (store)
        connect(
            store, &ConversationStore::foldersChanged, this, &MemorySettingsView::refreshFolders);
    refreshFolders();
    refreshAddRow();
    // The rows and suggestions are made when the pane is first shown.
}

void MemorySettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_suggestionsStale)
        buildSuggestions();
    if (m_rowsStale)
        buildRows();
}

QLabel *MemorySettingsView::storedHeader() const
{
    return m_stored->header();
}

QWidget *MemorySettingsView::suggestionsSection() const
{
    return m_suggestions;
}

// The first entry, "Choose folder…", carries a null id, which is reported here as no folder.
std::optional<QUuid> MemorySettingsView::chosenFolder() const
{
    const QUuid id = m_folder->currentData().toUuid();
    return id.isNull() ? std::nullopt : std::optional<QUuid>(id);
}

// Refills the box while keeping the chosen folder by id, so renaming or reordering folders does
// not lose the choice.
void MemorySettingsView::refreshFolders()
{
    const QUuid chosen = m_folder->currentData().toUuid();
    // Clearing and filling would each signal an index change and run refreshAddRow on a
    // half-filled box. With the signals blocked, it is called once at the end instead.
    const QSignalBlocker quiet(m_folder);
    m_folder->clear();
    m_folder->addItem(L10n::localized(u"Choose folder\u2026"_s), QUuid());
    if (m_store)
        for (const ChatFolder &folder : m_store->folders())
            m_folder->addItem(folder.name, folder.id);
    // findData gives -1 when the chosen folder no longer exists; max turns that into 0, the
    // "Choose folder…" entry, which disables Add for a project fact.
    m_folder->setCurrentIndex(std::max(0, m_folder->findData(chosen)));
    refreshAddRow();
}

// Runs after any change of kind, folder or text, so the folder box, the hint and the Add button
// agree with one another.
void MemorySettingsView::refreshAddRow()
{
    const MemoryKind kind = allCases<MemoryKind>().value(m_newKind->currentIndex());
    m_folder->setVisible(kind == MemoryKind::project);
    m_newText->setPlaceholderText(MemoryPaneRules::placeholder(kind));
    m_add->setEnabled(MemoryPaneRules::canAdd(m_newText->text(), kind, chosenFolder()));
}

void MemorySettingsView::addMemory()
{
    const MemoryKind kind = allCases<MemoryKind>().value(m_newKind->currentIndex());
    // The tests run left to right, so add is called only with a service and a text that is not
    // blank, and the warning appears only when add itself fails. A folder left chosen in the
    // hidden box is dropped unless the kind is project.
    if (m_memory && !TextUtil::trimWhitespaceAndNewlines(m_newText->text()).isEmpty()
        && !m_memory->add(m_newText->text(), kind,
            kind == MemoryKind::project ? chosenFolder() : std::nullopt, u"manual"_s, 1.0)) {
        // The typed fact stays in the field.
        WindowDialogs::warn(
            window(), u"memoryAddError"_s, u"The memory was not added."_s, m_memory->lastError());
        return;
    }
    // Clearing signals a text change, which runs refreshAddRow and disables Add again.
    m_newText->clear();
}

// Throws the old rows away and makes one for each suggestion. With none, the whole section
// disappears, heading included.
void MemorySettingsView::buildSuggestions()
{
    m_suggestionsStale = false;
    PaneParts::discardAll(m_suggestionRows);
    // A named local, because the reference below may bind to it and is used until the function
    // ends.
    const QList<MemorySuggestion> none;
    const QList<MemorySuggestion> &suggestions = m_memory ? m_memory->suggestions() : none;
    m_suggestions->setVisible(!suggestions.isEmpty());
    for (const MemorySuggestion &s : suggestions) {
        auto *row = PaneParts::hbox(8);
        row->setObjectName(u"suggestionRow"_s);
        auto *bulb = SymbolButton::decoration(u"lightbulb.fill"_s, ViewStyle::symbolSize(font()),
            [](const QPalette &) { return SidebarStyle::yellow(); });
        auto *texts = new QWidget(row);
        auto *column = new QVBoxLayout(texts);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(1);
        QLabel *text = plain(s.text, ViewStyle::font(font(), ViewStyle::TextStyle::callout), texts);
        text->setWordWrap(true);
        column->addWidget(text);
        column->addWidget(new SecondaryLabel(
            L10n::localized(u"from: %1"_s).arg(s.source), ViewStyle::TextStyle::caption2));
        auto *keep = new QPushButton(L10n::localized(u"Keep"_s), row);
        keep->setObjectName(u"keep"_s);
        ViewStyle::makeProminent(
            keep, m_theme ? m_theme->accent() : palette().color(QPalette::Highlight));
        auto *dismiss = new QPushButton(L10n::localized(u"Dismiss"_s), row);
        dismiss->setObjectName(u"dismiss"_s);
        // Holds its own copy of the suggestion: the click comes long after this loop, when the
        // service's list may have changed.
        connect(keep, &QPushButton::clicked, this, [this, s] {
            if (m_memory)
                m_memory->acceptSuggestion(s);
        });
        connect(dismiss, &QPushButton::clicked, this, [this, id = s.id] {
            if (m_memory)
                m_memory->dismissSuggestion(id);
        });
        QHBoxLayout *layout = PaneParts::hlayout(row);
        layout->addWidget(bulb);
        layout->addWidget(texts, 1);
        layout->addWidget(keep);
        layout->addWidget(dismiss);
        m_suggestionRows->addWidget(row);
    }
}

// Rebuilds the list from the service's items and the search, then records in m_shown what was
// shown, for later comparison.
void MemorySettingsView::buildRows()
{
    m_rowsStale = false;
    const QList<MemoryItem> none;
    const QList<MemoryItem> &items = m_memory ? m_memory->items() : none;
    QList<MemoryItem> shown = MemoryPaneRules::filtered(items, m_search->text());
    // Counts the matches, not the stored facts: with 12 stored and 3 matching the search, the
    // heading says 3.
    m_stored->header()->setText(L10n::localized(u"Stored memories (%1)"_s).arg(shown.size()));
    // The hint appears only when nothing is stored. A search without a match hides the list as
    // well and leaves just the heading and the search field.
    m_emptyRow->setVisible(items.isEmpty());
    m_rowsRow->setVisible(!shown.isEmpty());
    // Export and erase act on the stored facts whatever the search says, so they depend on items
    // and not on shown.
    m_export->setEnabled(!items.isEmpty());
    m_erase->setEnabled(!items.isEmpty());

    QHash<QUuid, qsizetype> rowOf;
    rowOf.reserve(shown.size());
    for (qsizetype row = 0; row < shown.size(); ++row) {
        shown[row].embedding.reset(); // never shown; the service keeps it
        rowOf.insert(shown[row].id, row);
    }
    // One entry for each stored fact, in the service's order, with its row in the list or -1 if
    // the search hides it. If the service holds an old memory, a profile fact and a hidden one,
    // their rows are 1, 0 and -1.
    m_shown.clear();
    m_shown.reserve(size_t(items.size()));
    for (const MemoryItem &item : items) {
        MemoryItem kept = item;
        kept.embedding.reset();
        m_shown.push_back({std::move(kept), rowOf.value(item.id, -1)});
    }
    // Must come last: the move gives the list away, and the count and the row numbers above are
    // read from it.
    m_list->setItems(std::move(shown));
}

// A hidden pane does no work here, however many changes arrive; one rebuild at the next showing
// covers them.
void MemorySettingsView::followItems()
{
    if (!isVisible()) {
        m_rowsStale = true;
        return;
    }
    if (!updateChangedRows())
        buildRows();
}

// Replaces only the rows whose facts differ and returns true, or returns false if the list has to
// be rebuilt. The first loop only compares, so a false result leaves both the list and m_shown
// untouched.
bool MemorySettingsView::updateChangedRows()
{
    // With stale rows m_shown describes an older state, so comparing with it proves nothing.
    if (!m_memory || m_rowsStale)
        return false;
    const QList<MemoryItem> &items = m_memory->items();
    // A different count means that facts were added or removed, which moves rows.
    if (items.size() != qsizetype(m_shown.size()))
        return false;
    const QString query = TextUtil::trimSpacesAndTabs(m_search->text()).toLower();
    std::vector<qsizetype> changed;
    for (qsizetype p = 0; p < items.size(); ++p) {
        const MemoryItem &now = items[p];
        const Shown &was = m_shown[size_t(p)];
        // The order of the rows follows the kind and the date; the search, the text.
        if (now.id != was.item.id || now.kind != was.item.kind
            || now.createdAt != was.item.createdAt)
            return false;
        const bool newText = now.text != was.item.text;
        // An edit may bring a fact into the search result or take it out. With the search "tea",
        // changing "likes tea" to "likes coffee" gives no match for a fact that has a row, so the
        // list is rebuilt.
        if (newText && !query.isEmpty() && now.text.toLower().contains(query) != (was.row >= 0))
            return false;
        // These fields change how a row looks but not its place, since the sort ignores them, the
        // pin included.
        if (newText || now.source != was.item.source || now.useCount != was.item.useCount
            || now.pinned != was.item.pinned || now.scopeFolderID != was.item.scopeFolderID)
            changed.push_back(p);
    }
    // Facts hidden by the search have no row to repaint, but their copies are refreshed too;
    // otherwise they would count as changed at every later signal.
    for (const qsizetype p : changed) {
        Shown &was = m_shown[size_t(p)];
        was.item = items[p];
        was.item.embedding.reset();
        if (was.row >= 0)
            m_list->setItem(was.row, was.item);
    }
    return true;
}

// Pin and delete only tell the service. The rows are not touched here; they follow through
// itemsChanged.
void MemorySettingsView::activate(const QUuid &id, MemoryRowList::Button button)
{
    if (!m_memory)
        return;
    switch (button) {
    case MemoryRowList::Button::pin:
        m_memory->togglePin(id);
        return;
    case MemoryRowList::Button::remove:
        m_memory->remove(id);
        return;
    case MemoryRowList::Button::edit:
        // The signal carries only an id, so the fact is looked up as it is now. If it has gone in
        // the meantime, no sheet opens.
        for (const MemoryItem &item : m_memory->items())
            if (item.id == id)
                return openEditor(item);
        return;
    }
}

void MemorySettingsView::openEditor(const MemoryItem &item)
{
    // One sheet at a time: while one is open, another edit request is ignored.
    if (m_sheet)
        return;
    auto *sheet = new MemoryEditSheet(item, this);
    // Runs from the sheet's own signals, so the sheet must not be deleted on the spot; deleteLater
    // waits until control is back in the event loop.
    const auto close = [sheet] {
        sheet->close();
        sheet->deleteLater();
    };
    connect(sheet, &MemoryEditSheet::saved, this, [this, close](const MemoryItem &edited) {
        if (m_memory)
            m_memory->update(edited);
        close();
    });
    connect(sheet, &MemoryEditSheet::cancelled, this, close);
    // Escape and the window's close button end here. QDialog can also emit this signal from within
    // close(), so the function may run twice; a second deleteLater does no harm.
    connect(sheet, &QDialog::rejected, this, close);
    m_sheet = sheet;
    sheet->open();
}

void MemorySettingsView::exportAll()
{
    // A second click while the save dialog is open does nothing.
    if (!m_memory || m_exportDialog)
        return;
    // The facts as they are now, before the dialog opens.
    const std::optional<QByteArray> json = m_memory->exportJSON();
    if (!json)
        return;
    QFileDialog *dialog = WindowDialogs::saveDialog(window(), u"memoryExportPanel"_s,
        WindowDialogs::standardFolder(QStandardPaths::HomeLocation));
    dialog->setWindowTitle(u"Export Memories"_s);
    dialog->setMimeTypeFilters({u"application/json"_s});
    // A name typed without an extension gets .json.
    dialog->setDefaultSuffix(u"json"_s);
    dialog->selectFile(u"tavrine-memories.json"_s);
    // The dialog, not the pane, carries the write: the pane may go while it is open.
    connect(dialog, &QFileDialog::fileSelected, dialog,
        [bytes = *json, window = QPointer<QWidget>(window())](const QString &path) {
            // Plain text about the user: private from its first byte, like the sealed file.
            const AtomicFile::Result written = AtomicFile::write(path, bytes, 0600);
            // If the window was closed in the meantime, a failed write has no place for its
            // message and is passed over.
            if (!written && window)
                WindowDialogs::warn(window, u"memoryExportError"_s,
                    u"The memories could not be exported."_s, written.error->text);
        });
    m_exportDialog = dialog;
    dialog->open();
}

void MemorySettingsView::askToErase()
{
    if (m_confirm || !m_memory)
        return;
    auto *box = new QMessageBox(this);
    box->setObjectName(u"eraseConfirmation"_s);
    // The box deletes itself once it closes, so there is no clean-up in the handler.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    // Names the full number of stored facts, not the matches of a search, because eraseAll takes
    // no account of the search.
    box->setText(MemoryPaneRules::eraseTitle(m_memory->items().size()));
    QPushButton *erase
        = box->addButton(L10n::localized(u"Erase Everything"_s), QMessageBox::DestructiveRole);
    erase->setObjectName(u"confirmErase"_s);
    QPushButton *cancel = box->addButton(L10n::localized(u"Cancel"_s), QMessageBox::RejectRole);
    cancel->setObjectName(u"cancelErase"_s);
    // Return and Escape both lead to Cancel, so erasing takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // open() returns at once and the answer comes later, so m_memory is tested again before it is
    // used.
    connect(box, &QMessageBox::buttonClicked, this, [this, erase](QAbstractButton *clicked) {
        if (clicked == erase && m_memory)
            m_memory->eraseAll();
    });
    m_confirm = box;
    box->open();
}
