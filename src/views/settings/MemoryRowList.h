#pragma once

#include "models/MemoryModels.h"

#include <QFontMetrics>
#include <QList>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <vector>

//! The stored facts of the memory pane, drawn rather than built of widgets: each row is the
//! kind's symbol, the text (wrapped), the grey line under it and three buttons (pin, edit,
//! delete). A row's height is measured when its text or the width changes, so replacing one
//! fact repaints that row only, and ten thousand facts cost no widget at all.
//!
//! The list is one stop of the Tab chain. With the focus, one button is current (ringed): the
//! arrows move it (up and down between rows, left and right between buttons), Space or Return
//! presses it, Delete presses the row's delete button.
class MemoryRowList : public QWidget {
    Q_OBJECT
public:
    enum class Button { pin, edit, remove };
    //! The colour of a profile fact's symbol (the theme's accent), read at every paint.
    using ProfileColor = std::function<QColor(const QPalette &)>;

    explicit MemoryRowList(ProfileColor profileColor, QWidget *parent = nullptr);

    //! Shows `items` in this order.
    void setItems(QList<MemoryItem> items);
    //! Shows `item` in row `row` instead of what was there.
    void setItem(qsizetype row, const MemoryItem &item);

    qsizetype count() const { return qsizetype(m_rows.size()); }
    const MemoryItem &item(qsizetype row) const { return m_rows[size_t(row)].item; }
    QRect rowRect(qsizetype row) const;
    QRect buttonRect(qsizetype row, Button button) const;
    //! The button the keyboard acts on (row -1: none yet).
    std::pair<qsizetype, Button> currentButton() const { return {m_current.row, m_current.button}; }
    //! Rows measured so far (tests): every row after `setItems` or a new width, one row after
    //! a new text, none after any other change.
    quint64 measuredRows() const { return m_measured; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    //! A button of the row showing `id` was clicked.
    void activated(const QUuid &id, MemoryRowList::Button button);

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Row {
        MemoryItem item;
        mutable QString meta; // made when first drawn
    };
    //! The rows' heights and tops at one width.
    struct Layout {
        int width = 0;
        std::vector<int> heights;
        std::vector<int> tops; // one more than the rows: the last is the whole height
    };
    struct Hit {
        qsizetype row = -1;
        Button button = Button::pin;
        bool operator==(const Hit &) const = default;
    };

    //! What measuring a row needs, made once for all of them.
    struct Metrics {
        Metrics(const MemoryRowList &list, int width);
        QFontMetrics text;
        int metaHeight;
        int symbol;
        int available; // the width of the text
    };

    int symbol() const;
    int textWidth(int width) const;
    int measure(const Row &row, const Metrics &metrics) const;
    //! The rows at `width`: the layout system asks for a few widths in turn (the scroll bar
    //! comes and goes), so the last few are kept.
    const Layout &layout(int width) const;
    //! Row tops from `from` on, from the heights.
    static void placeFrom(Layout &layout, qsizetype from);
    qsizetype rowAt(int y) const;
    Hit hitAt(QPoint point) const;
    void paintRow(QPainter &painter, qsizetype row) const;
    //! Where the focus ring of `hit` is drawn.
    QRect ringRect(const Hit &hit) const;
    //! Makes `hit` current, repaints both rings and scrolls the row into view.
    void setCurrent(Hit hit);
    //! Scrolls the enclosing scroll area, if any, to show `area` (in this widget's coordinates).
    void reveal(const QRect &area);
    void press(const Hit &hit);

    ProfileColor m_profileColor;
    std::vector<Row> m_rows;
    mutable std::vector<Layout> m_layouts; // the most recently used first
    mutable quint64 m_measured = 0;
    Hit m_pressed;
    Hit m_current;
};
