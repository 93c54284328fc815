#pragma once

#include "models/ChatModels.h"
#include "models/PromptVariables.h"
#include "views/widgets/SheetFrame.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>

class ClampedLabel;
class EmojiButton;
class EmojiLabel;
class PromptLibrary;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;
class QHBoxLayout;

//! The sheet in which a prompt template is created or changed: icon, name, category (picked or
//! typed anew), text, the variables found in it and a preview. It edits its own copy and hands
//! it to `onSave`; whether that adds or replaces a template is the caller's business, and so is
//! closing the sheet.
class PromptEditor : public EditorSheet {
    Q_OBJECT
public:
    //! `prompts` supplies the existing categories (and may be null); `onCancel` is called on
    //! Cancel and when the window is closed.
    PromptEditor(PromptTemplate tmpl, PromptLibrary *prompts, QColor accent,
        std::function<void(const PromptTemplate &)> onSave, std::function<void()> onCancel,
        QWidget *parent = nullptr);

    static constexpr int kWidth = 520;
    static constexpr int kHeight = 620;

    //! The icons offered, in order.
    static const QStringList &emojiChoices();

    //! The copy being edited.
    const PromptTemplate &promptTemplate() const { return m_template; }

private:
    void save() override;
    QWidget *buildForm();

    //! The picker's entries: the stored categories plus the template's own, sorted.
    QStringList uniqueCategories() const;
    void refreshCategories();
    void refreshVariables();
    void refresh();

    PromptTemplate m_template;
    QPointer<PromptLibrary> m_prompts;
    QColor m_accent;
    std::function<void(const PromptTemplate &)> m_onSave;

    QList<EmojiButton *> m_emojiButtons;
    QLineEdit *m_name = nullptr;
    QComboBox *m_category = nullptr;
    QLineEdit *m_newCategory = nullptr;
    QPlainTextEdit *m_content = nullptr;
    QLabel *m_variablesCaption = nullptr;
    QWidget *m_variableChips = nullptr;
    QHBoxLayout *m_variableRow = nullptr;
    QLabel *m_variablesHint = nullptr;
    EmojiLabel *m_previewEmoji = nullptr;
    ClampedLabel *m_preview = nullptr;
    QList<PromptVariable> m_shownVariables;
};
