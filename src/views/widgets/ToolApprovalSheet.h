#pragma once

#include "models/AgentModels.h"
#include "views/widgets/Accent.h"

#include <QDialog>
#include <QPointer>
#include <QSet>

class QLabel;
class QPlainTextEdit;
class QPushButton;

//! The question of one tool call waiting for the user: which tool, with which arguments, and
//! Allow or Deny. Return presses the focused button (Allow unless Deny has the focus), Escape
//! denies; a key answers only when it went down while the question was shown, never by
//! auto-repeat. It answers only through those two; closing it any other way
//! is ignored, so the question stays pending in the service that asked it. That service clears
//! its question once answered, and the window then closes the sheet or shows the next question.
class ToolApprovalSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 440;
    static constexpr int kArgumentsMaxHeight = 180;
    static constexpr int kMargin = 22;

    ToolApprovalSheet(
        const PendingToolApproval &approval, const Accent &accent, QWidget *parent = nullptr);
    //! The theme's accent changed.
    void setAccent(const Accent &accent);

    const PendingToolApproval &approval() const { return m_approval; }
    //! Shows another question in place of the current one.
    void setApproval(const PendingToolApproval &approval);
    //! Closes the sheet after its question was answered or withdrawn.
    void dismiss();

    QPushButton *allowButton() const { return m_allow; }
    QPushButton *denyButton() const { return m_deny; }
    QPlainTextEdit *argumentsView() const { return m_arguments; }
    QLabel *toolLabel() const { return m_tool; }

public Q_SLOTS:
    //! Closing from outside (the window's close button, Escape through QDialog) is ignored.
    void reject() override;

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void answer(bool allow);
    //! Return, Enter and Escape, wherever the focus is; true when the key was one of them.
    bool answerByKey(QKeyEvent *event);
    void fitArguments();
    void followTheme();

    PendingToolApproval m_approval;
    Accent m_accent;
    QLabel *m_tool;
    QPlainTextEdit *m_arguments;
    QPushButton *m_deny;
    QPushButton *m_allow;
    QSet<int> m_keysDown; // pressed while the sheet was shown, not yet released
    QSet<int> m_keysHeldOver; // already down when the current question was shown
};
