// The fork mark that ends a forked conversation's title has no glyph in Debian's default fonts;
// the app brings a font that draws it, and text falls back to that font.

#include "TestSupport.h"

#include "views/widgets/SidebarStyle.h"
#include "views/widgets/SymbolFont.h"
#include "views/widgets/ViewStyle.h"

#include <QApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

namespace {

//! The fonts that draw `mark` in `text` set in `font`, with a real glyph.
QStringList familiesDrawing(const QString &text, char32_t mark, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList out;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        if (!raw.supportsCharacter(mark))
            continue;
        for (const quint32 glyph : raw.glyphIndexesForString(QString::fromUcs4(&mark, 1)))
            if (glyph != 0 && run.glyphIndexes().contains(glyph))
                out.append(raw.familyName());
    }
    return out;
}

TEST(ForkMark, TitlesDrawItFromTheAppsOwnFont)
{
    const QString family = SymbolFont::install();
    ASSERT_EQ(family, u"Tavrine Symbols"_s);
    const QString title = u"Trip to Lisbon \u2442"_s;
    for (const QFont &font :
        {QApplication::font(), SidebarStyle::font(SidebarStyle::TextStyle::callout),
            ViewStyle::font(QApplication::font(), ViewStyle::TextStyle::headline)}) {
        EXPECT_EQ(familiesDrawing(title, 0x2442, font), QStringList {family})
            << font.family().toStdString();
    }
}

} // namespace
