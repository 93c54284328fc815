#pragma once

#include <QAbstractButton>
#include <QBrush>
#include <QColor>
#include <QPointer>
#include <QString>

class QMenu;

//! A symbol centred in a square frame, on a circle of its own fill (or none): the composer's
//! icon buttons and its send / stop button, the toolbar's style, temperature and plain symbol
//! buttons. Its owner sets the symbol, colour and fill whenever what they show changes. Drawn
//! faded while disabled. With a menu, a click opens the menu under it.
class RoundSymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    //! `frame` is the side of the square (and the circle's diameter), `symbolSize` the side of
    //! the symbol.
    RoundSymbolButton(int frame, int symbolSize, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    QColor symbolColor() const { return m_symbolColor; }
    void setSymbolColor(const QColor &color);
    //! `Qt::NoBrush` draws no circle. A gradient in object-bounding mode spans the circle.
    QBrush fill() const { return m_fill; }
    void setFill(const QBrush &fill);

    //! A count over the symbol's top-right corner, in white on `fill`; an empty text shows none.
    QString badge() const { return m_badge; }
    void setBadge(const QString &text, const QColor &fill);

    //! Whether it is drawn faded while disabled (the default).
    void setFadesWhenDisabled(bool fades) { m_fadesWhenDisabled = fades; }

    QMenu *menu() const { return m_menu; }
    void setMenu(QMenu *menu);

    QSize sizeHint() const override { return {m_frame, m_frame}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_frame;
    int m_symbolSize;
    QString m_symbol;
    QColor m_symbolColor;
    QBrush m_fill = Qt::NoBrush;
    bool m_fadesWhenDisabled = true;
    QString m_badge;
    QColor m_badgeFill;
    QPointer<QMenu> m_menu;
};
