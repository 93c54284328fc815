/*
 * Reads PDF files through PdfText::readPages, which hands the pages one by one to a visitor and
 * returns whether the document could be opened. The tests look at three separate things: that
 * return value, the order and text of the pages, and how often the visitor was called. Test files
 * are written to a temporary home first.
 */
#include "TestSupport.h"

#include "AttachmentFiles.h"
#include "platform/PdfText.h"

#include <QDir>

namespace {

using attachfiles::handmadePdf;
using attachfiles::writeBytes;
using attachfiles::writePdf;

struct PdfReading {
    bool opened = false;
    // An empty optional is a page that could not be obtained; an empty string is a blank page.
    QList<std::optional<QString>> pages;
};

// The visitor returns true to ask for the next page, so the pages are gathered to the end.
PdfReading readAll(const QString &path)
{
    PdfReading reading;
    reading.opened = PdfText::readPages(path, [&](const std::optional<QString> &page) {
        reading.pages.append(page);
        return true;
    });
    return reading;
}

class PdfTextTest : public testsupport::TempEnvTest {
protected:
    QString path(const QString &name) const { return tempEnv.home() + u'/' + name; }
};

TEST_F(PdfTextTest, ReadsUnicodePagesInOrder)
{
    const QString file = path(u"two.pdf"_s);
    writePdf(file,
        {{u"Hello PDF world."_s,
             u"Unicode: caf\u00e9 na\u00efve \u2013 \u201cquotes\u201d \u2713 \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac"_s},
            {u"Second page: 42 apples."_s}, {}});
    const PdfReading reading = readAll(file);
    ASSERT_TRUE(reading.opened);
    ASSERT_EQ(reading.pages.size(), 3);
    ASSERT_TRUE(reading.pages[0] && reading.pages[1] && reading.pages[2]);
    // Lines are joined by a line feed and none follows the last one. The line feed after a page in
    // an attachment's text is therefore not part of the page.
    EXPECT_EQ(*reading.pages[0],
        u"Hello PDF world.\nUnicode: caf\u00e9 na\u00efve \u2013 \u201cquotes\u201d \u2713 \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac"_s);
    EXPECT_EQ(*reading.pages[1], u"Second page: 42 apples."_s);
    EXPECT_EQ(*reading.pages[2], QString()) << "a blank page has an empty text";
}

TEST_F(PdfTextTest, PagesThatCannotBeObtainedAreReportedAsMissing)
{
    const QString file = path(u"dangling.pdf"_s);
    writeBytes(file,
        handmadePdf({"<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [7 0 R 8 0 R] /Count 2 >>"}));
    const PdfReading reading = readAll(file);
    // Opening succeeds even though no page can be had; the failure is reported per page.
    EXPECT_TRUE(reading.opened);
    EXPECT_EQ(reading.pages, (QList<std::optional<QString>> {std::nullopt, std::nullopt}));
}

TEST_F(PdfTextTest, VisitorStopsTheReading)
{
    const QString file = path(u"three.pdf"_s);
    writePdf(file, {{u"one"_s}, {u"two"_s}, {u"three"_s}});
    int visits = 0;
    // The first call gives 1 < 2 and goes on, the second gives 2 < 2 and stops before page three.
    // Stopping early is no failure, so the result is still true.
    EXPECT_TRUE(
        PdfText::readPages(file, [&](const std::optional<QString> &) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2);
}

TEST_F(PdfTextTest, FilesThatAreNoReadablePdf)
{
    // poppler opens this file but keeps it locked (and crashes when asked for its pages).
    const QByteArray locked = attachfiles::lockedPdf();
    const struct {
        const char *name;
        std::optional<QByteArray> bytes; // nothing: the file does not exist
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", QByteArray()},
        {"garbage", QByteArray("this is not a PDF at all\n").repeated(20)},
        {"header_then_garbage", QByteArray("%PDF-1.7\n") + QByteArray(300, '\x07')},
        {"locked", locked},
    };
    for (const auto &c : cases) {
        // Each case has a file name of its own, so "missing" can't meet a file written by another
        // case.
        const QString file = path(QString::fromLatin1(c.name) + u".pdf"_s);
        if (c.bytes)
            writeBytes(file, *c.bytes);
        int visits = 0;
        EXPECT_FALSE(PdfText::readPages(file, [&](const std::optional<QString> &) {
            ++visits;
            return true;
        })) << c.name;
        EXPECT_EQ(visits, 0) << c.name;
    }
}

} // namespace
