#pragma once

#include "views/settings/SettingsForm.h"

#include <QPointer>
#include <QStringList>

class ConversationStore;
class QComboBox;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class SettingsStepper;

//! The General pane: the system prompt, how a turn is sent, the interface language, the usage
//! totals, the version, and Restore Defaults, which resets the settings of the whole application.
class GeneralSettings : public SettingsForm {
    Q_OBJECT
public:
    explicit GeneralSettings(ConversationStore *store, QWidget *parent = nullptr);

    //! The prefixes whose keys Restore Defaults removes, in the order they are tried.
    static QStringList restoredPrefixes();
    //! Removes every settings key that begins with one of `restoredPrefixes()` (case-sensitive),
    //! except `keyStorageBackend`. Keys, conversations and libraries are not settings.
    static void restoreDefaults();

    //! "Version x.y.z", or "Version dev" when the application has no version.
    static QString versionText();

    //! The confirmation of Restore Defaults while it is shown, else null.
    QMessageBox *confirmation() const { return m_confirmation; }
    QPushButton *restoreButton() const { return m_restore; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void addSystemPromptSection();
    void addBehaviorSection();
    void addUsageSection();
    void addAboutSection();
    void addRestoreSection();
    void askToRestore();
    void showUsage();
    void usageMayHaveChanged();

    QPointer<ConversationStore> m_store;
    QPlainTextEdit *m_prompt = nullptr;
    QLabel *m_cost = nullptr;
    QLabel *m_tokens = nullptr;
    QPushButton *m_restore = nullptr;
    QPointer<QMessageBox> m_confirmation;
    bool m_usageStale = true;
    bool m_usageQueued = false;
};
