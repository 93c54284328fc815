/*
 * Builds input files for the attachment tests: PDFs drawn by Qt or put together byte by byte, and
 * pictures in formats from PNG to HEIC. Picture data usually starts as a two-colour image, goes
 * through the encoder for its format, may gain an extra JPEG segment or PNG chunk, and is then
 * written to disk. GIF and HEIC get encoders of their own. Failures are recorded as test failures,
 * yet the functions that return data still return, so a caller can receive empty or unchanged
 * bytes.
 */
#include "AttachmentFiles.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QtEndian>

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace attachfiles {

// A failed ASSERT leaves this function alone: the caller carries on, with the test already marked
// as failed.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void writePdf(const QString &path, const QList<QStringList> &pages)
{
    constexpr int kLineHeight = 9;
    // Both start at 1 so that blank pages still get room. All pages share one size: with a longest
    // line of 80 characters and at most 3 lines it is 440 x 67 points.
    qsizetype longest = 1;
    qsizetype tallest = 1;
    for (const QStringList &lines : pages) {
        tallest = std::max(tallest, lines.size());
        for (const QString &line : lines)
            longest = std::max(longest, line.size());
    }
    QPdfWriter writer(path);
    // At 72 dpi one painter unit is one point, so the offsets and line steps below match the page
    // size.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(
        QSizeF(40 + longest * 5.0, 40 + tallest * kLineHeight), QPageSize::Point, u"test"_s));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font(u"DejaVu Sans Mono"_s);
    font.setPixelSize(7);
    painter.setFont(font);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        // The writer starts with a page open; calling newPage for the first entry would leave a
        // blank page in front.
        if (p > 0)
            writer.newPage();
        int y = 20;
        for (const QString &line : pages[p]) {
            painter.drawText(20, y, line);
            y += kLineHeight;
        }
    }
    ASSERT_TRUE(painter.end());
}

QByteArray handmadePdf(const QList<QByteArray> &objects, const QByteArray &trailerExtra)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, because the table needs the byte where it begins: 9
        // for the first, right after the header line.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Entry 0 heads the free list, hence one entry more than there are objects. Entries must be
    // exactly 20 bytes, so offsets are zero-padded and a space precedes the newline.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // /Root points at object 1, so callers must put the catalog first in the list.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R "
        + trailerExtra + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray lockedPdf()
{
    return handmadePdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
            "<< /Filter /Standard /V 1 /R 2 /O <" + QByteArray(64, 'A') + "> /U <"
                + QByteArray(64, 'B') + "> /P -44 >>"},
        "/Encrypt 4 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> "
        "<0123456789ABCDEF0123456789ABCDEF>]");
}

QImage twoColourImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter painter(&image);
    // Integer division gives blue the odd column: a width of 3 has 1 red and 2 blue.
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    return image;
}

// Qt reads GIF but cannot write it. Codes are 8 bits wide (minimum code size 7) and a clear
// code every 64 pixels keeps them so, which makes the LZW stream one byte per pixel.
static QByteArray gif(const QImage &image)
{
    auto le16 = [](int value) {
        QByteArray bytes(2, '\0');
        qToLittleEndian(quint16(value), bytes.data());
        return bytes;
    };
    QByteArray out = "GIF89a" + le16(image.width()) + le16(image.height());
    out += "\xF6"; // global colour table of 128 entries
    out += QByteArray(2, '\0');
    QByteArray palette(128 * 3, '\0');
    palette[0] = char(0xFF); // 0: red
    palette[5] = char(0xFF); // 1: blue
    out += palette;
    out += "\x2C" + le16(0) + le16(0) + le16(image.width()) + le16(image.height()) + '\0';
    out += char(7);
    QByteArray codes;
    constexpr char kClear = char(128);
    int run = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // After a clear, 64 codes add 63 table entries, 130 to 192. Codes would widen to 9
            // bits once the table reached 256, and the bytes would no longer line up.
            if (run++ % 64 == 0)
                codes += kClear;
            codes += image.pixelColor(x, y) == QColor(Qt::red) ? '\0' : '\1';
        }
    }
    codes += char(129); // end of information
    // Data goes in blocks of at most 255 bytes, each led by its length. A 100 x 80 picture has
    // 8000 pixels, 125 clears and an end code: 31 full blocks and one of 221.
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        out += char(block.size()) + block;
    }
    out += '\0';
    out += ';';
    return out;
}

// Qt has no HEIF writer; libheif encodes with its HEVC encoder.
static QByteArray heic(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    heif_context *context = heif_context_alloc();
    heif_image *picture = nullptr;
    heif_encoder *encoder = nullptr;
    QByteArray out;
    // Records the failure without leaving, so the releases at the end still run.
    auto ok = [](heif_error error) {
        EXPECT_EQ(error.code, heif_error_Ok) << error.message;
        return error.code == heif_error_Ok;
    };
    if (ok(heif_image_create(rgba.width(), rgba.height(), heif_colorspace_RGB,
            heif_chroma_interleaved_RGBA, &picture))
        && ok(heif_image_add_plane(
            picture, heif_channel_interleaved, rgba.width(), rgba.height(), 8))) {
        int stride = 0;
        uint8_t *plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        // Copied row by row because the plane's stride may be larger than width * 4.
        for (int y = 0; y < rgba.height(); ++y)
            memcpy(plane + y * stride, rgba.constScanLine(y), size_t(rgba.width()) * 4);
        // The callback is a plain function pointer and cannot capture, so `out` reaches it as the
        // user data pointer.
        heif_writer writer {1, [](heif_context *, const void *data, size_t size, void *sink) {
                                static_cast<QByteArray *>(sink)->append(
                                    static_cast<const char *>(data), qsizetype(size));
                                return heif_error {heif_error_Ok, heif_suberror_Unspecified, ""};
                            }};
        if (ok(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder))
            && ok(heif_encoder_set_lossy_quality(encoder, 90))
            && ok(heif_context_encode_image(context, picture, encoder, nullptr, nullptr)))
            ok(heif_context_write(context, &writer, &out));
    }
    if (encoder)
        heif_encoder_release(encoder);
    if (picture)
        heif_image_release(picture);
    heif_context_free(context);
    return out;
}

QByteArray encoded(const QImage &image, const char *format)
{
    if (qstrcmp(format, "gif") == 0)
        return gif(image);
    if (qstrcmp(format, "heic") == 0)
        return heic(image);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return bytes;
}

QByteArray withExifOrientation(const QByteArray &jpeg, quint16 orientation)
{
    // Big-endian TIFF header, one IFD with the single Orientation (0x0112) entry of type SHORT.
    QByteArray exif("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 24);
    // A SHORT fills the first two of the four value bytes; orientation 6 is 00 06 00 00. The four
    // zeros appended next say that no further IFD follows.
    QByteArray value(4, '\0');
    qToBigEndian(orientation, value.data());
    exif += value + QByteArray(4, '\0');
    QByteArray segment("\xFF\xE1");
    QByteArray length(2, '\0');
    // The length counts itself but not the marker: 32 bytes of data give 34.
    qToBigEndian(quint16(exif.size() + 2), length.data());
    segment += length + exif;
    QByteArray out = jpeg;
    out.insert(2, segment); // right after the start-of-image marker
    return out;
}

static quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        // The subtraction turns the low bit into a mask of all ones or all zeros, so the
        // polynomial is applied just when a 1 is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray paddedPng(const QByteArray &png, qint64 size)
{
    constexpr qsizetype kChunkOverhead = 12; // length, type, CRC
    constexpr qsizetype kIendSize = 12;
    // For a 5000-byte PNG and a size of 3999999 this is 3994987. Zero is valid and gives a chunk
    // without data.
    const qint64 padding = size - png.size() - kChunkOverhead;
    EXPECT_GE(padding, 0) << "the PNG is already larger than " << size;
    if (padding < 0)
        return png;
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(padding), chunk.data());
    // The CRC covers type and data but not the length, so these two are kept together.
    const QByteArray typeAndData = "prVt" + QByteArray(padding, 'x');
    chunk += typeAndData;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(typeAndData), crc.data());
    chunk += crc;
    QByteArray out = png;
    // IEND has to stay the last chunk, so the input must end with it and with nothing after.
    out.insert(png.size() - kIendSize, chunk);
    return out;
}

bool near(QColor colour, QColor expected, int tolerance)
{
    return std::abs(colour.red() - expected.red()) <= tolerance
        && std::abs(colour.green() - expected.green()) <= tolerance
        && std::abs(colour.blue() - expected.blue()) <= tolerance;
}

} // namespace attachfiles
