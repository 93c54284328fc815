#pragma once

#include "models/AIProviderCatalog.h"

#include <QPointer>
#include <QWidget>

class AIChatService;
class ChatViewState;
class QLabel;
class QLineEdit;
class QPushButton;
class ProviderLogo;

//! What the chat pane shows in place of the conversation while the current provider needs a key
//! and none is stored: the provider's logo and name, a secure field for the key, "Connect" and a
//! link to the provider's key console. Saving hands the text as typed to the chat service and
//! empties the field; the chat pane then swaps this panel for the conversation.
class ProviderKeySetup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLogoSize = 72;
    static constexpr int kFieldWidth = 320;

    ProviderKeySetup(ChatViewState *state, AIChatService *chat, QWidget *parent = nullptr);

    void setProvider(const AIProviderSpec &provider);
    const AIProviderSpec &provider() const { return m_provider; }

    //! Saves the field's text as the provider's key and empties the field.
    void saveKey();

    QLineEdit *keyField() const { return m_field; }
    QPushButton *connectButton() const { return m_connect; }
    //! The "Get a key →" link; hidden when the provider has no usable console address.
    QLabel *consoleLink() const { return m_link; }
    QLabel *titleLabel() const { return m_title; }

private:
    void followInput();

    QPointer<ChatViewState> m_state;
    QPointer<AIChatService> m_chat;
    AIProviderSpec m_provider;
    ProviderLogo *m_logo;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLineEdit *m_field;
    QPushButton *m_connect;
    QLabel *m_link;
};
