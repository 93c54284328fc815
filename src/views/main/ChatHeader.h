#pragma once

#include <QPointer>
#include <QWidget>

class AIChatService;
class QLabel;

//! The bar the chat pane holds above the conversation until it is handed the full toolbar: the
//! selected conversation's title, and its provider and model.
class ChatHeader : public QWidget {
    Q_OBJECT
public:
    explicit ChatHeader(AIChatService *chat, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }

private:
    void follow();

    QPointer<AIChatService> m_chat;
    QLabel *m_title;
    QLabel *m_detail;
};
