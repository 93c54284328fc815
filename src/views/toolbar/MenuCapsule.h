#pragma once

#include <QAbstractButton>
#include <QColor>

class QHBoxLayout;
class QMenu;

//! A toolbar menu drawn as a capsule: the content its owner adds, then a chevron, on a filled
//! capsule. A click opens the menu under it; the menu fills itself when it is about to show.
//! Drawn faded while disabled: its picture at `kFadedOpacity`, kept until something inside
//! changes (a step of the backdrop beneath would otherwise draw it off-screen again).
class MenuCapsule : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double kFadedOpacity = 0.45;

    MenuCapsule(int spacing, QWidget *parent = nullptr);

    //! Adds a piece of the label before the chevron; it takes no clicks of its own.
    void addContent(QWidget *piece);
    QMenu *menu() const { return m_menu; }
    //! Invalid: the common fill (the quaternary fill at half opacity).
    void setCapsuleFill(const QColor &fill);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QHBoxLayout *m_row;
    QMenu *m_menu;
    QColor m_fill;
};
