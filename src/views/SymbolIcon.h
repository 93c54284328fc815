#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QString>

#include <functional>

class QPainter;

//! Icons named by the symbol names of the interface description ("plus", "xmark.circle.fill"
//! …), drawn as vector shapes in one colour. A name without a drawing shows a dashed box with a
//! question mark, so a missing symbol is seen rather than silently blank.
namespace SymbolIcon {

//! Whether `name` has a drawing of its own.
bool has(const QString &name);
//! Paints the symbol into the square centred in `box`, filled with `color`.
void paint(QPainter &painter, const QRectF &box, const QString &name, const QColor &color);
//! The symbol as an icon in `color`, for buttons and menus.
QIcon icon(const QString &name, const QColor &color);

} // namespace SymbolIcon

//! Where a symbol's colour comes from: read from the palette at every paint, so the symbol
//! follows the light or dark scheme.
using SymbolColor = std::function<QColor(const QPalette &)>;

//! One symbol at a fixed size: a plain button without a frame (a close or clear button), or,
//! made by `decoration`, a picture that takes neither clicks nor focus.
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
