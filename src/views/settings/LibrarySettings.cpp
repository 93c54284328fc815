/*
 * Shows two editable lists, prompt templates and personas, each above a small form that adds an
 * entry. The libraries own the data: adding or deleting only calls the library, and its change
 * signal makes the matching show method throw away all rows and build them again. Nothing here
 * edits a row in place, so what is on screen comes from the library's current list. The Add
 * buttons share one check that runs whenever one of the required fields changes. Either library
 * may be null or disappear, so it is tested before each use.
 */
#include "views/settings/LibrarySettings.h"

#include "core/L10n.h"
#include "models/ChatModels.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/libraries/PromptLibrary.h"
#include "views/settings/SettingsBinding.h"
#include "views/widgets/ClampedText.h"
#include "views/widgets/ViewStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
constexpr int kEmojiFieldWidth = 56;
// Fills the emoji field at the start and again after each added persona.
const QString kDefaultEmoji = u"\U0001F916"_s;

// A bordered text area that grows with its text from two to four lines, then scrolls.
class GrowingTextField : public QPlainTextEdit {
public:
    explicit GrowingTextField(const QString &placeholder)
    {
        setPlaceholderText(placeholder);
        // Tab moves to the next field instead of typing a tab character, so the form can be walked
        // through by keyboard.
        setTabChangesFocus(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Typing, clearing and rewrapping after a width change all alter the layout's size, so
        // this one signal covers every reason to resize.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
            this, [this] { fitLines(); });
        fitLines();
    }

private:
    // The layout of a QPlainTextEdit reports its height in lines, not pixels. An empty field
    // counts 1 line and is raised to 2, three lines stay 3, and ten are cut to 4, after which the
    // text scrolls.
    void fitLines()
    {
        const int lines
            = std::clamp(int(document()->documentLayout()->documentSize().height()), 2, 4);
        // The frame and the document margin appear above and below the text, so both count twice;
        // without them the last line would be cut off.
        const int frame = 2 * (frameWidth() + int(document()->documentMargin()));
        setFixedHeight(lines * fontMetrics().lineSpacing() + frame);
    }
};

// One library entry: optional emoji, the name over one line of its text, and a trash button.
QWidget *entryRow(const QString &emoji, bool showEmoji, const QString &name, const QString &detail,
    const QString &objectName, std::function<void()> remove)
{
    // Has no parent yet; the layout it is added to gives it one, and clearRows() ends its life.
    auto *row = new QWidget;
    row->setObjectName(objectName);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (showEmoji) {
        auto *face = new QLabel(emoji, row);
        // Plain text keeps a name or emoji field that contains markup from being rendered as rich
        // text.
        face->setTextFormat(Qt::PlainText);
        face->setFont(ViewStyle::emojiFont(face->font()));
        layout->addWidget(face);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(name, row);
    title->setTextFormat(Qt::PlainText);
    title->setFont(ViewStyle::font(row->font(), ViewStyle::TextStyle::callout, QFont::Medium));
    texts->addWidget(title);
    auto *line = new ClampedLabel(1, row);
    line->setFont(ViewStyle::font(row->font(), ViewStyle::TextStyle::caption));
    ViewStyle::setColor(line, ViewStyle::secondary);
    // One line: the first line of the text, cut with an ellipsis.
    line->setText(QString(detail).replace(u'\n', u' '));
    texts->addWidget(line);
    layout->addLayout(texts, 1);
    auto *trash = new QPushButton(row);
    trash->setObjectName(u"delete"_s);
    setFollowingIcon(trash, u"trash"_s);
    trash->setAccessibleName(u"Delete "_s + name);
    // The row is the context object, so the handler goes away together with the row it belongs to.
    QObject::connect(trash, &QPushButton::clicked, row, std::move(remove));
    layout->addWidget(trash);
    return row;
}

// Where the entries go, 10 pt apart.
QWidget *entryColumn(const QString &name)
{
    auto *box = new QWidget;
    box->setObjectName(name);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return box;
}

// Empties a list before it is rebuilt. A click on a row's trash button can lead here through the
// library's change signal while that button is still handling the click, so the widgets are
// released with deleteLater() and not deleted on the spot.
void clearRows(QWidget *rows)
{
    QLayout *layout = rows->layout();
    // takeAt() hands over the layout item and returns null once the layout is empty, which ends
    // the loop. Deleting the item does not delete its widget, so both need releasing.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

QWidget *buttonRow(QPushButton *button)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the free width and pushes the button to the trailing edge.
    layout->addStretch(1);
    layout->addWidget(button);
    return row;
}
} // namespace

LibrarySettings::LibrarySettings(
    PromptLibrary *prompts, OccupationLibrary *occupations, QWidget *parent)
    : SettingsForm(parent)
    , m_prompts(prompts)
    , m_occupations(occupations)
{
    // Both sections must exist before the calls below: the show methods fill their columns, and
    // updateAddButtons() reads the fields of both forms at once.
    setObjectName(u"librarySettings"_s);
    addPromptSection();
    addOccupationSection();
    if (prompts)
        connect(prompts, &PromptLibrary::templatesChanged, this, &LibrarySettings::showTemplates);
    if (occupations)
        connect(occupations, &OccupationLibrary::occupationsChanged, this,
            &LibrarySettings::showOccupations);
    showTemplates();
    showOccupations();
    updateAddButtons();
}

void LibrarySettings::addPromptSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Prompt Library"_s));
    m_templateRows = entryColumn(u"templateRows"_s);
    // The wrapper that addRow() returns is kept as well, because an empty list hides the whole row
    // and not just the column inside it.
    m_templateRowsRow = section->addRow(m_templateRows);

    auto *form = new QWidget;
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_templateName = new QLineEdit;
    m_templateName->setObjectName(u"templateName"_s);
    m_templateName->setPlaceholderText(L10n::localized(u"Template name"_s));
    layout->addWidget(m_templateName);
    m_templateContent
        = new GrowingTextField(L10n::localized(u"Template content (prefixed to your message)"_s));
    m_templateContent->setObjectName(u"templateContent"_s);
    layout->addWidget(m_templateContent);
    m_addTemplate = new QPushButton(L10n::localized(u"Add Prompt Template"_s));
    m_addTemplate->setObjectName(u"addTemplate"_s);
    layout->addWidget(buttonRow(m_addTemplate));
    section->addRow(form);

    connect(m_templateName, &QLineEdit::textChanged, this, &LibrarySettings::updateAddButtons);
    connect(
        m_templateContent, &QPlainTextEdit::textChanged, this, &LibrarySettings::updateAddButtons);
    connect(m_addTemplate, &QPushButton::clicked, this, &LibrarySettings::addTemplate);
}

void LibrarySettings::addOccupationSection()
{
    SettingsSection *section
        = addSection(L10n::localized(u"%1 (AI personas)"_s).arg(L10n::localized(u"Occupations"_s)));
    m_occupationRows = entryColumn(u"occupationRows"_s);
    m_occupationRowsRow = section->addRow(m_occupationRows);

    auto *form = new QWidget;
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *names = new QHBoxLayout;
    // The text is set before any signal is connected. The emoji has no part in updateAddButtons(),
    // so its changes are not followed.
    m_occupationEmoji = new QLineEdit(kDefaultEmoji);
    m_occupationEmoji->setObjectName(u"occupationEmoji"_s);
    m_occupationEmoji->setPlaceholderText(L10n::localized(u"Emoji"_s));
    m_occupationEmoji->setFixedWidth(kEmojiFieldWidth);
    m_occupationEmoji->setFont(ViewStyle::emojiFont(m_occupationEmoji->font()));
    names->addWidget(m_occupationEmoji);
    m_occupationName = new QLineEdit;
    m_occupationName->setObjectName(u"occupationName"_s);
    m_occupationName->setPlaceholderText(L10n::localized(u"Occupation name"_s));
    names->addWidget(m_occupationName, 1);
    layout->addLayout(names);
    m_occupationPrompt = new GrowingTextField(L10n::localized(u"System prompt for this persona"_s));
    m_occupationPrompt->setObjectName(u"occupationPrompt"_s);
    layout->addWidget(m_occupationPrompt);
    m_addOccupation = new QPushButton(L10n::localized(u"Add AI Occupation"_s));
    m_addOccupation->setObjectName(u"addOccupation"_s);
    layout->addWidget(buttonRow(m_addOccupation));
    section->addRow(form);

    connect(m_occupationName, &QLineEdit::textChanged, this, &LibrarySettings::updateAddButtons);
    connect(
        m_occupationPrompt, &QPlainTextEdit::textChanged, this, &LibrarySettings::updateAddButtons);
    connect(m_addOccupation, &QPushButton::clicked, this, &LibrarySettings::addOccupation);
}

void LibrarySettings::showTemplates()
{
    clearRows(m_templateRows);
    if (!m_prompts)
        return;
    for (const PromptTemplate &t : m_prompts->templates()) {
        // Copied for the click handler, which runs long after the loop's reference has ended.
        const QUuid id = t.id;
        m_templateRows->layout()->addWidget(entryRow({}, false, t.name, t.content,
            u"template_"_s + id.toString(QUuid::WithoutBraces), [this, id] {
                // Checked again at the click, since the library may have gone since the row was
                // built.
                if (m_prompts)
                    m_prompts->remove(id);
            }));
    }
    // An empty list would otherwise leave a blank row above the form.
    m_templateRowsRow->setVisible(!m_prompts->templates().isEmpty());
}

void LibrarySettings::showOccupations()
{
    clearRows(m_occupationRows);
    if (!m_occupations)
        return;
    // Same scheme as showTemplates(), but with the emoji shown in front of the name.
    for (const AIOccupation &o : m_occupations->occupations()) {
        const QUuid id = o.id;
        m_occupationRows->layout()->addWidget(entryRow(o.emoji, true, o.name, o.systemPrompt,
            u"occupation_"_s + id.toString(QUuid::WithoutBraces), [this, id] {
                if (m_occupations)
                    m_occupations->remove(id);
            }));
    }
    m_occupationRowsRow->setVisible(!m_occupations->occupations().isEmpty());
}

void LibrarySettings::changeEvent(QEvent *event)
{
    SettingsForm::changeEvent(event);
    // The rows' second lines hold the secondary colour of the palette they were made in.
    if (event->type() == QEvent::PaletteChange) {
        showTemplates();
        showOccupations();
    }
}

void LibrarySettings::updateAddButtons()
{
    // Needs the library and two fields that are not blank. A template with a name but no content
    // keeps its button disabled.
    m_addTemplate->setEnabled(m_prompts && !SettingsBinding::isBlank(m_templateName->text())
        && !SettingsBinding::isBlank(m_templateContent->toPlainText()));
    m_addOccupation->setEnabled(m_occupations && !SettingsBinding::isBlank(m_occupationName->text())
        && !SettingsBinding::isBlank(m_occupationPrompt->toPlainText()));
}

void LibrarySettings::addTemplate()
{
    if (!m_prompts)
        return;
    // A new id, the writing-hand emoji, "General" and the current time come with the record.
    PromptTemplate added;
    // Passed on as typed; the blank check that enables the button does not trim the text.
    added.name = m_templateName->text();
    added.content = m_templateContent->toPlainText();
    m_prompts->add(added);
    // Clearing fires textChanged, so updateAddButtons() disables the button and a second click
    // cannot add the same template again.
    m_templateName->clear();
    m_templateContent->clear();
}

void LibrarySettings::addOccupation()
{
    if (!m_occupations)
        return;
    m_occupations->add(
        m_occupationName->text(), m_occupationEmoji->text(), m_occupationPrompt->toPlainText());
    m_occupationName->clear();
    m_occupationPrompt->clear();
    // Goes back to the default rather than to empty, so the next persona starts with an emoji too.
    m_occupationEmoji->setText(kDefaultEmoji);
}
