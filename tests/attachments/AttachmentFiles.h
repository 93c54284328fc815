#pragma once

// Files made by the attachment tests: PDFs, pictures in several formats, raw bytes.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

namespace attachfiles {

//! Writes `bytes` to `path`; fails the test when it cannot.
void writeBytes(const QString &path, const QByteArray &bytes);

//! A PDF made with QPdfWriter: one page per entry, each page's lines drawn top to bottom.
//! A page with no lines stays blank.
void writePdf(const QString &path, const QList<QStringList> &pages);

//! A hand-written PDF whose objects are given as bodies ("<< /Type /Catalog ... >>"), numbered
//! from 1; the cross-reference table is computed. `trailerExtra` goes into the trailer.
QByteArray handmadePdf(const QList<QByteArray> &objects, const QByteArray &trailerExtra = {});

//! A one-page PDF with an encryption dictionary that no password opens.
QByteArray lockedPdf();

//! A picture whose left half is red and right half blue, so a scaled copy can be checked.
QImage twoColourImage(int width, int height);

//! The picture encoded in `format` ("png", "jpeg", "gif", "bmp", "webp", "tiff", "heic").
QByteArray encoded(const QImage &image, const char *format);

//! A JPEG with an EXIF orientation tag (6: turn 90 degrees clockwise to view).
QByteArray withExifOrientation(const QByteArray &jpeg, quint16 orientation);

//! A PNG grown to exactly `size` bytes by a private ancillary chunk, which readers skip.
QByteArray paddedPng(const QByteArray &png, qint64 size);

//! True when `colour` is within `tolerance` of `expected` in each channel (JPEG is lossy).
bool near(QColor colour, QColor expected, int tolerance = 40);

} // namespace attachfiles
