#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class AIChatService;
class ChatViewState;
class QPlainTextEdit;
class QToolButton;
class ThemeManager;

//! The input bar the chat pane holds until it is handed the full composer: the text field bound
//! to the window's `input` and focus, an attach button, and a send button that turns into a
//! stop button while a reply streams. Return sends (Shift+Return breaks the line) unless
//! `submitWithCommandEnter` is set; Ctrl+Return always sends.
class InputBar : public QWidget {
    Q_OBJECT
public:
    InputBar(ChatViewState *state, AIChatService *chat, ThemeManager *theme,
             std::function<void()> send, std::function<void()> stop, QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return m_field; }
    QToolButton *sendButton() const { return m_send; }
    QToolButton *attachButton() const { return m_attach; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect cardRect() const;
    void followInput();
    void followStreaming();
    void fitHeight();

    QPointer<ChatViewState> m_state;
    QPointer<AIChatService> m_chat;
    QPointer<ThemeManager> m_theme;
    std::function<void()> m_sendAction;
    std::function<void()> m_stopAction;
    QPlainTextEdit *m_field;
    QToolButton *m_attach;
    QToolButton *m_send;
};
