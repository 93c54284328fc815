/*
 * Checks which MIME types and file name patterns the attachment picker accepts, and how an
 * extension is sorted into images and documents. The results rest on the MIME database that
 * QMimeType reads as well as on the lists in AttachmentService. Types are compared by name, while
 * images and documents are told apart by conformance to a list, so a type needn't be listed itself
 * to be allowed.
 */
#include "TestSupport.h"

#include "services/attachments/AttachmentService.h"

#include <QRegularExpression>

namespace {

// Keeps the order of the types, which the callers compare as well.
QStringList namesOf(const QList<QMimeType> &types)
{
    QStringList names;
    for (const QMimeType &type : types)
        names.append(type.name());
    return names;
}

TEST(AttachmentTypes, ImageTypesInOrder)
{
    // The MIME database files HEIC under image/heif.
    EXPECT_EQ(namesOf(AttachmentService::imageTypes()),
        (QStringList {u"image/png"_s, u"image/jpeg"_s, u"image/heif"_s, u"image/gif"_s,
            u"image/webp"_s, u"image/tiff"_s, u"image/bmp"_s}));
}

TEST(AttachmentTypes, AllowedTypesStartWithDocumentsThenImagesThenExtensions)
{
    const QStringList names = namesOf(AttachmentService::allowedTypes());
    const QStringList documentsAndImages {u"text/plain"_s, u"application/pdf"_s,
        u"application/json"_s, u"application/xml"_s, u"application/x-yaml"_s, u"text/html"_s,
        u"image/png"_s, u"image/jpeg"_s, u"image/heif"_s, u"image/gif"_s, u"image/webp"_s,
        u"image/tiff"_s, u"image/bmp"_s};
    // QList::first(n) requires n to be no larger than the list, so a short list has to end the
    // test here.
    ASSERT_GE(names.size(), documentsAndImages.size());
    EXPECT_EQ(names.first(documentsAndImages.size()), documentsAndImages);
    // For types that come from extensions only their presence is checked, not their order.
    for (const QString &fromExtension : {u"text/markdown"_s, u"text/csv"_s, u"text/x-python"_s,
             u"text/x-c++src"_s, u"application/toml"_s, u"text/rust"_s})
        EXPECT_TRUE(names.contains(fromExtension)) << fromExtension.toStdString();
    EXPECT_EQ(names.size(), QSet<QString>(names.begin(), names.end()).size()) << "no repeats";
}

TEST(AttachmentTypes, ExtensionDecidesImageOrDocument)
{
    // Upper and lower case give the same answer. SVG is the case to watch: it has to be allowed,
    // yet conform to none of the image types. An empty or unknown extension gives no type at all.
    const struct {
        const char *extension;
        std::optional<bool> image; // nothing: no type is known for it
    } cases[] = {
        {"png", true},
        {"PNG", true},
        {"jpeg", true},
        {"JPG", true},
        {"heic", true},
        {"webp", true},
        {"tif", true},
        {"bmp", true},
        {"gif", true},
        {"pdf", false},
        {"txt", false},
        {"md", false},
        {"svg", false},
        {"zzzq", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto type = AttachmentService::typeForExtension(QString::fromLatin1(c.extension));
        if (!c.image) {
            EXPECT_EQ(type, std::nullopt) << c.extension;
            continue;
        }
        ASSERT_TRUE(type) << c.extension;
        // Conformance and not equality, so a type derived from a listed one counts too.
        EXPECT_EQ(
            AttachmentService::conformsToAny(*type, AttachmentService::imageTypes()), *c.image)
            << c.extension;
        EXPECT_TRUE(AttachmentService::conformsToAny(*type, AttachmentService::allowedTypes()))
            << c.extension << " can be picked";
    }
}

TEST(AttachmentTypes, PickerPatternsFollowConformance)
{
    const QStringList patterns = AttachmentService::namePatterns(AttachmentService::allowedTypes());
    // Source files are kinds of plain text; the extra extensions and the images come in by name.
    for (const char *accepted : {"*.txt", "*.pdf", "*.json", "*.yml", "*.html", "*.png", "*.heic",
             "*.jpg", "*.md", "*.csv", "*.py", "*.c", "*.hpp", "*.toml"})
        EXPECT_TRUE(patterns.contains(QString::fromLatin1(accepted))) << accepted;
    for (const char *refused : {"*.zip", "*.exe", "*.mp3", "*.docx", "*.mp4"})
        EXPECT_FALSE(patterns.contains(QString::fromLatin1(refused))) << refused;
    // Only extensions, once each, in lower case: no whole file names ("Makefile", "README*"),
    // no "*,v" or "*.[1-9]", no "*.C" beside "*.c".
    static const QRegularExpression plain(u"^\\*\\.[a-z0-9_+-]+$"_s);
    // The expression is anchored and has no dot in its character class, so "*.hpp" passes and a
    // double extension such as "*.tar.gz" would not.
    for (const QString &pattern : patterns)
        EXPECT_TRUE(plain.match(pattern).hasMatch()) << pattern.toStdString();
    EXPECT_EQ(patterns.size(), QSet<QString>(patterns.begin(), patterns.end()).size());
}

} // namespace
