// The provider badge: brand colour, symbol fallback, icon files and their two caches.

#include "TestSupport.h"

#include "RenderingSupport.h"

#include "core/ColorHex.h"
#include "models/AIProviderCatalog.h"
#include "views/widgets/ProviderLogo.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>

namespace {

using testsupport::TempEnvTest;

// The disc colour expected when the brand text gives no colour, about (168, 84, 247) in 8-bit
// steps. It is compared with a tolerance of 24, so rounding from the float form does not matter.
const QColor kFallback = QColor::fromRgbF(0.66f, 0.33f, 0.97f);
const QColor kIconGreen(0, 200, 0);

// The side is rounded up so that a fractional size still fits: 28.9 gives a 29 pixel image, while
// the logo itself is painted into a 28.9 square. The image starts transparent, which lets a test
// tell clipped corners from painted ones by their alpha.
QImage paintLogo(const AIProviderSpec &provider, qreal size)
{
    const int side = int(std::ceil(size));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    ProviderLogo::paint(painter, QRectF(0, 0, size, size), provider);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Starts from a catalogue spec so that the fields not set here keep usable values. With an id for
// which no icon was written, painting takes the symbol path.
AIProviderSpec providerWith(const QString &id, const QString &brandHex, const QString &symbol)
{
    AIProviderSpec spec = AIProviderCatalog::provider(u"anthropic");
    spec.id = id;
    spec.brandHex = brandHex;
    spec.symbol = symbol;
    return spec;
}

class ProviderLogoTest : public TempEnvTest {
protected:
    // The caches and the icon folder are static, so they outlive a single test. Clearing them and
    // pointing at an empty temporary folder keeps images from an earlier test out of this one; the
    // old folder must be read before it is replaced.
    void SetUp() override
    {
        ProviderLogo::clearCaches();
        m_previousFolder = ProviderLogo::iconFolder();
        ProviderLogo::setIconFolder(m_icons.path());
    }
    void TearDown() override
    {
        ProviderLogo::clearCaches();
        ProviderLogo::setIconFolder(m_previousFolder);
    }

    // The icon is found by its name, the provider id plus ".png". ASSERT_TRUE leaves just this
    // helper when saving fails; the calling test goes on and fails at its pixel checks as well.
    void writeIcon(const QString &id, const QColor &color = kIconGreen)
    {
        QImage icon(64, 64, QImage::Format_ARGB32);
        icon.fill(color);
        ASSERT_TRUE(icon.save(m_icons.filePath(id + u".png"_s), "PNG"));
    }
    void removeIcon(const QString &id)
    {
        ASSERT_TRUE(QFile::remove(m_icons.filePath(id + u".png"_s)));
    }

    // Removed with the fixture object, which happens after TearDown has pointed the logo code back
    // at the previous folder.
    QTemporaryDir m_icons;
    QString m_previousFolder;
};

struct ColourCase {
    const char *name;
    const char16_t *brandHex;
    QColor disc;
};

const ColourCase kColourCases[] = {
    {"BrandColour", u"#D97757", QColor(0xD9, 0x77, 0x57)},
    {"WithoutNumberSign", u"10A37F", QColor(0x10, 0xA3, 0x7F)},
    {"ShortFormFallsBackToPurple", u"#ABC", kFallback},
    {"TextThatIsNoColourFallsBackToPurple", u"brand", kFallback},
};

// Takes the empty icon folder from ProviderLogoTest, so the cases below show the disc and symbol
// without an icon file in the way.
class LogoColourTest : public ProviderLogoTest,
                       public ::testing::WithParamInterface<ColourCase> { };

TEST_P(LogoColourTest, DiscTakesTheBrandGradientAndTheSymbolIsWhite)
{
    const ColourCase &c = GetParam();
    const QImage image
        = paintLogo(providerWith(u"someone"_s, QString::fromUtf16(c.brandHex), u"sparkles"_s), 72);
    // Near the bottom edge the gradient is the colour itself (darkened by a few per cent), near
    // the top it is lighter.
    const QColor bottom = image.pixelColor(36, 68);
    // The tolerance leaves room for the darkening: a brand red of 0xD9 (217) passes from 193 to
    // 241.
    EXPECT_NEAR(bottom.red(), c.disc.red(), 24);
    EXPECT_NEAR(bottom.green(), c.disc.green(), 24);
    EXPECT_NEAR(bottom.blue(), c.disc.blue(), 24);
    EXPECT_GT(image.pixelColor(36, 4).lightness(), bottom.lightness());
    // The symbol is drawn in white within the middle of the disc.
    EXPECT_GT(rendering::countNear(image, QRect(18, 18, 36, 36), Qt::white, 10), 100);
    // Whatever lies outside the circle is clipped away.
    for (const QPoint corner : {QPoint(0, 0), QPoint(71, 0), QPoint(0, 71), QPoint(71, 71)})
        EXPECT_EQ(image.pixelColor(corner).alpha(), 0);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores, or gtest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Colours, LogoColourTest, ::testing::ValuesIn(kColourCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProviderLogoTest, EveryCatalogueProviderShowsItsOwnSymbol)
{
    for (const AIProviderSpec &provider : AIProviderCatalog::allProviders()) {
        SCOPED_TRACE(provider.id.toStdString());
        const QImage image = paintLogo(provider, 72);
        // No icon was written, so near-white pixels can come from the symbol alone. More than 60
        // of the 1936 in this square must be white, a bound low enough for thin symbols.
        EXPECT_GT(rendering::countNear(image, QRect(14, 14, 44, 44), Qt::white, 10), 60);
        EXPECT_NEAR(image.pixelColor(36, 68).red(), colorFromHex(provider.brandHex).red(), 24);
    }
}

TEST_F(ProviderLogoTest, AnIconFileIsDrawnInItsFrameWithTheGradientAround)
{
    writeIcon(u"anthropic"_s);
    const QImage image = paintLogo(AIProviderCatalog::provider(u"anthropic"), 72);
    EXPECT_EQ(rendering::countNear(image, QRect(36, 36, 1, 1), kIconGreen, 10), 1);
    // The icon frame is 58 % of the diameter, centred: 41.76 of 72, so the edge keeps the brand.
    EXPECT_EQ(rendering::countNear(image, QRect(36, 6, 1, 1), kIconGreen, 60), 0);
    // The frame starts at (72 - 41.76) / 2 = 15.12, so column 14 still shows the gradient and
    // column 16 is already icon.
    EXPECT_EQ(rendering::countNear(image, QRect(14, 36, 1, 1), kIconGreen, 10), 0);
    EXPECT_EQ(rendering::countNear(image, QRect(16, 36, 1, 1), kIconGreen, 10), 1);
    // No white in the middle means the symbol is not drawn along with the icon.
    EXPECT_EQ(rendering::countNear(image, QRect(10, 10, 52, 52), Qt::white, 10), 0);
}

TEST_F(ProviderLogoTest, EachSizeClassIsPreparedOnceAndSharedByLogosThatTruncateAlike)
{
    writeIcon(u"openai"_s);
    const AIProviderSpec openai = AIProviderCatalog::provider(u"openai");
    // Toolbar 22, keys pane 24, rows and sidebar 28 (twice), key setup 72, and 28.9, whose icon
    // size 16.76 truncates like 16.24.
    for (qreal size : {22.0, 24.0, 28.0, 28.0, 72.0, 28.9})
        paintLogo(openai, size);
    // The key holds 58 % of the size, truncated: 22 gives 12.76 and so 12, 24 gives 13.92 and so
    // 13, 72 gives 41.76 and so 41. Six paints leave four entries.
    EXPECT_EQ(ProviderLogo::preparedSizeKeys(),
        (QStringList {u"openai-12"_s, u"openai-13"_s, u"openai-16"_s, u"openai-41"_s}));
    // The 28.9 logo still draws the shared copy fitted to its own frame.
    EXPECT_EQ(
        rendering::countNear(paintLogo(openai, 28.9), QRect(14, 14, 1, 1), kIconGreen, 10), 1);
}

TEST_F(ProviderLogoTest, AnIconFileIsReadOncePerProcess)
{
    writeIcon(u"mistral"_s);
    const AIProviderSpec mistral = AIProviderCatalog::provider(u"mistral");
    paintLogo(mistral, 28);
    // The paint at 28 prepared a copy for key 16; 72 needs key 41, which does not exist yet, so
    // the next paint has to go back to the full image.
    removeIcon(u"mistral"_s);
    // A new size class is made from the image read before, not from the (gone) file.
    const QImage image = paintLogo(mistral, 72);
    EXPECT_EQ(rendering::countNear(image, QRect(36, 36, 1, 1), kIconGreen, 10), 1);
}

TEST_F(ProviderLogoTest, AMissingIconIsLookedUpAgainAtTheNextPaint)
{
    const AIProviderSpec kimi = AIProviderCatalog::provider(u"kimi");
    EXPECT_EQ(rendering::countNear(paintLogo(kimi, 28), QRect(0, 0, 28, 28), kIconGreen, 10), 0);
    // A miss must leave nothing behind. The caches are not cleared before the second paint, so a
    // remembered miss would keep the new file from showing.
    EXPECT_TRUE(ProviderLogo::preparedSizeKeys().isEmpty());
    writeIcon(u"kimi"_s);
    EXPECT_EQ(rendering::countNear(paintLogo(kimi, 28), QRect(14, 14, 1, 1), kIconGreen, 10), 1);
}

TEST_F(ProviderLogoTest, AFileThatIsNoImageFallsBackToTheSymbol)
{
    QFile file(m_icons.filePath(u"xai.png"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The name ends in .png but the content cannot be decoded, so the file is found and still must
    // not count as an icon.
    file.write("not a picture");
    file.close();
    const QImage image = paintLogo(AIProviderCatalog::provider(u"xai"), 72);
    EXPECT_GT(rendering::countNear(image, QRect(14, 14, 44, 44), Qt::white, 10), 60);
    EXPECT_TRUE(ProviderLogo::preparedSizeKeys().isEmpty());
}

TEST_F(ProviderLogoTest, TheWidgetKeepsItsSizeWhateverSpaceItIsOffered)
{
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *logo = new ProviderLogo(AIProviderCatalog::provider(u"google"), 28);
    layout->addWidget(logo);
    window.resize(400, 300);
    window.show();
    // The layout does its work while events are processed; before that the size would say nothing
    // about the space offered.
    QApplication::processEvents();
    EXPECT_EQ(logo->size(), QSize(28, 28));
}

} // namespace
