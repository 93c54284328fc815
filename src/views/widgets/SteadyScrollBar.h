#pragma once

#include <QRect>
#include <QScrollBar>

#include <optional>

//! A scroll bar that repaints only when its handle moves on screen. A list growing under a
//! streaming reply changes the range at every line, while the handle of a long conversation
//! stays on the same pixels; the style's full repaint of the groove costs more than the line.
class SteadyScrollBar : public QScrollBar {
public:
    explicit SteadyScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Face {
        QRect handle;
        // The arrows are drawn disabled at either end.
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Face &) const = default;
    };
    Face face() const;

    std::optional<Face> m_painted;
    bool m_checkPending = false;
};
