#pragma once

#include <QImage>
#include <QWidget>

#include <array>

class QTimer;

//! A small indeterminate progress indicator: twelve spokes whose light turns round. It runs only
//! while shown. Each of its twelve pictures is drawn once per ink colour and pixel ratio and
//! copied at the turns after (stroking the spokes costs far more than the copy).
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpokes = 12;

    explicit ProgressSpinner(int size, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {m_size, m_size}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    //! The picture of turn `step` as drawn now, for tests.
    QImage picture(int step);
    //! Draws turn `step` of a spinner of `size` in `ink` directly.
    static void paintSpokes(QPainter &painter, int size, int step, const QColor &ink);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    int m_step = 0;
    QTimer *m_timer;
    QColor m_ink;
    qreal m_ratio = 0;
    std::array<QImage, kSpokes> m_pictures;
};
