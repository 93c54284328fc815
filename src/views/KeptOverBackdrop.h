#pragma once

#include <QGraphicsEffect>
#include <QPointer>

//! Keeps what a widget and its children draw as one picture and draws that again over whatever
//! lies beneath: a step of the animated backdrop under a strip of small widgets (the toolbar)
//! becomes one copy instead of every one of them painting. Qt forgets the picture whenever
//! anything inside the widget changes; the widget is then drawn as usual and kept again at its
//! next paint.
class KeptOverBackdrop : public QGraphicsEffect {
    Q_OBJECT
public:
    //! Sets itself as `widget`'s effect; the widget owns it.
    explicit KeptOverBackdrop(QWidget *widget);

    //! How many times the widget has been drawn into a kept picture, for tests and benchmarks.
    int keptCount() const { return m_kept; }

protected:
    void draw(QPainter *painter) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_widget;
    bool m_holding = false;
    bool m_watching = false;
    bool m_paintedDirectly = false;
    int m_kept = 0;
};
