#pragma once

#include "models/PromptVariables.h"

#include <QColor>
#include <QWidget>

//! One variable of the prompt editor's list: the braces symbol and the name in the accent, and
//! "= default" when the placeholder has one, on an accent-tinted capsule.
class VariableChip : public QWidget {
public:
    VariableChip(PromptVariable variable, QColor accent, QWidget *parent = nullptr);

    const PromptVariable &variable() const { return m_variable; }
    //! The texts shown after the symbol: the name, then "= default" when there is one.
    QStringList texts() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont nameFont() const;
    QFont defaultFont() const;
    int symbolSize() const;

    PromptVariable m_variable;
    QColor m_accent;
};
