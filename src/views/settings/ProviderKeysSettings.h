#pragma once

#include "views/settings/SettingsForm.h"

#include "core/CancelToken.h"

#include <QHash>
#include <QPointer>

#include <qcoro6/qcoro/qcorotask.h>

#include <optional>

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

    //! Moves every key of the application to the store `backend` names, off the GUI thread,
    //! and refreshes the key status of the chat and web-search services. False (with the reason
    //! shown) when the keys could not all be moved or the switch was cancelled; the store in use
    //! then stays. While it runs a line under the picker says so, beside "Cancel".
    QCoro::Task<bool> switchStore(QString backend);
    //! Gives up the running switch: the store in use stays.
    void cancelSwitch();
    bool isSwitching() const { return m_switching.has_value(); }
    //! What the pane says while a switch runs; hidden otherwise.
    QLabel *switchingLabel() const { return m_switchingText; }
    QPushButton *cancelSwitchButton() const { return m_cancelSwitch; }
    //! What the pane says while the keyring cannot tell which keys it holds (it is read, it is
    //! locked, it does not answer); hidden otherwise.
    QLabel *keyringLabel() const { return m_keyringText; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }

private:
    void addStoreSection();
    void addKeysSection();
    void showStore();
    void showStatus();
    void showKeyring();

    QPointer<AIChatService> m_chat;
    QPointer<WebToolsService> m_webTools;
    QComboBox *m_store = nullptr;
    QLabel *m_switchError = nullptr;
    QWidget *m_switchingRow = nullptr;
    QLabel *m_switchingText = nullptr;
    QPushButton *m_cancelSwitch = nullptr;
    std::optional<CancelToken> m_switching;
    QWidget *m_keyringRow = nullptr;
    QLabel *m_keyringText = nullptr;
    QPushButton *m_tryAgain = nullptr;
    QHash<QString, KeyEntryRow *> m_rows;
};
