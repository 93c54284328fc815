/*
 * Asks for a value for each variable of a template and hands the filled text to a callback. The
 * variables are extracted once, in the constructor, and get one field each. Each edit stores its
 * text in m_values and calls refresh(), which recomputes the result and whether inserting is
 * allowed. The dialog ends through insert() or reject(), and both close it before running their
 * callback.
 */
#include "views/prompts/PromptVariablesFill.h"

#include "core/L10n.h"
#include "views/widgets/EmojiLabel.h"
#include "views/widgets/SymbolButton.h"
#include "views/widgets/ViewStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

using ViewStyle::plainLabel;
using ViewStyle::TextStyle;

//! A text field that grows from one to four lines; Return submits the form (Alt+Return or
//! Shift+Return break the line), Tab moves on.
class VariableTextField : public QPlainTextEdit {
public:
    // The submit callback is invoked without a check, so it must not be empty. The explicit
    // fitHeight() gives the empty field its one-line height before any text change.
    VariableTextField(std::function<void()> submit, QWidget *parent = nullptr)
        : QPlainTextEdit(parent)
        , m_submit(std::move(submit))
    {
        setTabChangesFocus(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(document(), &QTextDocument::contentsChanged, this, &VariableTextField::fitHeight);
        fitHeight();
    }

protected:
    // Key_Enter is the keypad's key and counts as Return. A plain Return is consumed here and does
    // not reach the dialog's default button.
    void keyPressEvent(QKeyEvent *event) override
    {
        const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (isReturn && !(event->modifiers() & (Qt::AltModifier | Qt::ShiftModifier))) {
            m_submit();
            return;
        }
        if (isReturn) {
            insertPlainText(u"\n"_s);
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    // A new width wraps the text differently, so the height is worked out again after the base
    // class has handled the resize.
    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        fitHeight();
    }

private:
    void fitHeight()
    {
        int lines = 0;
        // Counts lines as wrapped, not just paragraphs: three paragraphs wrapping to 2, 1 and 1
        // lines make 4. A paragraph that has not been laid out reports no lines, hence at least
        // one for each.
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
        // Beyond four lines the field scrolls instead of growing.
        setVerticalScrollBarPolicy(lines > 4 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        lines = std::clamp(lines, 1, 4);
        // One pixel to spare: with the lines filling the viewport exactly, the edit scrolls.
        const QMargins margins = contentsMargins();
        // With a line spacing of 17, a document margin of 4 and contents margins of 2, two lines
        // give 34 + 8 + 2 + 2 + 1 = 47.
        const int height
            = int(std::ceil(lines * fontMetrics().lineSpacing() + 2 * document()->documentMargin()))
            + margins.top() + margins.bottom() + 1;
        // Setting the height causes another resize event and so another call of this method; the
        // comparison ends that cycle once the height fits.
        if (height != this->height())
            setFixedHeight(height);
    }

    std::function<void()> m_submit;
};

PromptVariablesFill::PromptVariablesFill(TemplateText templateText, QColor accent,
    std::function<void(const QString &)> onDone, std::function<void()> onCancel, QWidget *parent)
    : QDialog(parent)
    , m_template(std::move(templateText))
    , m_accent(std::move(accent))
    , m_onDone(std::move(onDone))
    , m_onCancel(std::move(onCancel))
{
    const QList<PromptVariable> variables = PromptVariables::extract(m_template.content);
    setWindowTitle(m_template.name);
    setFixedSize(kWidth, heightFor(variables.size()));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(ViewStyle::divider());
    layout->addWidget(buildFields(variables), 1);
    layout->addWidget(ViewStyle::divider());
    layout->addWidget(buildButtons());
    // Last, because it uses both the result label and the Insert button. The fields are created
    // without text, so their handlers have not needed either before now.
    refresh();
}

// One variable gives 270 and five give 550; six would need 620 and are held at 560, where the
// fields scroll inside the fixed-size dialog.
int PromptVariablesFill::heightFor(qsizetype count)
{
    return int(std::min<qsizetype>(70 * count + 200, 560));
}

QWidget *PromptVariablesFill::buildHeader()
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(10);
    row->addWidget(new EmojiLabel(m_template.emoji, ViewStyle::font(font(), TextStyle::title2)));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->addWidget(plainLabel(m_template.name, ViewStyle::font(font(), TextStyle::headline)));
    titles->addWidget(plainLabel(u"Fill in the variables"_s,
        ViewStyle::font(font(), TextStyle::caption), ViewStyle::secondary));
    row->addLayout(titles);
    row->addStretch(1);
    return header;
}

QWidget *PromptVariablesFill::buildFields(const QList<PromptVariable> &variables)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    const auto fieldStyle = [accent = m_accent](const QPalette &palette) {
        return u"QPlainTextEdit { border: 1px solid %1; border-radius: 6px; padding: 1px 3px; }"
               "QPlainTextEdit:focus { border: 1px solid %2; }"_s.arg(
                   palette.color(QPalette::Mid).name(), accent.name());
    };
    for (const PromptVariable &variable : variables) {
        auto *block = new QVBoxLayout;
        block->setSpacing(4);
        auto *labelRow = new QHBoxLayout;
        labelRow->setSpacing(4);
        const QFont labelFont = ViewStyle::font(font(), TextStyle::caption, QFont::DemiBold);
        // The symbol is nine tenths of the label's symbol size but at least 10: a size of 13 gives
        // 11, while 11 would give 9 and is raised to 10.
        labelRow->addWidget(SymbolButton::decoration(u"curlybraces"_s,
                                std::max(10, ViewStyle::symbolSize(labelFont) * 9 / 10),
                                [accent = m_accent](const QPalette &) { return accent; }),
            0, Qt::AlignVCenter);
        auto *name = plainLabel(PromptVariables::titleCase(variable.name), labelFont);
        name->setObjectName(u"variableLabel"_s);
        labelRow->addWidget(name);
        labelRow->addStretch(1);
        block->addLayout(labelRow);

        // Queued: Insert may close and delete the form, field included, and the field is
        // still inside its key handler.
        auto *edit = new VariableTextField([this] {
            QMetaObject::invokeMethod(this, &PromptVariablesFill::insert, Qt::QueuedConnection);
        });
        edit->setObjectName(u"variableField"_s);
        ViewStyle::setStyleSheet(edit, fieldStyle);
        // The default is shown as a placeholder, not entered as text, so it does not count as a
        // typed value. Without a default the variable's name stands there.
        edit->setPlaceholderText(variable.defaultValue.value_or(variable.name));
        const QString raw = variable.raw;
        // Values are keyed by the variable's raw form. A field has no entry until its text first
        // changes, and one that is cleared again keeps an entry with an empty string.
        connect(edit, &QPlainTextEdit::textChanged, this, [this, raw, edit] {
            m_values.insert(raw, edit->toPlainText());
            refresh();
        });
        block->addWidget(edit);
        column->addLayout(block);
        // Kept in the order of the variables, so that showEvent() can focus the first field.
        m_fields.append({raw, edit});
    }

    auto *resultBlock = new QVBoxLayout;
    resultBlock->setSpacing(4);
    resultBlock->addWidget(plainLabel(u"Result"_s,
        ViewStyle::font(font(), TextStyle::caption, QFont::DemiBold), ViewStyle::secondary));
    m_result
        = plainLabel(QString(), ViewStyle::font(font(), TextStyle::callout), ViewStyle::secondary);
    // The style sheet below selects the label by this name, so the two must change together.
    m_result->setObjectName(u"resultText"_s);
    m_result->setWordWrap(true);
    m_result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_result->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ViewStyle::setStyleSheet(m_result,
        u"QLabel#resultText { background: %1; border-radius: 10px;"
        " padding: 10px; }"_s.arg(ViewStyle::cssColor(ViewStyle::faded(m_accent, 0.06))));
    resultBlock->addWidget(m_result);
    column->addLayout(resultBlock);
    column->addStretch(1);
    return ViewStyle::verticalScroll(content);
}

QWidget *PromptVariablesFill::buildButtons()
{
    auto *cancel = new QPushButton(L10n::localized(u"Cancel"_s));
    cancel->setObjectName(u"cancelButton"_s);
    // Push buttons in a dialog are auto-default, so a focused Cancel would take over as the
    // default button; this keeps that role with Insert.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &PromptVariablesFill::reject);
    m_insert = new QPushButton(u"Insert"_s);
    m_insert->setObjectName(u"insertButton"_s);
    m_insert->setDefault(true);
    ViewStyle::makeProminent(m_insert, m_accent);
    connect(m_insert, &QPushButton::clicked, this, &PromptVariablesFill::insert);
    return ViewStyle::sheetButtons(cancel, m_insert);
}

// Uses the same two calls on the same values as insert(), so the text displayed is the text that
// will be inserted.
void PromptVariablesFill::refresh()
{
    m_result->setText(PromptVariables::fill(m_template.content, m_values));
    m_insert->setEnabled(PromptVariables::canInsert(m_template.content, m_values));
}

void PromptVariablesFill::insert()
{
    // Return in a field arrives here without passing through the button, so its disabled state
    // alone would not stop an incomplete form.
    if (!PromptVariables::canInsert(m_template.content, m_values))
        return;
    // Computed into a local before closing, so the callback's argument does not depend on the form
    // still existing.
    const QString text = PromptVariables::fill(m_template.content, m_values);
    // Closed first: the callback may delete the form.
    QDialog::accept();
    if (m_onDone)
        m_onDone(text);
}

// Escape and closing the window reach this override as well as the Cancel button, so the cancel
// callback runs for all three.
void PromptVariablesFill::reject()
{
    QDialog::reject();
    if (m_onCancel)
        m_onCancel();
}

void PromptVariablesFill::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first showing moves the focus; when the dialog is hidden and shown again, the focus
    // is left where the user had it.
    if (!m_focusedOnce && !m_fields.isEmpty()) {
        m_focusedOnce = true;
        m_fields.first().edit->setFocus(Qt::OtherFocusReason);
    }
}
