#pragma once

#include "core/CancelToken.h"

#include <QList>
#include <QMimeType>
#include <QString>
#include <QStringList>

#include <qcoro6/qcoro/qcorotask.h>

#include <optional>

//! What the system does with files the user attaches to a message and with images that go to a
//! model. No state of its own; the synchronous operations run on any thread, the *Async forms
//! run them off the GUI thread so that it can await them.
namespace AttachmentService {

//! Longest text kept of one document, in user-perceived characters.
inline constexpr qsizetype maxTextLength = 24000;
//! Longest side, in pixels, of an image sent to a model.
inline constexpr int maxImageSide = 1568;
//! A PNG file of this many bytes or more is re-encoded instead of sent as it is.
inline constexpr qint64 passThroughByteLimit = 4'000'000;

//! One document attached in the composer until the message is sent; never stored.
struct Attachment {
    QString name; //!< the file's name with its extension
    QString text; //!< the extracted text, at most maxTextLength characters

    friend bool operator==(const Attachment &, const Attachment &) = default;
};

//! An image as a provider request carries it.
struct EncodedImage {
    QString mediaType; //!< "image/png" or "image/jpeg"
    QString base64; //!< standard alphabet, padded, no line breaks

    friend bool operator==(const EncodedImage &, const EncodedImage &) = default;
};

//! The images folder of the application-support folder: attached pictures ("attached-") and
//! generated ones ("img-", "flux-", "stability-"). Not created here.
QString imagesDir();

//! PNG, JPEG, HEIC, GIF, WebP, TIFF and BMP, in this order.
const QList<QMimeType> &imageTypes();
//! The types the composer's file picker accepts: text and document types, the image types, then
//! the types of the extra source and data extensions that the MIME database knows.
const QList<QMimeType> &allowedTypes();
//! The type the MIME database derives from a file-name extension (compared in lower case);
//! nothing when it knows none.
std::optional<QMimeType> typeForExtension(const QString &extension);
//! True when `type` is one of `types` or a kind of one of them.
bool conformsToAny(const QMimeType &type, const QList<QMimeType> &types);
//! "*.ext" patterns, sorted and in lower case, of the extensions of every known type that
//! conforms to one of `types`, for a file dialog (which matches them in any letter case).
QStringList namePatterns(const QList<QMimeType> &types);

//! The text of a document: a PDF's page texts, any other file as UTF-8, or as ISO Latin-1 when
//! it is not valid UTF-8. Nothing when the file cannot be read or yields no text.
std::optional<Attachment> extract(const QString &path);
//! True for a name ending in ".pdf", in any letter case: such a file is read as a PDF.
bool isPdf(const QString &path);
//! The first bytes of a document that is not a PDF, decoded as `extract` decodes a whole file
//! and cut the same way. `continues` says the document goes on past them: a character cut at
//! their end is dropped instead of making them invalid UTF-8. Nothing when they yield no text.
std::optional<QString> decodeText(const QByteArray &bytes, bool continues);
//! The text `extract` gives for a PDF, whatever the file's name (a descriptor's /proc path).
std::optional<QString> pdfText(const QString &path);
//! Copies a picked image into the images folder as "attached-XXXXXXXX.<ext>"; the copy's path,
//! or nothing when the copy failed.
std::optional<QString> storeImage(const QString &path);
//! The image at `path` ready for a request: a small real PNG file's own bytes, otherwise a JPEG
//! at most maxImageSide pixels on its longer side. Nothing when it cannot be read or encoded.
std::optional<EncodedImage> encodeImageForModel(const QString &path);
//! The hidden context that carries the attachments' texts to the model ("" for none).
QString contextBlock(const QList<Attachment> &attachments);

//! The forms for a file the user picked: each on a thread of its own (a file on a share that
//! stalls holds its thread for as long as it stalls), awaited until `cancel` comes. Nothing when
//! cancelled, whenever the cancel comes: a copy of the image made by then is removed again.
QCoro::Task<std::optional<Attachment>> extractAsync(QString path, CancelToken cancel = {});
QCoro::Task<std::optional<QString>> storeImageAsync(QString path, CancelToken cancel = {});
//! On the thread pool.
QCoro::Task<std::optional<EncodedImage>> encodeImageForModelAsync(QString path);

} // namespace AttachmentService
