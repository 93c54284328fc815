#pragma once

#include "models/AIProviderCatalog.h"

#include <QImage>
#include <QWidget>

#include <optional>

class QPainter;

//! The round badge of a provider: a disc of the brand colour's gradient with the provider's icon
//! image (a PNG named by provider id in the icon folder) or, without one, its symbol in white.
//! Always exactly `size` × `size`. Icons are read once per provider and prepared once per size
//! class, in two caches shared by every logo of the process; a missing icon is looked up again
//! at every paint (misses are not cached).
class ProviderLogo : public QWidget {
    Q_OBJECT
public:
    ProviderLogo(const AIProviderSpec &provider, qreal size, QWidget *parent = nullptr);

    const AIProviderSpec &provider() const { return m_provider; }
    void setProvider(const AIProviderSpec &provider);
    qreal logoSize() const { return m_size; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    //! Draws a logo of diameter `rect.width()` into `rect`, for views that paint many logos
    //! themselves (message rows, sidebar rows) rather than holding a widget per logo.
    static void paint(QPainter &painter, const QRectF &rect, const AIProviderSpec &provider);

    //! The icon to draw for provider `id` in an icon frame of `iconSize` (size × 0.58): the copy
    //! prepared for the size class "<id>-<whole part of iconSize>", made from the source image on
    //! first use; none when the provider has no readable icon.
    static std::optional<QImage> image(const QString &id, qreal iconSize);

    //! Where the icons are looked up; the application's resources by default.
    static QString iconFolder();
    static void setIconFolder(const QString &folder);
    //! The size keys prepared so far, for tests.
    static QStringList preparedSizeKeys();
    //! Empties both caches, for tests.
    static void clearCaches();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AIProviderSpec m_provider;
    qreal m_size;
};
