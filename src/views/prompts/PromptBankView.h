#pragma once

#include "core/Clock.h"
#include "models/ChatModels.h"

#include <QDialog>
#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

class CategoryChip;
class HeaderBadge;
class PromptEditor;
class PromptGrid;
class PromptLibrary;
class PromptVariablesFill;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class SymbolButton;
class ThemeManager;

//! The prompt bank sheet: the library's templates as cards under a search field and a row of
//! category chips. A click inserts a template (through the variables form when it has
//! placeholders); a card's menu inserts, edits, duplicates or deletes; "New Prompt" opens the
//! editor on a fresh template. Every change goes to the library, which writes `prompts.json`.
//!
//! Search, filter and inner sheets live only as long as the sheet: make a new one for every
//! opening. The callbacks may close the sheet; delete it with deleteLater(), never inside them.
class PromptBankView : public QDialog {
    Q_OBJECT
public:
    //! `onInsert` receives the text to put into the composer (variables filled in); the sheet
    //! does not close itself after an insert. `onClose` is called after the sheet has closed on
    //! its close button, Escape or the window's close button. `clock` dates the templates it
    //! creates.
    PromptBankView(PromptLibrary *prompts, ThemeManager *themeManager,
        std::function<void(const QString &)> onInsert, std::function<void()> onClose,
        QWidget *parent = nullptr, const Clock &clock = Clock::system());
    ~PromptBankView() override;

    static constexpr int kWidth = 760;
    static constexpr int kHeight = 560;

    //! The category filter; none shows every category.
    std::optional<QString> selectedCategory() const { return m_selectedCategory; }
    //! The variables form while it is shown, else null.
    PromptVariablesFill *fillForm() const { return m_filling; }
    //! The editor while it is shown, else null.
    PromptEditor *editor() const { return m_editing; }

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildSearchAndFilter();
    QWidget *buildResults();

    //! The templates the grid shows: the selected category's, then those whose name or content
    //! hold the trimmed search, case-insensitively.
    QList<PromptTemplate> filtered() const;
    void refresh();
    void refreshChips();
    void refreshGrid();
    void applyAccent();
    void selectCategory(const std::optional<QString> &category);

    void insert(const PromptTemplate &tmpl);
    void showContextMenu(const PromptTemplate &tmpl, const QPoint &globalPos);
    void startEditing(const PromptTemplate &tmpl);
    void save(const PromptTemplate &saved);
    void duplicate(const PromptTemplate &tmpl);
    void remove(const QUuid &id);
    void putFirst(PromptTemplate tmpl);
    void closeEditor();
    void closeFillForm();
    //! Shows a failed write of `prompts.json` until the next write succeeds.
    void showWriteResult();

    QPointer<PromptLibrary> m_prompts;
    QPointer<ThemeManager> m_themeManager;
    std::function<void(const QString &)> m_onInsert;
    std::function<void()> m_onClose;
    const Clock *m_clock;

    QString m_search;
    std::optional<QString> m_selectedCategory;
    QPointer<PromptEditor> m_editing;
    QPointer<PromptVariablesFill> m_filling;

    HeaderBadge *m_badge = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_newPrompt = nullptr;
    QLabel *m_writeError = nullptr;
    QLineEdit *m_searchField = nullptr;
    SymbolButton *m_clearSearch = nullptr;
    QHBoxLayout *m_chipRow = nullptr;
    QList<CategoryChip *> m_chips;
    QStackedWidget *m_results = nullptr;
    PromptGrid *m_grid = nullptr;
    bool m_focusedOnce = false;
};
