#pragma once

#include "models/ChatModels.h"
#include "views/widgets/PaintLayer.h"

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class MessageRow;
class QMenu;

// What an assistant card shows besides its text: the images made for it, the web sources it
// used and a footnote of model, tokens and cost. Each follows its row's message.

//! The images stored with a reply, one under the other, each fitted into 440 × 440 (the card's
//! width when narrower) with its aspect kept, small ones enlarged, rounded. A file that is
//! missing or not an image takes no room. Each has a menu: Copy, Save As…, Show in File Manager.
class GeneratedImages : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSide = 440;
    static constexpr int kSpacing = 6;
    static constexpr qreal kRadius = 12;

    //! `reveal` shows a file in the desktop's file manager.
    GeneratedImages(MessageRow *row, std::function<void(const QString &path)> reveal);

    //! `image` scaled to fit in `kMaxSide` × `kMaxSide` and `width`, aspect kept.
    static QSize fitted(QSize image, int width);

    //! Copies `source` byte for byte to `target`, replacing what is there; an error sentence,
    //! or nothing on success.
    static std::optional<QString> saveCopy(const QString &source, const QString &target);

    //! The readable images' paths, and where each is drawn at `width`.
    QStringList shownPaths() const;
    QList<QRect> imageRects(int width) const;
    //! The menu of the image at `index`, as the context menu shows it. "Save As…" opens its
    //! dialog over the window, so the row may go while it is open.
    QMenu *menuFor(qsizetype index);

    //! Where "Save As…" starts: the folder saved to last in this session, else Pictures, else
    //! home (the first of them that exists).
    static QString saveFolder();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Image {
        QString path;
        QSize size; // as stored
        QPixmap pixmap; // at the largest fitted size
    };
    void follow();
    void saveAs(const QString &path);

    QPointer<MessageRow> m_row;
    std::function<void(const QString &path)> m_reveal;
    QStringList m_paths;
    QList<Image> m_images;
};

//! The sources line: "Sources" and a chip per source that reads as an address, labelled with its
//! host without "www." (or the whole text when it has none). A click opens only http, https and
//! mailto addresses; the tooltip is the whole text. Scrolls sideways when the chips do not fit.
class SourcesLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 6;

    SourcesLine(MessageRow *row, std::function<QColor()> accent);

    //! A chip's label; nothing when the text is no address.
    static std::optional<QString> chipLabel(const QString &source);

    struct Chip {
        QString source;
        QString label;
        QRect rect; // at the current scroll offset
        bool operator==(const Chip &) const = default;
    };
    QList<Chip> chips() const;
    int scrollOffset() const { return m_offset; }
    //! Opens the source as a click on its chip does.
    static void open(const QString &source);
    //! Draws the chips again in the accent colour of now.
    void refreshAccent() { m_layer.refresh(); }

    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();
    int contentWidth() const;
    std::optional<qsizetype> chipAt(const QPoint &point) const;

    QPointer<MessageRow> m_row;
    std::function<QColor()> m_accent;
    QList<Chip> m_chips; // rects unscrolled
    int m_offset = 0;
    PaintLayer m_layer {this};
};

//! The footnote of a reply: its model, "<in> in · <out> out" and its cost, each after a symbol.
class InfoBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 10;

    explicit InfoBar(MessageRow *row);

    struct Item {
        QString symbol;
        QString text;
        bool operator==(const Item &) const = default;
    };
    //! The items of `message`: model (when stored), tokens, cost (when above 0).
    static QList<Item> items(const ClaudeChatMessage &message);
    //! "$%.3f" from 0.01 up, "$%.5f" below.
    static QString costText(double cost);

    QList<Item> shownItems() const { return m_items; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    QPointer<MessageRow> m_row;
    QList<Item> m_items;
    PaintLayer m_layer {this};
    // Asked at every layout of the list: measured once per items and font.
    mutable std::optional<std::pair<QFont, QSize>> m_sizeHint;
};
