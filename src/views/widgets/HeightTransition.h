#pragma once

#include <QObject>

class QVariantAnimation;

//! A row's height moving from one value to another over 0.15 s, ease in and out, while the row
//! expands or collapses. The row reports `height(target)` as its height and clips its content.
class HeightTransition : public QObject {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 150;

    explicit HeightTransition(QObject *parent = nullptr);

    //! Starts moving from `from`; the end is whatever target `height()` is asked for.
    void start(int from);
    bool running() const;
    //! The height to show now on the way to `target`.
    int height(int target) const;

Q_SIGNALS:
    //! The height moved on (or the transition ended): lay the row out again.
    void stepped();

private:
    QVariantAnimation *m_animation;
    int m_from = 0;
};
