#pragma once

#include "views/settings/SettingsForm.h"

#include <QPointer>

class OccupationLibrary;
class PromptLibrary;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

//! The Library pane: the prompt templates and the AI personas, each deletable, with a small form
//! per library to add one. Changes go to the shared libraries, which every other view follows,
//! and are saved at once.
class LibrarySettings : public SettingsForm {
    Q_OBJECT
public:
    LibrarySettings(
        PromptLibrary *prompts, OccupationLibrary *occupations, QWidget *parent = nullptr);

    QLineEdit *templateName() const { return m_templateName; }
    QPlainTextEdit *templateContent() const { return m_templateContent; }
    QPushButton *addTemplateButton() const { return m_addTemplate; }
    QLineEdit *occupationEmoji() const { return m_occupationEmoji; }
    QLineEdit *occupationName() const { return m_occupationName; }
    QPlainTextEdit *occupationPrompt() const { return m_occupationPrompt; }
    QPushButton *addOccupationButton() const { return m_addOccupation; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void addPromptSection();
    void addOccupationSection();
    void showTemplates();
    void showOccupations();
    void updateAddButtons();
    void addTemplate();
    void addOccupation();

    QPointer<PromptLibrary> m_prompts;
    QPointer<OccupationLibrary> m_occupations;
    QWidget *m_templateRows = nullptr;
    QWidget *m_occupationRows = nullptr;
    QWidget *m_templateRowsRow = nullptr;
    QWidget *m_occupationRowsRow = nullptr;
    QLineEdit *m_templateName = nullptr;
    QPlainTextEdit *m_templateContent = nullptr;
    QPushButton *m_addTemplate = nullptr;
    QLineEdit *m_occupationEmoji = nullptr;
    QLineEdit *m_occupationName = nullptr;
    QPlainTextEdit *m_occupationPrompt = nullptr;
    QPushButton *m_addOccupation = nullptr;
};
