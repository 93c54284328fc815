#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QRegion>

#include <functional>

class QPainter;
class QWidget;

//! A widget's own drawing kept as an image of its visible part (and a margin around it), so that
//! a repaint the widget did not cause — the backdrop redrawn beneath it, the list scrolling it —
//! is a copy of pixels instead of laying out, shaping and rasterising again.
//!
//! The owner calls `invalidate` wherever it would call update() for a change of its own, and
//! paints through `paint`. A change of width (of height too, unless the owner has
//! Qt::WA_StaticContents), of device pixel ratio, palette or font drops what is kept. All layers
//! together keep about four screenfuls of the owner's window (`budgetBytes`); the least recently
//! painted give theirs up first, so memory is reused rather than grown.
class PaintLayer {
public:
    using Draw = std::function<void(QPainter &painter, const QRect &area)>;

    static constexpr qsizetype kMinimumBudgetBytes = 16 * 1024 * 1024;

    explicit PaintLayer(QWidget *owner);
    ~PaintLayer();
    PaintLayer(const PaintLayer &) = delete;
    PaintLayer &operator=(const PaintLayer &) = delete;

    //! Paints `exposed` (owner coordinates) with `painter`, the owner's painter of the current
    //! paint event. Whatever part of it is not kept is first drawn into the image with `draw`,
    //! given a painter set up like the owner's (font, pen) and the area to draw.
    void paint(QPainter &painter, const QRect &exposed, const Draw &draw);

    //! Keeps only what lies inside `extent` (owner coordinates; null for the whole owner): a
    //! painted area outside it is left to the owner, which draws it itself.
    void setExtent(const QRect &extent);

    //! Forgets the kept drawing of `area`, or of everything.
    void invalidate();
    void invalidate(const QRect &area);
    //! Forgets `area` (everything when null) and asks the owner to repaint it: the layer's
    //! update().
    void refresh(const QRect &area = QRect());

    //! Drops the image (it is drawn again at the next paint).
    void release();

    //! Bytes kept by all layers.
    static qsizetype totalBytes();
    //! How many areas have been drawn (not copied) by all layers, for tests and benchmarks.
    static qint64 drawCount();

private:
    QRect wantedArea(const QRect &exposed) const;
    qsizetype budgetBytes() const;
    void keep(const QRect &area, qreal ratio);
    void touch();

    QWidget *m_owner;
    QImage m_image;
    QRect m_area; // owner coordinates of the image
    QRect m_extent; // owner coordinates; null for the whole owner
    QRegion m_dirty; // owner coordinates, within m_area
    QSize m_size; // the owner's size when drawn
    qreal m_ratio = 0;
    qint64 m_paletteKey = -1;
    QFont m_font;
    quint64 m_lastUse = 0;
};
