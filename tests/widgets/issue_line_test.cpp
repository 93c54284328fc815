#include "TestSupport.h"

#include "views/widgets/IssueLine.h"

#include <QImage>

namespace {

// Pixels drawn in the line's own colour (the text and the symbol), as the line shows at `width`.
int inkedPixels(const QString &text, int width)
{
    IssueLine line(u"exclamationmark.triangle.fill"_qs, IssueLine::Tone::error);
    line.setText(text);
    line.resize(width, line.heightForWidth(width));
    const QImage image = line.grab().toImage();
    const QColor ink = line.color();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - ink.red()) + std::abs(pixel.green() - ink.green())
                    + std::abs(pixel.blue() - ink.blue())
                < 90)
                ++inked;
        }
    }
    return inked;
}

} // namespace

// Whatever the text, all of it is on the line at a narrow width: words wrap, and a word longer
// than a line (a URL, an error body without spaces) breaks inside rather than running out of
// sight. The ink at a width where it all fits on one line is the measure.
TEST(IssueLineTest, AllOfTheTextIsDrawnAtANarrowWidth)
{
    const struct {
        const char *what;
        QString text;
    } cases[] = {
        {"words", u"The key was not saved. The keyring refused to store it, twice."_qs},
        {"one long word", u"HTTP 500: <html>"_qs + QString(120, QChar(0xE9)) + u"</html>"_qs},
        {"a long address",
            u"Could not reach https://example.invalid/"_qs + QString(90, u'a') + u" in time."_qs},
        {"two lines",
            u"conversations.json could not be saved.\nfolders.json could not be saved."_qs},
    };
    for (const auto &c : cases) {
        const int wide = inkedPixels(c.text, 4000);
        const int narrow = inkedPixels(c.text, 260);
        ASSERT_GT(wide, 0) << c.what;
        EXPECT_GT(narrow, wide * 9 / 10) << c.what;
    }
}
