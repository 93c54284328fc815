/*
 * Edits a copy of a prompt template in a form: each input writes its value into m_template first
 * and then redraws what depends on it. Icon, name and text edits go through refresh(), which
 * derives the title, checked icon, variable chips, preview and save button from that copy.
 * Category edits go through refreshCategories() alone, since nothing else displays the category.
 * The constructor builds the form before the first refresh, because both refresh methods use its
 * widgets unchecked. save() passes the copy to the callback.
 */
#include "views/prompts/PromptEditor.h"

#include "core/TextUtil.h"
#include "services/libraries/PromptLibrary.h"
#include "views/prompts/VariableChip.h"
#include "views/widgets/ClampedText.h"
#include "views/widgets/EmojiLabel.h"
#include "views/widgets/ViewStyle.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;
using ViewStyle::TextStyle;

//! One icon of the editor's choice: the emoji on a rounded square, tinted and outlined in the
//! accent while it is the template's icon (checked).
class EmojiButton : public QAbstractButton {
public:
    static constexpr int kSide = 34;

    // The emoji is stored as the button's text, which refresh() compares with the template's icon
    // to decide which button is checked.
    EmojiButton(const QString &emoji, QColor accent, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_accent(std::move(accent))
    {
        setObjectName(u"emojiButton"_s);
        setText(emoji);
        setFont(ViewStyle::emojiFont(ViewStyle::font(font(), TextStyle::title3)));
        setFixedSize(kSide, kSide);
        setFocusPolicy(Qt::TabFocus);
        // The editor sets the checked state after every click.
        setCheckable(true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset of 0.75 is half the 1.5 pen, so the outline stays inside the widget instead of
        // being cut at its edge.
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        painter.setBrush(isChecked() ? ViewStyle::faded(m_accent, 0.2)
                                     : ViewStyle::faded(ViewStyle::quaternary(palette()), 0.4));
        // Keyboard focus draws the same outline as the checked state; only the fill tells the two
        // apart.
        painter.setPen(isChecked() || hasFocus() ? QPen(m_accent, 1.5) : QPen(Qt::NoPen));
        painter.drawRoundedRect(box, 8, 8);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
    }

private:
    QColor m_accent;
};

namespace {

//! The icons in as many columns of at least 34 points as fit, rows 6 apart.
class EmojiGrid : public QWidget {
public:
    static constexpr int kColumnSpacing = 8;
    static constexpr int kRowSpacing = 6;

    explicit EmojiGrid(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Takes ownership of the button through its parent. Positions are assigned in resizeEvent()
    // alone, so buttons are added before the grid gets its size.
    void add(EmojiButton *button)
    {
        button->setParent(this);
        m_buttons.append(button);
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    // Rounds the row count up. With 20 buttons at width 400 there are 9 columns, so (20 + 8) / 9 =
    // 3 rows and 3 * 34 + 2 * 6 = 114 points. The max keeps an empty grid at height 0 rather than
    // a negative spacing.
    int heightForWidth(int width) const override
    {
        const qsizetype rows = (m_buttons.size() + columns(width) - 1) / columns(width);
        return int(rows * EmojiButton::kSide + std::max<qsizetype>(0, rows - 1) * kRowSpacing);
    }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    QSize minimumSizeHint() const override { return {EmojiButton::kSide, EmojiButton::kSide}; }

protected:
    // Shares the full width among the columns and centres each fixed-size button in its cell. At
    // width 400 with 9 columns a cell is (400 - 64) / 9 = 37.3 wide, so the second button starts
    // at 45.3 + 1.7 = 47.
    void resizeEvent(QResizeEvent *) override
    {
        const int count = columns(width());
        const double cell = double(width() - (count - 1) * kColumnSpacing) / count;
        for (qsizetype i = 0; i < m_buttons.size(); ++i) {
            const qsizetype row = i / count, column = i % count;
            const double x = column * (cell + kColumnSpacing) + (cell - EmojiButton::kSide) / 2;
            m_buttons[i]->move(int(std::lround(x)), int(row * (EmojiButton::kSide + kRowSpacing)));
        }
    }

private:
    static int columns(int width)
    {
        // One spacing is added to the width because the last column has none after it: 400 gives
        // 408 / 42 = 9. At least one column is returned, as the callers divide by the result.
        return std::max(1, (width + kColumnSpacing) / (EmojiButton::kSide + kColumnSpacing));
    }

    QList<EmojiButton *> m_buttons;
};

} // namespace

// The base class is initialised before the members, so it receives the accent before that is moved
// into m_accent.
PromptEditor::PromptEditor(PromptTemplate tmpl, PromptLibrary *prompts, QColor accent,
    std::function<void(const PromptTemplate &)> onSave, std::function<void()> onCancel,
    QWidget *parent)
    : EditorSheet(QSize(kWidth, kHeight), u"Save Prompt"_s, accent, std::move(onCancel), parent)
    , m_template(std::move(tmpl))
    , m_prompts(prompts)
    , m_accent(std::move(accent))
    , m_onSave(std::move(onSave))
{
    setForm(buildForm());
    // Keeps the picker current when the library changes while the sheet is open. Without a library
    // the picker offers just the template's own category.
    if (m_prompts)
        connect(
            m_prompts, &PromptLibrary::templatesChanged, this, &PromptEditor::refreshCategories);
    refreshCategories();
    refresh();
}

const QStringList &PromptEditor::emojiChoices()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QStringList choices = [] {
        QStringList out;
        // Some entries are two code points, the second being the variation selector U+FE0F that
        // asks for the colour form. It is part of the stored string and counts when icons are
        // compared.
        for (const char32_t *emoji :
            {U"\u270D\uFE0F", U"\U0001F9E0", U"\U0001F4A1", U"\U0001F41B", U"\U0001F6E0\uFE0F",
                U"\U0001F9EA", U"\U0001F4DD", U"\U0001F4E7", U"\u2728", U"\U0001F30D",
                U"\U0001F4CA", U"\u2696\uFE0F", U"\U0001F608", U"\U0001F3A8", U"\U0001F3AF",
                U"\U0001F680", U"\U0001F52C", U"\U0001F4DA", U"\U0001F5E3\uFE0F", U"\U0001F9FE"})
            out.append(QString::fromUcs4(emoji));
        return out;
    }();
    return choices;
}

// Builds the form top to bottom. Text inputs get their initial value before their signal is
// connected: a handler running this early would call refresh() while the widgets further down are
// still null.
QWidget *PromptEditor::buildForm()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    // Icon.
    auto *grid = new EmojiGrid;
    for (const QString &emoji : emojiChoices()) {
        auto *button = new EmojiButton(emoji, m_accent);
        // The click has already toggled the button by the time this runs. refresh() then sets all
        // the buttons again, so clicking the current icon leaves it checked and choosing another
        // unchecks the old one.
        connect(button, &QAbstractButton::clicked, this, [this, emoji] {
            m_template.emoji = emoji;
            refresh();
        });
        grid->add(button);
        m_emojiButtons.append(button);
    }
    column->addWidget(captioned(u"Icon"_s, grid));

    // Name.
    m_name = new QLineEdit(m_template.name);
    m_name->setObjectName(u"nameField"_s);
    m_name->setPlaceholderText(u"Prompt name"_s);
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_template.name = text;
        refresh();
    });
    column->addWidget(m_name);

    // Category: picked, or typed anew.
    auto *categoryRow = new QWidget;
    auto *categoryLayout = new QHBoxLayout(categoryRow);
    categoryLayout->setContentsMargins(0, 0, 0, 0);
    m_category = new QComboBox;
    m_category->setObjectName(u"categoryPicker"_s);
    m_category->setFixedWidth(160);
    // activated is emitted for the user's choice, not for setCurrentIndex(), so the rebuild in
    // refreshCategories() cannot come back here. The text is read first because the rebuild clears
    // the items.
    connect(m_category, &QComboBox::activated, this, [this](int index) {
        m_template.category = m_category->itemText(index);
        refreshCategories();
    });
    categoryLayout->addWidget(m_category);
    m_newCategory = new QLineEdit;
    m_newCategory->setObjectName(u"newCategoryField"_s);
    m_newCategory->setPlaceholderText(u"\u2026or new category"_s);
    // Takes effect on each keystroke, and whichever of picker and field was used last decides.
    // Blank input is ignored, so emptying the field keeps the category set before and cannot
    // produce an empty one.
    connect(m_newCategory, &QLineEdit::textChanged, this, [this](const QString &text) {
        const QString trimmed = TextUtil::trimSpacesAndTabs(text);
        if (trimmed.isEmpty())
            return;
        m_template.category = trimmed;
        refreshCategories();
    });
    categoryLayout->addWidget(m_newCategory, 1);
    column->addWidget(captioned(u"Category"_s, categoryRow));

    // Text.
    auto *textPanel = new RoundedPanel(
        [](const QPalette &palette) {
            return ViewStyle::faded(ViewStyle::quaternary(palette), 0.4);
        },
        8);
    auto *textLayout = new QVBoxLayout(textPanel);
    textLayout->setContentsMargins(8, 8, 8, 8);
    m_content = new QPlainTextEdit;
    m_content->setObjectName(u"contentEditor"_s);
    m_content->setPlainText(m_template.content);
    m_content->setFont(ViewStyle::font(font(), TextStyle::callout));
    m_content->setFrameShape(QFrame::NoFrame);
    m_content->setFixedHeight(130);
    QPalette transparent = m_content->palette();
    // The edit's own background is removed so that the rounded panel behind it shows through.
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_content->setPalette(transparent);
    m_content->viewport()->setAutoFillBackground(false);
    connect(m_content, &QPlainTextEdit::textChanged, this, [this] {
        m_template.content = m_content->toPlainText();
        refresh();
    });
    textLayout->addWidget(m_content);
    column->addWidget(captioned(u"Prompt text (inserted before your message)"_s, textPanel));

    // Variables: chips when the text has any, else a hint.
    auto *variables = new QWidget;
    auto *variablesColumn = new QVBoxLayout(variables);
    variablesColumn->setContentsMargins(0, 0, 0, 0);
    variablesColumn->setSpacing(6);
    m_variablesCaption
        = ViewStyle::plainLabel(u"Variables \u2014 filled in a dynamic form at insert time"_s,
            ViewStyle::font(font(), TextStyle::caption, QFont::DemiBold), ViewStyle::secondary);
    m_variablesCaption->setObjectName(u"variablesCaption"_s);
    variablesColumn->addWidget(m_variablesCaption);
    m_variableChips = new QWidget;
    // The row does not wrap: chips beyond the width are cut off rather than widening the form.
    m_variableChips->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_variableRow = new QHBoxLayout(m_variableChips);
    m_variableRow->setContentsMargins(0, 0, 0, 0);
    m_variableRow->setSpacing(6);
    m_variableRow->setSizeConstraint(QLayout::SetNoConstraint);
    // This stretch stays the last item for good: it pushes the chips to the left, and
    // refreshVariables() inserts before it and clears the row down to it.
    m_variableRow->addStretch(1);
    variablesColumn->addWidget(m_variableChips);
    m_variablesHint = ViewStyle::plainLabel(
        u"Tip: write {variable} or {variable|default} to create fill-in fields shown at insert "
        "time."_s,
        ViewStyle::font(font(), TextStyle::caption2), ViewStyle::tertiary);
    m_variablesHint->setObjectName(u"variablesHint"_s);
    m_variablesHint->setWordWrap(true);
    variablesColumn->addWidget(m_variablesHint);
    column->addWidget(variables);

    // Preview.
    auto *preview = new RoundedPanel(
        [accent = m_accent](const QPalette &) { return ViewStyle::faded(accent, 0.06); }, 10);
    auto *previewRow = new QHBoxLayout(preview);
    previewRow->setContentsMargins(10, 10, 10, 10);
    previewRow->setSpacing(8);
    m_previewEmoji = new EmojiLabel(m_template.emoji, ViewStyle::font(font(), TextStyle::body));
    m_previewEmoji->setObjectName(u"previewEmoji"_s);
    previewRow->addWidget(m_previewEmoji, 0, Qt::AlignTop);
    m_preview = new ClampedLabel(4);
    m_preview->setObjectName(u"previewText"_s);
    m_preview->setFont(ViewStyle::font(font(), TextStyle::callout));
    ViewStyle::setColor(m_preview, ViewStyle::secondary);
    previewRow->addWidget(m_preview, 1, Qt::AlignTop);
    column->addWidget(captioned(u"Preview"_s, preview));
    column->addStretch(1);
    return content;
}

// Hands over the texts as typed, with surrounding blanks kept. Nothing is checked here; refresh()
// controls the save button that guards against a blank name or text.
void PromptEditor::save()
{
    if (m_onSave)
        m_onSave(m_template);
}

QStringList PromptEditor::uniqueCategories() const
{
    QStringList categories = m_prompts ? m_prompts->categories() : QStringList();
    // A category typed anew is not in the library yet, so it is added for the picker to have an
    // entry to select. The check avoids listing a stored one twice.
    if (!categories.contains(m_template.category))
        categories.append(m_template.category);
    return PromptLibrary::sortedCategories(categories);
}

// Rebuilds the entries from scratch instead of adding to them. While "Work" is typed the category
// passes through "W", "Wo" and "Wor", and each partial entry disappears with the next rebuild.
void PromptEditor::refreshCategories()
{
    const QStringList entries = uniqueCategories();
    // Clearing and refilling moves the current index several times; the blocker keeps those
    // intermediate changes from being signalled.
    const QSignalBlocker blocker(m_category);
    m_category->clear();
    m_category->addItems(entries);
    m_category->setCurrentIndex(int(entries.indexOf(m_template.category)));
}

// Switches between chips and hint, and rebuilds the chips when the variables differ from those
// last shown.
void PromptEditor::refreshVariables()
{
    const QList<PromptVariable> variables = PromptVariables::extract(m_template.content);
    const bool any = !variables.isEmpty();
    m_variablesCaption->setVisible(any);
    m_variableChips->setVisible(any);
    m_variablesHint->setVisible(!any);
    // refresh() also runs for name and icon edits and for text that leaves the variables alike,
    // where the chips can stay. The visibility is set before this return because at first both
    // lists may be empty and the hint must still appear.
    if (variables == m_shownVariables)
        return;
    m_shownVariables = variables;
    // takeAt() merely detaches the layout item, and deleting the item does not delete its widget,
    // so both are deleted. The trailing stretch is what remains.
    while (m_variableRow->count() > 1) {
        QLayoutItem *item = m_variableRow->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < variables.size(); ++i) {
        auto *chip = new VariableChip(variables.at(i), m_accent);
        m_variableRow->insertWidget(int(i), chip);
        // A child added to a parent that is already on screen starts hidden, so it is shown
        // explicitly.
        chip->show();
    }
}

// Derives all that depends on icon, name and text from m_template. It writes nothing back to the
// inputs, so it cannot set off their change signals.
void PromptEditor::refresh()
{
    // The name is not trimmed here: a name of blanks already makes the title.
    const QString heading
        = m_template.name.isEmpty() ? u"New Prompt"_s : m_template.emoji + u" "_s + m_template.name;
    title()->setText(heading);
    setWindowTitle(heading);
    // The comparison is exact, so a template whose icon is not among the choices leaves all the
    // buttons unchecked.
    for (EmojiButton *button : std::as_const(m_emojiButtons))
        button->setChecked(button->text() == m_template.emoji);
    refreshVariables();
    m_previewEmoji->setText(m_template.emoji);
    // Text that is not empty is followed by a caret mark (U+2038) in the preview only;
    // m_template.content stays unchanged.
    m_preview->setText(
        m_template.content.isEmpty() ? u"\u2026"_s : m_template.content + QChar(0x2038));
    // Line breaks count as content: only spaces and tabs are trimmed.
    saveButton()->setEnabled(!TextUtil::trimSpacesAndTabs(m_template.name).isEmpty()
        && !TextUtil::trimSpacesAndTabs(m_template.content).isEmpty());
}
