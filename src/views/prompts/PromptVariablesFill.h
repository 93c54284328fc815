#pragma once

#include "models/PromptVariables.h"

#include <QColor>
#include <QDialog>
#include <QList>

#include <functional>

class QLabel;
class QPushButton;
class VariableTextField;

//! The form that asks for one value per placeholder of a prompt template, shows the filled-in
//! text live and hands it back on Insert. Typed values live only as long as the form.
class PromptVariablesFill : public QDialog {
    Q_OBJECT
public:
    //! What the form reads of the template.
    struct TemplateText {
        QString name;
        QString emoji;
        QString content;
    };

    //! `onDone` receives the filled-in text after the form has closed on Insert; `onCancel`
    //! is called after it has closed on Cancel, Escape or the window's close button.
    PromptVariablesFill(TemplateText templateText, QColor accent,
        std::function<void(const QString &)> onDone, std::function<void()> onCancel,
        QWidget *parent = nullptr);

    //! The form's fixed height for `count` variables: 70 each plus 200, at most 560.
    static int heightFor(qsizetype count);

    static constexpr int kWidth = 460;

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Field {
        QString raw;
        VariableTextField *edit;
    };

    QWidget *buildHeader();
    QWidget *buildFields(const QList<PromptVariable> &variables);
    QWidget *buildButtons();
    void refresh();
    void insert();

    TemplateText m_template;
    QColor m_accent;
    std::function<void(const QString &)> m_onDone;
    std::function<void()> m_onCancel;
    PromptVariableValues m_values;
    QList<Field> m_fields;
    QLabel *m_result = nullptr;
    QPushButton *m_insert = nullptr;
    bool m_focusedOnce = false;
};
