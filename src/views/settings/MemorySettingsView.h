#pragma once

#include "models/MemoryModels.h"
#include "views/settings/MemoryRowList.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <vector>

class ConversationStore;
class MemoryService;
class ThemeManager;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class SettingsForm;
class SettingsSection;

//! The pane's rules, apart from its widgets.
namespace MemoryPaneRules {

//! Profile facts first, then the rest, each newest first (stable); then only those whose
//! lower-cased text holds the search trimmed of spaces and tabs and lower-cased.
QList<MemoryItem> filtered(const QList<MemoryItem> &items, const QString &search);
//! "Add" needs a text that is not only spaces and tabs, and a folder for a project fact.
bool canAdd(const QString &text, MemoryKind kind, std::optional<QUuid> folder);
//! "Save" needs a text that is not only spaces and tabs (line breaks count as text).
bool canSave(const QString &text);
//! The grey line under a stored fact: kind, source, date and, once used, the use count.
QString metaLine(const MemoryItem &item);
QString placeholder(MemoryKind kind);
QString eraseTitle(qsizetype count);
QString symbol(MemoryKind kind);

} // namespace MemoryPaneRules

//! The sheet that edits one memory's kind and text; everything else is kept as it was.
class MemoryEditSheet : public QDialog {
    Q_OBJECT
public:
    explicit MemoryEditSheet(MemoryItem item, QWidget *parent = nullptr);

    QComboBox *kindPicker() const { return m_kind; }
    QPlainTextEdit *editor() const { return m_editor; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    //! The copy as edited so far.
    MemoryItem item() const;

Q_SIGNALS:
    void saved(const MemoryItem &item);
    void cancelled();

private:
    MemoryItem m_item;
    QComboBox *m_kind;
    QPlainTextEdit *m_editor;
    QPushButton *m_cancel;
    QPushButton *m_save;
};

//! The "Memory" tab of the settings window: the two switches, the suggestions waiting for a
//! decision, adding a fact by hand, the stored facts (search, pin, edit, delete), and export
//! and erase.
class MemorySettingsView : public QWidget {
    Q_OBJECT
public:
    MemorySettingsView(MemoryService *memory, ConversationStore *store, ThemeManager *theme,
        QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    QLineEdit *addField() const { return m_newText; }
    QComboBox *kindPicker() const { return m_newKind; }
    QComboBox *folderPicker() const { return m_folder; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *exportButton() const { return m_export; }
    QPushButton *eraseButton() const { return m_erase; }
    QLabel *storedHeader() const;
    QLabel *emptyText() const { return m_empty; }
    QWidget *suggestionsSection() const;
    //! The stored list, in the order shown.
    MemoryRowList *storedList() const { return m_list; }
    MemoryEditSheet *editSheet() const { return m_sheet; }
    QMessageBox *eraseConfirmation() const { return m_confirm; }
    //! The save dialog of "Export All (JSON)…" while it is open.
    QFileDialog *exportDialog() const { return m_exportDialog; }

    void addMemory();
    void exportAll();
    void openEditor(const MemoryItem &item);
    void askToErase();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildSuggestions();
    //! Everything the stored list shows, made again from the service.
    void buildRows();
    //! Follows a change of the service's facts: nothing while the pane is hidden (it is made
    //! again when shown), else only the rows whose facts changed.
    void followItems();
    //! Puts the facts that changed in place into their rows; false when facts came, went or
    //! moved, or a change moves a row or takes it in or out of the search.
    bool updateChangedRows();
    void activate(const QUuid &id, MemoryRowList::Button button);
    void refreshAddRow();
    void refreshFolders();
    std::optional<QUuid> chosenFolder() const;

    QPointer<MemoryService> m_memory;
    QPointer<ConversationStore> m_store;
    QPointer<ThemeManager> m_theme;
    SettingsForm *m_form;
    SettingsSection *m_suggestions;
    QVBoxLayout *m_suggestionRows;
    QComboBox *m_newKind;
    QComboBox *m_folder;
    QLineEdit *m_newText;
    QPushButton *m_add;
    SettingsSection *m_stored;
    QLineEdit *m_search;
    MemoryRowList *m_list;
    QWidget *m_rowsRow;
    QLabel *m_empty;
    QWidget *m_emptyRow;
    QPushButton *m_export;
    QPushButton *m_erase;
    QPointer<MemoryEditSheet> m_sheet;
    QPointer<QMessageBox> m_confirm;
    QPointer<QFileDialog> m_exportDialog;

    //! What the rows were made from, by the fact's place in the service's list.
    struct Shown {
        MemoryItem item;
        qsizetype row; // -1: left out by the search
    };
    std::vector<Shown> m_shown;
    bool m_rowsStale = true;
    bool m_suggestionsStale = true;
};
