/*
 * Recognises HEIF data and decodes its primary image into a QImage. Decoding goes from context to
 * image handle to pixels, checking the size before any pixels are decoded, and each failing step
 * gives a null image. The libheif objects are held by unique pointers, so every early return frees
 * what was made so far.
 */
#include "platform/HeifImage.h"

#include <QImageReader>

#include <libheif/heif.h>

#include <memory>
#include <mutex>

namespace HeifImage {

namespace {

void initialise()
{
    // Loads libheif's codec plugins once for the life of the process.
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

struct ContextFree {
    void operator()(heif_context *context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image *image) const { heif_image_release(image); }
};

} // namespace

bool isHeif(const QByteArray &bytes)
{
    // The check asks for a supported file type, not just a HEIF one, so the codecs have to be
    // loaded first.
    initialise();
    return bytes.size() >= 12
        && heif_check_filetype(reinterpret_cast<const uint8_t *>(bytes.constData()),
               int(std::min<qsizetype>(bytes.size(), 1 << 20)))
        == heif_filetype_yes_supported;
}

QImage decode(const QByteArray &bytes)
{
    initialise();
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    // The context reads straight from `bytes`, which must stay unchanged while it lives; it ends
    // with this function.
    if (!context
        || heif_context_read_from_memory_without_copy(
               context.get(), bytes.constData(), size_t(bytes.size()), nullptr)
                .code
            != heif_error_Ok)
        return {};

    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
    // The same ceiling as Qt's own readers, so a tiny file cannot ask for gigabytes.
    const qint64 pixelBytes = qint64(heif_image_handle_get_width(handle.get()))
        * heif_image_handle_get_height(handle.get()) * 4;
    // The limit is in MiB and the product is taken in 64 bits: 8000 x 6000 pixels need 192,000,000
    // bytes, about 183 MiB, while 50,000 x 50,000 would overflow an int.
    if (pixelBytes > qint64(QImageReader::allocationLimit()) * 1024 * 1024)
        return {};

    heif_image *rawImage = nullptr;
    if (heif_decode_image(
            handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code
        != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, ImageRelease> image(rawImage);

    // Rows may be padded, so the stride goes to QImage instead of width * 4. Interleaved RGBA, as
    // asked for above, has the byte order of Format_RGBA8888.
    int stride = 0;
    const uint8_t *pixels
        = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0)
        return {};
    // The plane belongs to the heif image, so the picture is copied out before it goes.
    return QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy();
}

} // namespace HeifImage
