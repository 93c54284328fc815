#pragma once

#include "models/AIProviderCatalog.h"
#include "services/keys/KeyStore.h"

#include <QPointer>
#include <QWidget>

#include <qcoro6/qcoro/qcorotask.h>

class AIChatService;
class ChatViewState;
class IssueLine;
class QLabel;
class QLineEdit;
class QPushButton;
class ProviderLogo;

//! What the chat pane shows in place of the conversation while the current provider needs a key
//! and none is stored: the provider's logo and name, a secure field for the key, "Connect" and a
//! link to the provider's key console. Saving hands the text as typed to the chat service, off
//! the GUI thread, and shows that it waits (a keyring may ask its user for a password first);
//! a saved key empties the field and the chat pane swaps this panel for the conversation, while
//! a refused one stays in the field and the refusal is told under it.
class ProviderKeySetup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLogoSize = 72;
    static constexpr int kFieldWidth = 320;

    ProviderKeySetup(ChatViewState *state, AIChatService *chat, QWidget *parent = nullptr);

    void setProvider(const AIProviderSpec &provider);
    const AIProviderSpec &provider() const { return m_provider; }

    //! Saves the field's text as the provider's key; the field is emptied once the store has
    //! taken it. Nothing happens while a save runs.
    void saveKey();
    //! Whether a save is waiting for the store.
    bool isSaving() const { return m_saving; }

    QLineEdit *keyField() const { return m_field; }
    QPushButton *connectButton() const { return m_connect; }
    //! The "Get a key →" link; hidden when the provider has no usable console address.
    QLabel *consoleLink() const { return m_link; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    //! What the save is waiting for; hidden while none runs.
    QLabel *waitingLabel() const { return m_waitingText; }
    //! Why the last save failed; hidden after a success or once the field is edited.
    IssueLine *failureLine() const { return m_failure; }

    //! Tells, above the field, that the keyring could not say whether a key is stored (locked,
    //! not answering), with "Try Again"; hidden for a key found or not there.
    void showKeyring(const KeyStore::KeyRead &read);
    //! The keyring's line; hidden while the keyring answered.
    IssueLine *keyringLine() const { return m_keyring; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }

Q_SIGNALS:
    //! A key the user typed here reads back and the provider can be used. `problem` says why
    //! it lasts for this session only (the key file could not be written), else it is empty.
    void keySaved(const AIProviderSpec &provider, const QString &problem);

private:
    void followInput();
    QCoro::Task<> save(QString typed, AIProviderSpec provider);
    void showSaving(bool saving);

    QPointer<ChatViewState> m_state;
    QPointer<AIChatService> m_chat;
    AIProviderSpec m_provider;
    ProviderLogo *m_logo;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLineEdit *m_field;
    QPushButton *m_connect;
    QLabel *m_link;
    QWidget *m_waiting;
    QLabel *m_waitingText;
    IssueLine *m_failure;
    IssueLine *m_keyring;
    QPushButton *m_tryAgain;
    bool m_saving = false;
};
