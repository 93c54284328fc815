#pragma once

#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

//! The picture at `path` decoded straight to the size `fit` gives for its upright size, with
//! rounded corners: that size and the pixels; nothing when the file is missing or cannot be
//! decoded.
std::optional<std::pair<QSize, QPixmap>> roundedPicture(
    const QString &path, const std::function<QSize(QSize)> &fit, qreal radius, qreal dpr);

//! The pictures a user sent with a message, as thumbnails with rounded corners in lines aligned
//! to the trailing edge, in list order. Each keeps its aspect and is at most kMaxSide on either
//! side (a smaller picture is not enlarged); it is decoded once, at the size it is shown. A file
//! that is missing or cannot be decoded takes no room.
class PictureStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSide = 200;
    static constexpr int kSpacing = 6;
    static constexpr qreal kRadius = 10;

    explicit PictureStrip(QWidget *parent = nullptr);

    QStringList paths() const { return m_paths; }
    //! Reads the pictures again only when the list changed.
    void setPaths(const QStringList &paths);

    //! How many of the pictures could be read.
    qsizetype count() const { return m_pictures.size(); }
    //! Where each readable picture is drawn at `width`.
    QList<QRect> pictureRects(int width) const;
    //! The pixels decoded for picture `index`.
    QSize decodedSize(qsizetype index) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Picture {
        QSize shown; // at the widest, in device-independent pixels
        QPixmap pixmap;
    };

    QStringList m_paths;
    QList<Picture> m_pictures;
};
