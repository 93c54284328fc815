#pragma once

#include "TestEnvironment.h"

#include <QDir>
#include <QImage>
#include <QRect>
#include <QSet>
#include <QString>

#include "TestEnvironment.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace shelltest {

//! What the X server shows of the window with this id (a decimal X window id, as xdotool
//! prints it), read from the display of $DISPLAY: an image of the window's size in which the
//! part off the screen stays black. A null image when it cannot be read.
inline QImage grabWindow(const QString &windowId)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> closer(
        connection, xcb_disconnect);
    if (xcb_connection_has_error(connection))
        return {};
    const xcb_window_t window = windowId.toUInt();
    const auto reply = [](auto *r) {
        return std::unique_ptr<std::remove_pointer_t<decltype(r)>, decltype(&std::free)>(
            r, std::free);
    };
    const auto geometry
        = reply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    // Depth 24 (or 32, for a window with an alpha channel) comes as 32 bits a pixel.
    if (!geometry || (geometry->depth != 24 && geometry->depth != 32))
        return {};
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const auto origin = reply(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, screen->root, 0, 0), nullptr));
    if (!origin)
        return {};
    // The server reads only what lies on the screen.
    const QRect onScreen
        = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height)
              .intersected(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels))
              .translated(-origin->dst_x, -origin->dst_y);
    if (onScreen.isEmpty())
        return {};
    const auto image = reply(xcb_get_image_reply(connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(onScreen.x()),
            int16_t(onScreen.y()), uint16_t(onScreen.width()), uint16_t(onScreen.height()), ~0u),
        nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < onScreen.width() * onScreen.height() * 4)
        return {};
    // Blue first: Qt's RGB32 on a little-endian machine.
    QImage out(geometry->width, geometry->height, QImage::Format_RGB32);
    out.fill(Qt::black);
    const uint8_t *data = xcb_get_image_data(image.get());
    for (int y = 0; y < onScreen.height(); ++y)
        std::memcpy(out.scanLine(onScreen.y() + y) + qsizetype(onScreen.x()) * 4,
            data + qsizetype(y) * onScreen.width() * 4, size_t(onScreen.width()) * 4);
    return out;
}

//! Whether line `y` of a window's grab shows the many colours of something drawn there (the input
//! bar's buttons and placeholder), not the one or two of a window not yet drawn.
inline bool drawnAcross(const QImage &window, int y)
{
    if (y < 0 || y >= window.height())
        return false;
    QSet<QRgb> colours;
    for (int x = 0; x < window.width(); ++x)
        colours.insert(window.pixel(x, y));
    return colours.size() >= 8;
}

//! The pixels of `area` drawn dark, as text is (names, placeholders and light text on colour
//! are not).
inline int darkPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += qGray(image.pixel(x, y)) < 96;
    return count;
}

//! Keeps a grab under <build>/screenshots for a person to look at.
inline void keepGrab(const QImage &image, const QString &name)
{
    QDir().mkpath(testsupport::screenshotDir());
    image.save(testsupport::screenshotDir() + u'/' + name + QStringLiteral(".png"));
}

} // namespace shelltest
