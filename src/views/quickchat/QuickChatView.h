#pragma once

#include <QPointer>
#include <QWidget>

class ConversationSelection;
class MarkdownText;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QuickChatClient;
class QuickChatController;
class SymbolButton;
class ThemeManager;

//! The content of the quick-chat panel: the question line, the streamed answer and a footer
//! with the provider and model, Copy and Paste into app. Return asks, Escape hides the panel
//! (a running answer goes on). The question and answer live only here; nothing is stored.
class QuickChatView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 380;

    QuickChatView(QuickChatController *controller, ConversationSelection *selection,
        ThemeManager *theme, QWidget *parent = nullptr);

    //! Runs the typed line: a trigger, or a question streamed from the provider and model of the
    //! conversation selected in the main window (else Anthropic's first model).
    void ask();
    //! The footer's "provider · model".
    QString modelLabel() const;
    //! A line in the footer until the next question (the paste could not be typed).
    void setNotice(const QString &text);

    QLineEdit *input() const { return m_input; }
    QuickChatClient *client() const { return m_client; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *pasteButton() const { return m_paste; }
    SymbolButton *stopButton() const { return m_stop; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Target {
        QString providerID;
        QString model;
    };
    Target target() const;
    void showAnswer();
    void followRunning();
    void followTheme();

    QuickChatController *m_controller;
    QPointer<ConversationSelection> m_selection;
    QPointer<ThemeManager> m_theme;
    QuickChatClient *m_client = nullptr;
    QLabel *m_sparkles = nullptr;
    QLineEdit *m_input = nullptr;
    SymbolButton *m_stop = nullptr;
    QStackedWidget *m_answerStack = nullptr;
    MarkdownText *m_answer = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_model = nullptr;
    QLabel *m_notice = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_paste = nullptr;
};
