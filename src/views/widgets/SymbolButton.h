#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <functional>

//! Where a symbol's colour comes from: read from the palette at every paint, so the symbol
//! follows the light or dark scheme.
using SymbolColor = std::function<QColor(const QPalette &)>;

//! One icon of the registry (views/icons/Icons.h) at a fixed size: a plain button without a
//! frame (a close or clear button), or, made by `decoration`, a picture that takes neither
//! clicks nor focus.
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(QString name, int size, SymbolColor color, QWidget *parent = nullptr);
    static SymbolButton *decoration(QString name, int size, SymbolColor color);

    QString name() const { return m_name; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    int m_size;
    SymbolColor m_color;
};
