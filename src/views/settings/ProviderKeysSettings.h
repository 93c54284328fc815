#pragma once

#include "views/settings/SettingsForm.h"

#include <QHash>
#include <QPointer>

class AIChatService;
class QComboBox;
class KeyEntryRow;
class QLineEdit;
class QPushButton;
class WebToolsService;

//! The Providers pane: where every API key is kept (the key file or the Secret Service keyring),
//! and the key of each provider that needs one. A stored key is never shown back: a field holds
//! only what the user types, until Save empties it.
class ProviderKeysSettings : public SettingsForm {
    Q_OBJECT
public:
    ProviderKeysSettings(AIChatService *chat, WebToolsService *webTools, QWidget *parent = nullptr);

    QComboBox *storePicker() const { return m_store; }
    //! The key row of a provider, or null for one that needs no key.
    KeyEntryRow *keyRow(const QString &providerID) const { return m_rows.value(providerID); }
    //! The last store switch's failure, or empty.
    QString switchError() const;

    //! Moves every key of the application to the store `backend` names and refreshes the key
    //! status of the chat and web-search services. False (with the reason shown) when the keys
    //! could not all be moved; the store in use then stays.
    bool switchStore(const QString &backend);

private:
    void addStoreSection();
    void addKeysSection();
    void showStore();
    void showStatus();

    QPointer<AIChatService> m_chat;
    QPointer<WebToolsService> m_webTools;
    QComboBox *m_store = nullptr;
    QLabel *m_switchError = nullptr;
    QHash<QString, KeyEntryRow *> m_rows;
};
