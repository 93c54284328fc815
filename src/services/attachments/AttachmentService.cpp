#include "services/attachments/AttachmentService.h"

#include "core/AppPaths.h"
#include "core/JsonUtil.h"
#include "core/OwnThread.h"
#include "core/TextUtil.h"
#include "platform/HeifImage.h"
#include "platform/PdfText.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace AttachmentService {

namespace {

constexpr qint64 kReadChunk = 1 << 20;
constexpr int kJpegQuality = 80;
const QByteArray kPngSignature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");

void appendNew(QList<QMimeType> &to, const QMimeType &type)
{
    if (type.isValid() && !to.contains(type))
        to.append(type);
}

QList<QMimeType> typesNamed(std::initializer_list<QString> names)
{
    QMimeDatabase db;
    QList<QMimeType> types;
    for (const QString &name : names)
        appendNew(types, db.mimeTypeForName(name));
    return types;
}

// Devices, pipes and folders are not documents: reading one could block or never end.
bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

bool failed(const QIODevice &device)
{
    const auto *file = qobject_cast<const QFileDevice *>(&device);
    return file && file->error() != QFileDevice::NoError;
}

// Bytes at the end of `bytes` that begin a UTF-8 sequence without finishing it.
qsizetype unfinishedUtf8Tail(QByteArrayView bytes)
{
    const qsizetype lookBack = std::min<qsizetype>(3, bytes.size());
    for (qsizetype back = 1; back <= lookBack; ++back) {
        const uchar byte = uchar(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// Text of a file as UTF-8, or as ISO Latin-1 when any byte of it is not valid UTF-8. Only the
// first maxTextLength characters are kept, but the whole file is checked, a chunk at a time.
// `continues` says the device holds only the first bytes of the document: a sequence cut by its
// end is then dropped rather than counted invalid.
std::optional<QString> readTextHead(QIODevice &file, bool continues)
{
    QString head;
    bool headFull = false;
    auto keep = [&](const QString &fragment) {
        if (headFull)
            return;
        head += fragment;
        // A character is at least one code unit, so counting can wait until the size allows.
        headFull = head.size() > maxTextLength && TextUtil::graphemeCount(head) > maxTextLength;
    };

    // Each chunk is decoded on its own, with a sequence cut by the chunk's end carried over, so
    // that a sequence cut by the end of the file counts as invalid.
    QStringDecoder utf8(QStringDecoder::Utf8,
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QByteArray carried;
    bool valid = true;
    bool first = true;
    while (valid && !file.atEnd()) {
        QByteArray chunk = file.read(kReadChunk);
        if (chunk.isEmpty() && failed(file))
            return std::nullopt;
        chunk.prepend(carried);
        const qsizetype tail = file.atEnd() && !continues ? 0 : unfinishedUtf8Tail(chunk);
        carried = chunk.right(tail);
        chunk.chop(tail);
        QString fragment = utf8.decode(chunk);
        valid = !utf8.hasError();
        if (first && fragment.startsWith(QChar::ByteOrderMark))
            fragment.remove(0, 1);
        first = false;
        keep(fragment);
    }
    if (failed(file))
        return std::nullopt;
    if (valid)
        return TextUtil::graphemePrefix(head, maxTextLength);

    // Latin-1 maps every byte to a character, so this cannot fail.
    head.clear();
    headFull = false;
    if (!file.seek(0))
        return std::nullopt;
    while (!headFull && !file.atEnd()) {
        const QByteArray chunk = file.read(kReadChunk);
        if (chunk.isEmpty() && failed(file))
            return std::nullopt;
        keep(QString::fromLatin1(chunk));
    }
    return TextUtil::graphemePrefix(head, maxTextLength);
}

std::optional<QString> readTextHead(const QString &path)
{
    QFile file(path);
    if (!isRegularFile(path) || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return readTextHead(file, false);
}

std::optional<QString> readPdfText(const QString &path)
{
    if (!isRegularFile(path))
        return std::nullopt;
    QString text;
    qsizetype characters = 0;
    const bool opened = PdfText::readPages(path, [&](const std::optional<QString> &page) {
        if (!page)
            return true;
        // Every fragment ends in a line feed, after which a character always ends, so the counts
        // of the fragments add up.
        const QString fragment = *page + u'\n';
        text += fragment;
        characters += TextUtil::graphemeCount(fragment);
        return characters <= maxTextLength;
    });
    if (!opened)
        return std::nullopt;
    return TextUtil::graphemePrefix(text, maxTextLength);
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!isRegularFile(path) || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// The size an image of `size` pixels is sent at: at most maxImageSide on its longer side, never
// enlarged; `whole` is `exact` with the fractions dropped.
struct Fit {
    QSizeF exact;
    QSize whole;
    bool shrinks = false;
};

Fit fitWithinMaxSide(QSize size)
{
    const double scale
        = std::min(1.0, double(maxImageSide) / std::max({size.width(), size.height(), 1}));
    const QSizeF exact(size.width() * scale, size.height() * scale);
    return {exact, QSize(int(exact.width()), int(exact.height())), scale < 1.0};
}

QSize roundedUp(QSizeF size)
{
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

struct Decoded {
    QImage image; //!< possibly already scaled down towards the size it is sent at
    QSize size; //!< the picture's own pixel size, upright
};

Decoded decodeImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Photos are sent the way they are seen, upright.
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    // Where the format can (JPEG), a large picture is decoded straight at the size it is sent
    // at: much faster, and a big photo stays under Qt's allocation ceiling.
    if (stored.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const Fit fit = fitWithinMaxSide(stored);
        if (fit.shrinks)
            reader.setScaledSize(roundedUp(fit.exact));
    }
    const QImage image = reader.read();
    if (!image.isNull()) {
        QSize size = stored.isValid() ? stored : image.size();
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            size.transpose();
        return {image, size};
    }
    if (HeifImage::isHeif(bytes)) {
        const QImage heif = HeifImage::decode(bytes);
        return {heif, heif.size()};
    }
    return {};
}

std::optional<QByteArray> jpegAtMostMaxSide(const Decoded &decoded)
{
    const Fit fit = fitWithinMaxSide(decoded.size);
    if (fit.whole.isEmpty())
        return std::nullopt;

    QImage canvas(fit.whole, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return std::nullopt;
    canvas.fill(Qt::transparent);
    {
        // Scaled to the unrounded size, then cut to whole pixels by the canvas.
        const QImage scaled = fit.shrinks ? decoded.image.scaled(roundedUp(fit.exact),
                                  Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                          : decoded.image;
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, scaled);
    }

    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(canvas) || jpeg.isEmpty())
        return std::nullopt;
    return jpeg;
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

QString imagesDir()
{
    return AppPaths::dataDir() + u"/images"_s;
}

const QList<QMimeType> &imageTypes()
{
    static const QList<QMimeType> types = typesNamed({
        u"image/png"_s,
        u"image/jpeg"_s,
        u"image/heic"_s,
        u"image/gif"_s,
        u"image/webp"_s,
        u"image/tiff"_s,
        u"image/bmp"_s,
    });
    return types;
}

const QList<QMimeType> &allowedTypes()
{
    static const QList<QMimeType> types = [] {
        // Plain text and UTF-8 plain text are one MIME type. Source code has no type of its own
        // in the MIME database: its kinds (text/x-csrc, text/x-python, ...) are kinds of
        // text/plain, so plain text admits them.
        QList<QMimeType> list = typesNamed({
            u"text/plain"_s,
            u"application/pdf"_s,
            u"application/json"_s,
            u"application/xml"_s,
            u"application/x-yaml"_s,
            u"text/html"_s,
        });
        for (const QMimeType &type : imageTypes())
            appendNew(list, type);
        const QString extensions[]
            = {u"md"_s, u"csv"_s, u"log"_s, u"swift"_s, u"py"_s, u"js"_s, u"ts"_s, u"sh"_s, u"rb"_s,
                u"go"_s, u"rs"_s, u"java"_s, u"c"_s, u"cpp"_s, u"h"_s, u"toml"_s};
        for (const QString &extension : extensions) {
            if (const auto type = typeForExtension(extension))
                appendNew(list, *type);
        }
        return list;
    }();
    return types;
}

std::optional<QMimeType> typeForExtension(const QString &extension)
{
    if (extension.isEmpty())
        return std::nullopt;
    QMimeDatabase db;
    const QMimeType type
        = db.mimeTypeForFile(u"file."_s + extension.toLower(), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type;
}

bool conformsToAny(const QMimeType &type, const QList<QMimeType> &types)
{
    return std::any_of(types.begin(), types.end(),
        [&](const QMimeType &candidate) { return type.inherits(candidate.name()); });
}

QStringList namePatterns(const QList<QMimeType> &types)
{
    // From the types' extensions, not their glob patterns: those also name whole files
    // ("Makefile", "README*"), version-control and manual pages ("*,v", "*.[1-9]") and
    // letter-case variants ("*.C"), which make an unreadable filter.
    static const QRegularExpression plain(u"^[a-z0-9_+-]+$"_s);
    QMimeDatabase db;
    QStringList patterns;
    for (const QMimeType &type : db.allMimeTypes()) {
        if (!conformsToAny(type, types))
            continue;
        for (const QString &suffix : type.suffixes()) {
            const QString extension = suffix.toLower();
            if (plain.match(extension).hasMatch())
                patterns.append(u"*."_s + extension);
        }
    }
    patterns.removeDuplicates();
    patterns.sort();
    return patterns;
}

bool isPdf(const QString &path)
{
    return QFileInfo(path).suffix().toLower() == u"pdf"_s;
}

std::optional<Attachment> extract(const QString &path)
{
    const std::optional<QString> text = isPdf(path) ? readPdfText(path) : readTextHead(path);
    if (!text || text->isEmpty())
        return std::nullopt;
    return Attachment {QFileInfo(path).fileName(), *text};
}

std::optional<QString> pdfText(const QString &path)
{
    std::optional<QString> text = readPdfText(path);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> decodeText(const QByteArray &bytes, bool continues)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    std::optional<QString> text = readTextHead(buffer, continues);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> storeImage(const QString &path)
{
    const QString folder = imagesDir();
    AppPaths::ensureDir(folder);
    QString extension = QFileInfo(path).suffix().toLower();
    if (extension.isEmpty())
        extension = u"png"_s;
    const QString name
        = u"attached-"_s + JsonUtil::uuidText(QUuid::createUuid()).left(8) + u'.' + extension;
    const QString target = folder + u'/' + name;
    if (!isRegularFile(path) || !QFile::copy(path, target))
        return std::nullopt;
    return target;
}

std::optional<EncodedImage> encodeImageForModel(const QString &path)
{
    const std::optional<QByteArray> bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    const Decoded decoded = decodeImage(*bytes);
    if (decoded.image.isNull())
        return std::nullopt;

    // Only a real PNG goes out as image/png: a file merely named .png could hold anything.
    const bool smallPng = QFileInfo(path).suffix().toLower() == u"png"_s
        && std::max(decoded.size.width(), decoded.size.height()) <= maxImageSide
        && bytes->size() < passThroughByteLimit && bytes->startsWith(kPngSignature);
    if (smallPng)
        return EncodedImage {u"image/png"_s, base64(*bytes)};

    const std::optional<QByteArray> jpeg = jpegAtMostMaxSide(decoded);
    if (!jpeg)
        return std::nullopt;
    return EncodedImage {u"image/jpeg"_s, base64(*jpeg)};
}

QString contextBlock(const QList<Attachment> &attachments)
{
    QStringList blocks;
    blocks.reserve(attachments.size());
    for (const Attachment &attachment : attachments)
        blocks.append(
            u"--- Attached document: "_s + attachment.name + u" ---\n"_s + attachment.text);
    return blocks.join(u"\n\n"_s);
}

QCoro::Task<std::optional<Attachment>> extractAsync(QString path, CancelToken cancel)
{
    QCoro::Task<std::optional<std::optional<Attachment>>> reading
        = OwnThread::run<std::optional<Attachment>>([path] { return extract(path); }, cancel);
    const std::optional<std::optional<Attachment>> read = co_await reading;
    co_return read.value_or(std::nullopt);
}

QCoro::Task<std::optional<QString>> storeImageAsync(QString path, CancelToken cancel)
{
    // The copy's thread and the wait given up meet here: whichever comes second removes the
    // copy, so none is left in the images folder whenever the cancel comes.
    struct Copy {
        std::mutex lock;
        bool abandoned = false;
        std::optional<QString> stored;
    };
    const auto copy = std::make_shared<Copy>();
    QCoro::Task<std::optional<std::optional<QString>>> copying
        = OwnThread::run<std::optional<QString>>(
            [path, copy] {
                std::optional<QString> stored = storeImage(path);
                const std::lock_guard held(copy->lock);
                if (copy->abandoned && stored) {
                    QFile::remove(*stored);
                    return std::optional<QString>();
                }
                copy->stored = stored;
                return stored;
            },
            cancel);
    const std::optional<std::optional<QString>> copied = co_await copying;
    // A cancel may also come after the answer arrived, before this task went on.
    if (!cancel.isCancelled())
        co_return copied.value_or(std::nullopt);
    const std::lock_guard held(copy->lock);
    copy->abandoned = true;
    if (copy->stored)
        QFile::remove(*copy->stored);
    co_return std::nullopt;
}

QCoro::Task<std::optional<EncodedImage>> encodeImageForModelAsync(QString path)
{
    QFuture<std::optional<EncodedImage>> work
        = QtConcurrent::run([path] { return encodeImageForModel(path); });
    co_return co_await work;
}

} // namespace AttachmentService
