/*
 * Tests how the attachment service stores picked images and how it encodes them for a model
 * request. The storing tests write a source file, call the service and inspect the images folder,
 * including after a cancel timed by an event filter on the application. The encoding tests decode
 * the returned Base64 again and check type, size and colours, which works because the sources are
 * red on the left and blue on the right. A table of cases fixes when a file's own bytes are sent
 * and when it becomes a JPEG. The asynchronous variants are run through the test support's await.
 */
#include "TestSupport.h"

#include "AttachmentFiles.h"
#include "services/attachments/AttachmentService.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>

namespace {

using attachfiles::encoded;
using attachfiles::paddedPng;
using attachfiles::twoColourImage;
using attachfiles::writeBytes;
using AttachmentService::EncodedImage;

// Sources go into the temporary home and copies are looked for in the application data folder, so
// a listing of the images folder shows stored copies without the sources.
class AttachmentImageTest : public testsupport::TempEnvTest {
protected:
    QString path(const QString &name) const { return tempEnv.home() + u'/' + name; }
    QString imagesDir() const { return tempEnv.appDataDir() + u"/images"_s; }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so comparisons need a side known to hold data.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// --- storing picked images -----------------------------------------------------------------

TEST_F(AttachmentImageTest, StoredCopyIsNamedAfterTheExtension)
{
    const struct {
        const char *name;
        QString source;
        QString extension;
    } cases[] = {
        {"upper_case_extension", u"Holiday.JPG"_s, u"jpg"_s},
        {"no_extension", u"screenshot"_s, u"png"_s},
        {"last_extension_only", u"scan.2024.webp"_s, u"webp"_s},
    };
    // All cases share the same PNG bytes, which shows that the extension comes from the source's
    // name, not its content. A name without one gets png.
    const QByteArray bytes = encoded(twoColourImage(20, 10), "png");
    // Nothing of the source's name but the lower-cased extension may survive: the rest is a fixed
    // prefix and eight upper-case hex digits.
    const QRegularExpression pattern(u"^attached-[0-9A-F]{8}\\.([a-z0-9]+)$"_s);
    for (const auto &c : cases) {
        const QString source = path(c.source);
        writeBytes(source, bytes);
        const std::optional<QString> stored = AttachmentService::storeImage(source);
        ASSERT_TRUE(stored) << c.name;
        const QFileInfo info(*stored);
        EXPECT_EQ(info.absolutePath(), imagesDir()) << c.name;
        const auto match = pattern.match(info.fileName());
        ASSERT_TRUE(match.hasMatch()) << c.name << ": " << info.fileName().toStdString();
        EXPECT_EQ(match.captured(1), c.extension) << c.name;
        EXPECT_EQ(readFile(*stored), bytes) << c.name;
    }
}

TEST_F(AttachmentImageTest, EveryStoreMakesItsOwnCopy)
{
    const QString source = path(u"a.png"_s);
    writeBytes(source, encoded(twoColourImage(4, 4), "png"));
    const auto first = AttachmentService::storeImage(source);
    const auto second = AttachmentService::storeImage(source);
    ASSERT_TRUE(first && second);
    // Storing the same source twice must neither reuse nor overwrite the first copy, so both the
    // names and the file count are checked.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(QDir(imagesDir()).entryList(QDir::Files).size(), 2);
}

TEST_F(AttachmentImageTest, FailedCopiesGiveNothing)
{
    EXPECT_EQ(AttachmentService::storeImage(path(u"missing.png"_s)), std::nullopt);
    EXPECT_EQ(AttachmentService::storeImage(tempEnv.home()), std::nullopt) << "a folder";
    EXPECT_TRUE(QFileInfo(imagesDir()).isDir()) << "the folder is made before the copy";

    // A file standing where the folder belongs: the copy cannot be made.
    ASSERT_TRUE(QDir(imagesDir()).removeRecursively());
    writeBytes(imagesDir(), "not a folder");
    // This source is valid, so the blocked folder is the one reason left for the store to fail.
    const QString source = path(u"b.png"_s);
    writeBytes(source, encoded(twoColourImage(4, 4), "png"));
    EXPECT_EQ(AttachmentService::storeImage(source), std::nullopt);
}

TEST_F(AttachmentImageTest, StoreCanBeAwaited)
{
    const QString source = path(u"c.gif"_s);
    writeBytes(source, encoded(twoColourImage(4, 4), "gif"));
    const auto stored = testsupport::await(AttachmentService::storeImageAsync(source));
    // There are two optionals: the outer one comes from the wait, the inner one is the store's
    // result. A cancelled store fills the outer and leaves the inner empty.
    ASSERT_TRUE(stored && *stored);
    EXPECT_TRUE((*stored)->endsWith(u".gif"_s));
    EXPECT_EQ(readFile(**stored), readFile(source));
}

// Cancels `cancel` just before the `call`th queued call to the application is handled, counted
// from when the stored copy exists: the first is the copying thread's answer, the second the
// waiting task going on with it.
class CancelAtCall : public QObject {
public:
    CancelAtCall(CancelToken cancel, int call, QString imagesDir)
        : m_cancel(std::move(cancel))
        , m_call(call)
        , m_imagesDir(std::move(imagesDir))
    {
    }

protected:
    // Runs before the event is delivered, and returning false lets delivery go on, so the cancel
    // lands just ahead of the call being handled.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application sees the events of other objects too, hence the first test.
        // The counter comes last in the chain so that calls queued before the copy exists are not
        // counted.
        if (watched == qApp && event->type() == QEvent::MetaCall && copyExists()
            && ++m_seen == m_call)
            m_cancel.cancel();
        return false;
    }

private:
    bool copyExists() const
    {
        return !QDir(m_imagesDir).entryList({u"attached-*"_s}, QDir::Files).isEmpty();
    }

    // Cancelling through this member must also show on the test's own token, which is checked
    // after the wait.
    CancelToken m_cancel;
    int m_call;
    QString m_imagesDir;
    int m_seen = 0;
};

// The copy is made on a thread of its own, and the user may take the image off at any instant:
// as the copy's answer arrives, or once it has but before the waiting task took it. Nothing is
// left in the images folder either way.
TEST_F(AttachmentImageTest, ACancelledStoreLeavesNoCopyWheneverTheCancelComes)
{
    const QString source = path(u"d.png"_s);
    writeBytes(source, encoded(twoColourImage(4, 4), "png"));
    const struct {
        const char *name;
        int call;
    } cases[] = {
        {"as the copy's answer arrives", 1},
        {"before the waiting task takes it", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new token for each round, since the previous one is already cancelled.
        const CancelToken cancel;
        CancelAtCall instant(cancel, c.call, imagesDir());
        qApp->installEventFilter(&instant);
        const auto stored = testsupport::await(AttachmentService::storeImageAsync(source, cancel));
        qApp->removeEventFilter(&instant);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, std::nullopt);
        // Without this check the case could miss its moment unnoticed: if the count were never
        // reached, no cancel would have happened.
        EXPECT_TRUE(cancel.isCancelled()) << "the instant came";
        // The empty folder also matters to the next round, where a leftover copy would make the
        // filter start counting too early.
        EXPECT_EQ(QDir(imagesDir()).entryList(QDir::Files), QStringList());
    }
}

// --- encoding for a request ------------------------------------------------------------------

struct EncodeCase {
    const char *name;
    QString fileName;
    // A function rather than bytes, because the case table is built during static initialization,
    // before the tests run. The pictures are made when their test asks for them.
    std::function<QByteArray()> bytes;
    QString mediaType;
    QSize size; // of the image that is sent
    // When false, the bytes are simply not compared; the media type and size carry the check.
    bool sameBytes; // the file's own bytes are sent
};

class ImageEncoding : public AttachmentImageTest,
                      public ::testing::WithParamInterface<EncodeCase> { };

TEST_P(ImageEncoding, MediaTypeSizeAndBytes)
{
    const EncodeCase &c = GetParam();
    const QString file = path(c.fileName);
    const QByteArray bytes = c.bytes();
    writeBytes(file, bytes);

    const std::optional<EncodedImage> image = AttachmentService::encodeImageForModel(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->mediaType, c.mediaType);
    // Checked on the text itself because fromBase64 skips invalid characters by default and would
    // hide line breaks.
    EXPECT_TRUE(QRegularExpression(u"^[A-Za-z0-9+/]*={0,2}$"_s).match(image->base64).hasMatch())
        << "standard Base64 without line breaks";
    const QByteArray sent = QByteArray::fromBase64(image->base64.toLatin1());
    if (c.sameBytes) {
        EXPECT_EQ(sent, bytes);
    }

    const QImage decoded = QImage::fromData(sent);
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), c.size);
    if (c.mediaType == u"image/jpeg"_s) {
        EXPECT_TRUE(sent.startsWith("\xff\xd8\xff"));
    }
    // The picture survives the scaling: red on the left, blue on the right.
    EXPECT_TRUE(
        attachfiles::near(decoded.pixelColor(c.size.width() / 8, c.size.height() / 2), Qt::red));
    EXPECT_TRUE(attachfiles::near(
        decoded.pixelColor(c.size.width() * 7 / 8, c.size.height() / 2), Qt::blue));
}

QByteArray png(int width, int height)
{
    return encoded(twoColourImage(width, height), "png");
}

std::function<QByteArray()> pngOfBytes(int width, int height, qint64 size)
{
    return [=] { return paddedPng(png(width, height), size); };
}

// The closure keeps the `format` pointer, not the text, so the string must outlive it; the
// literals in the table do.
std::function<QByteArray()> picture(int width, int height, const char *format)
{
    return [=] { return encoded(twoColourImage(width, height), format); };
}

// To pass unchanged, a file must be PNG by content and by name, at most 1568 on its longer side
// and below 4000000 bytes. The first two rows sit on either side of the byte limit. Anything else
// becomes a JPEG, shrunk when too large but never enlarged: 1569 x 1000 gives 1000 * 1568 / 1569 =
// 999.4, so 999 rows, and 2000 x 100 gives 78.4, so 78.
const EncodeCase kEncodeCases[] = {
    {"png_at_both_limits_passes_through", u"a.png"_s, pngOfBytes(1568, 1000, 3'999'999),
        u"image/png"_s, {1568, 1000}, true},
    {"png_of_4000000_bytes_is_reencoded", u"a.png"_s, pngOfBytes(1568, 1000, 4'000'000),
        u"image/jpeg"_s, {1568, 1000}, false},
    {"png_1569_wide_is_scaled_down", u"a.png"_s, picture(1569, 1000, "png"), u"image/jpeg"_s,
        {1568, 999}, false},
    {"png_1569_tall_is_scaled_down", u"a.png"_s, picture(1000, 1569, "png"), u"image/jpeg"_s,
        {999, 1568}, false},
    {"small_png_passes_byte_for_byte", u"tiny.png"_s, picture(3, 2, "png"), u"image/png"_s, {3, 2},
        true},
    {"upper_case_png_extension", u"SHOT.PNG"_s, picture(40, 30, "png"), u"image/png"_s, {40, 30},
        true},
    {"png_bytes_named_jpg_are_reencoded", u"a.jpg"_s, picture(40, 30, "png"), u"image/jpeg"_s,
        {40, 30}, false},
    {"jpeg_named_png_is_reencoded", u"photo.png"_s, picture(800, 600, "jpeg"), u"image/jpeg"_s,
        {800, 600}, false},
    {"jpeg_is_never_enlarged", u"photo.jpg"_s, picture(800, 600, "jpeg"), u"image/jpeg"_s,
        {800, 600}, false},
    {"large_jpeg_keeps_its_aspect", u"big.jpeg"_s, picture(4000, 3000, "jpeg"), u"image/jpeg"_s,
        {1568, 1176}, false},
    {"gif", u"a.gif"_s, picture(100, 80, "gif"), u"image/jpeg"_s, {100, 80}, false},
    {"bmp", u"a.bmp"_s, picture(100, 80, "bmp"), u"image/jpeg"_s, {100, 80}, false},
    {"webp", u"a.webp"_s, picture(100, 80, "webp"), u"image/jpeg"_s, {100, 80}, false},
    {"tiff", u"a.tiff"_s, picture(2000, 100, "tiff"), u"image/jpeg"_s, {1568, 78}, false},
    {"heic", u"IMG_0001.HEIC"_s, picture(2400, 1600, "heic"), u"image/jpeg"_s, {1568, 1045}, false},
};

// These names become part of the test names, where GoogleTest accepts just letters, digits and
// underscores, and they must be unique.
INSTANTIATE_TEST_SUITE_P(Attachments, ImageEncoding, ::testing::ValuesIn(kEncodeCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AttachmentImageTest, PhotosAreSentUpright)
{
    // Stored sideways with a tag saying "turn clockwise": red ends up on top.
    const struct {
        // The sent sizes have their sides swapped. In the second case 4000 x 3000 shrinks to 1568
        // x 1176 and stands upright as 1176 x 1568.
        const char *name;
        QSize stored;
        QSize sent;
    } cases[] = {
        {"small", {800, 600}, {600, 800}},
        {"scaled_down", {4000, 3000}, {1176, 1568}},
    };
    for (const auto &c : cases) {
        const QString file = path(u"sideways.jpg"_s);
        // Both cases use the same path; opening for writing truncates the earlier file.
        writeBytes(file,
            attachfiles::withExifOrientation(
                encoded(twoColourImage(c.stored.width(), c.stored.height()), "jpeg"), 6));
        const auto image = AttachmentService::encodeImageForModel(file);
        ASSERT_TRUE(image) << c.name;
        const QImage sent = QImage::fromData(QByteArray::fromBase64(image->base64.toLatin1()));
        EXPECT_EQ(sent.size(), c.sent) << c.name;
        // Turning clockwise moves the left edge to the top, so the samples run down the middle
        // column. Without the turn, both would lie on the colour border.
        EXPECT_TRUE(
            attachfiles::near(sent.pixelColor(c.sent.width() / 2, c.sent.height() / 8), Qt::red))
            << c.name;
        EXPECT_TRUE(attachfiles::near(
            sent.pixelColor(c.sent.width() / 2, c.sent.height() * 7 / 8), Qt::blue))
            << c.name;
    }
}

TEST_F(AttachmentImageTest, BigPhotoFitsUnderTheDecodeCeiling)
{
    // Qt refuses to decode pictures above its allocation limit; a 4000 x 3000 JPEG needs 48 MB
    // at full size, but JPEG can be decoded at half size (12 MB) on the way to 1568 x 1176.
    const int savedLimit = QImageReader::allocationLimit();
    // The limit is in megabytes and holds for the whole process. 16 lies between the 12 that half
    // size needs and the 48 of full size, so a full decode would fail here.
    QImageReader::setAllocationLimit(16);
    const QString file = path(u"big.jpg"_s);
    writeBytes(file, encoded(twoColourImage(4000, 3000), "jpeg"));
    const auto image = AttachmentService::encodeImageForModel(file);
    // Restored before the first ASSERT, which could otherwise leave the test with the low limit
    // still set for later ones.
    QImageReader::setAllocationLimit(savedLimit);
    ASSERT_TRUE(image);
    EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(image->base64.toLatin1())).size(),
        QSize(1568, 1176));
}

TEST_F(AttachmentImageTest, WhatCannotBeSentGivesNothing)
{
    const struct {
        const char *name;
        QString fileName;
        // An empty array still creates a file of zero bytes, whereas nullopt writes none, which
        // keeps the "empty" and "missing" cases apart.
        std::optional<QByteArray> bytes; // nothing: no file
    } cases[] = {
        {"missing", u"gone.png"_s, std::nullopt},
        {"empty", u"empty.png"_s, QByteArray()},
        {"text_named_jpg", u"notes.jpg"_s, QByteArray("hello, this is plain text\n").repeated(40)},
        {"pdf_named_png", u"doc.png"_s,
            QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n")},
        {"truncated_png", u"cut.png"_s, png(64, 64).left(40)},
        // 3200 x 1 scales to 1568 x 0.49: no whole row is left to send.
        {"scales_to_zero_rows", u"line.png"_s, png(3200, 1)},
    };
    // The files fail at different depths. The PNG cut to 40 bytes keeps its 8-byte signature and
    // 25-byte header chunk, so its size can be read but its pixels cannot. The 3200 x 1 line is a
    // valid picture that fails by its scaled size alone.
    for (const auto &c : cases) {
        const QString file = path(c.fileName);
        if (c.bytes)
            writeBytes(file, *c.bytes);
        EXPECT_EQ(AttachmentService::encodeImageForModel(file), std::nullopt) << c.name;
    }
}

TEST_F(AttachmentImageTest, EncodeCanBeAwaited)
{
    const QString file = path(u"a.png"_s);
    writeBytes(file, png(10, 10));
    const auto image = testsupport::await(AttachmentService::encodeImageForModelAsync(file));
    ASSERT_TRUE(image && *image);
    // Compares whole results, so the awaited call must agree with the direct one on the same file.
    EXPECT_EQ(**image, *AttachmentService::encodeImageForModel(file));
}

} // namespace
