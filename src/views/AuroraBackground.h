#pragma once

#include <QColor>
#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class Clock;
class QWindow;

//! Three slowly drifting blurred circles in two colours. Takes no clicks: everything above it
//! receives the pointer.
//!
//! The circles move a few pixels a second, under one colour level a frame at 12 frames a
//! second, so the picture advances once every `kStepInterval`. Each step is drawn once, at an
//! eighth of the size (the blur leaves nothing finer to lose) and scaled up, and kept: a
//! repaint caused by what lies above is a copy. A step's picture is drawn on a worker and shown
//! once it is ready, so the GUI thread only copies it; a first picture, or one after a change of
//! size or colours, is drawn at once. Nothing advances while the window is hidden, minimised or
//! covered.
class AuroraBackground : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStepInterval = 1000; // milliseconds
    static constexpr int kScaleDown = 8;

    AuroraBackground(const QColor &primary, const QColor &secondary, QWidget *parent = nullptr);

    void setColors(const QColor &primary, const QColor &secondary);
    QColor primary() const { return m_primary; }
    QColor secondary() const { return m_secondary; }
    //! Where the frames' time comes from (tests pin it).
    void setClock(const Clock *clock) { m_clock = clock; }

    //! Whether the picture is advancing (shown in a window that can be seen).
    bool isAdvancing() const { return m_steps.isActive(); }
    //! How many pictures have been drawn (not copied), for tests and benchmarks.
    int framesDrawn() const { return m_framesDrawn; }
    //! Draws the picture of this moment on a worker and shows it once drawn (each step does).
    void advance();
    //! Fills `large` with `small` scaled up smoothly, sampled as Qt's smooth scaling samples;
    //! both are 32-bit images, premultiplied when they have alpha. Runs on any thread.
    static void scaleUp(const QImage &small, QImage &large);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    //! Starts or stops the steps as the window can be seen or not.
    void follow();
    void watchWindow();
    void step();
    //! The window's background colour when it is one opaque colour.
    std::optional<QColor> windowColor() const;
    const QImage &frame();
    //! What a picture is drawn from; a picture drawn from other settings is not shown.
    struct Settings {
        QSize size; // logical
        qreal ratio = 1;
        std::optional<QColor> base;
        QColor primary;
        QColor secondary;
        bool operator==(const Settings &) const = default;
    };
    Settings settings() const;
    //! Draws the picture of `settings` at `phase` into `frame`, with `reduced` as the small
    //! drawing; both are reused when their size and format fit. Runs on any thread.
    static void draw(const Settings &settings, double phase, QImage &reduced, QImage &frame);
    void stepDrawn();

    QColor m_primary;
    QColor m_secondary;
    const Clock *m_clock;
    QTimer m_steps;
    QPointer<QWindow> m_window;
    QImage m_reduced;
    QImage m_frame;
    bool m_frameValid = false;
    int m_framesDrawn = 0;
    //! A step's picture being drawn on a worker; the images it draws into are its own meanwhile.
    struct Drawn {
        Settings settings;
        QImage reduced;
        QImage frame;
    };
    QFutureWatcher<Drawn> m_drawing;
    QImage m_spare; // the picture shown before the last step, drawn into at the next one
};
