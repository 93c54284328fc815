// The icon registry: every symbol name the interface draws has a real icon, and our own
// drawings take the tint with their cut-outs left clear.

#include "TestSupport.h"

#include "models/AIProviderCatalog.h"
#include "views/widgets/Icons.h"

#include <QDirIterator>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>

namespace {

// The symbol names of the main window, the conversation pane, the settings window and the
// panes they host.
const QStringList kInterfaceSymbols = {
    u"arrow.clockwise"_s,
    u"arrow.down.circle"_s,
    u"arrow.down.circle.fill"_s,
    u"arrow.down.doc"_s,
    u"arrow.triangle.branch"_s,
    u"arrow.up"_s,
    u"arrow.up.arrow.down"_s,
    u"bolt.fill"_s,
    u"brain.head.profile"_s,
    u"brain.head.profile.fill"_s,
    u"checkmark"_s,
    u"checkmark.circle.fill"_s,
    u"chevron.down"_s,
    u"chevron.left"_s,
    u"chevron.left.forwardslash.chevron.right"_s,
    u"chevron.right"_s,
    u"chevron.up"_s,
    u"circle.lefthalf.filled"_s,
    u"cpu"_s,
    u"cpu.fill"_s,
    u"curlybraces"_s,
    u"doc.fill"_s,
    u"doc.on.doc"_s,
    u"doc.richtext"_s,
    u"doc.text.fill"_s,
    u"dollarsign.circle"_s,
    u"dollarsign.circle.fill"_s,
    u"envelope.fill"_s,
    u"exclamationmark.triangle.fill"_s,
    u"eye"_s,
    u"eyedropper"_s,
    u"flame.fill"_s,
    u"folder"_s,
    u"folder.badge.plus"_s,
    u"folder.fill"_s,
    u"folder.fill.badge.person.crop"_s,
    u"gearshape"_s,
    u"gearshape.2.fill"_s,
    u"globe"_s,
    u"globe.slash"_s,
    u"heart"_s,
    u"heart.fill"_s,
    u"hourglass"_s,
    u"internaldrive.fill"_s,
    u"key"_s,
    u"key.slash"_s,
    u"keyboard"_s,
    u"lightbulb.fill"_s,
    u"link"_s,
    u"lock.fill"_s,
    u"magnifyingglass"_s,
    u"memorychip"_s,
    u"mic"_s,
    u"mic.fill"_s,
    u"mic.slash.fill"_s,
    u"moon.fill"_s,
    u"number"_s,
    u"paintbrush.pointed.fill"_s,
    u"paintpalette"_s,
    u"paperclip"_s,
    u"pencil"_s,
    u"person.crop.circle.fill"_s,
    u"photo"_s,
    u"photo.badge.plus"_s,
    u"photo.fill"_s,
    u"pin"_s,
    u"pin.fill"_s,
    u"plus"_s,
    u"plus.circle.fill"_s,
    u"puzzlepiece.extension"_s,
    u"rectangle"_s,
    u"rectangle.fill"_s,
    u"scale.3d"_s,
    u"scope"_s,
    u"sidebar.trailing"_s,
    u"sparkle.magnifyingglass"_s,
    u"sparkles"_s,
    u"speaker.slash.fill"_s,
    u"speaker.wave.2"_s,
    u"square.and.arrow.down"_s,
    u"square.and.arrow.up"_s,
    u"square.split.2x1"_s,
    u"square.split.2x1.fill"_s,
    u"star"_s,
    u"star.fill"_s,
    u"stop.circle.fill"_s,
    u"stop.fill"_s,
    u"sun.max.fill"_s,
    u"terminal"_s,
    u"text.book.closed"_s,
    u"text.book.closed.fill"_s,
    u"textformat.size"_s,
    u"thermometer.medium"_s,
    u"trash"_s,
    u"tray"_s,
    u"wand.and.stars"_s,
    u"wrench.and.screwdriver"_s,
    u"wrench.and.screwdriver.fill"_s,
    u"xmark.circle"_s,
    u"xmark.circle.fill"_s,
};

// Names passed as literals to the registry anywhere in the views.
QStringList symbolsUsedInViews()
{
    // Finds the name only where a u"..."_s literal is the first argument of the call; the \s* lets
    // it stand on the next line. A name passed through a variable or picked by a condition does
    // not match, so those depend on the list above.
    static const QRegularExpression call(uR"re(Icons::(?:symbol|pixmap)\(\s*u"([^"]+)"_s)re"_s);
    QStringList out;
    // Reads the source tree while the test runs, so the sources must be there. A wrong folder
    // gives an empty list, not an error.
    QDirIterator it(testsupport::sourcePath(u"src/views"_s), {u"*.cpp"_s, u"*.h"_s}, QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        // The file is searched as one string, not line by line, so a call broken over two lines
        // still matches.
        for (auto m = call.globalMatch(text); m.hasNext();)
            out << m.next().captured(1);
    }
    // After this the size of the list is the number of different symbols, not of calls.
    out.removeDuplicates();
    return out;
}

QImage render(const QString &symbol, const QColor &tint, int size = 32)
{
    // Without premultiplied alpha a pixel keeps its full colour however faint it is.
    // Premultiplied, the tint (0, 128, 255) at half opacity would read as about (0, 64, 128) and
    // look like another colour.
    return Icons::pixmap(symbol, size, tint).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts the pixels more than half opaque, whatever their colour, so the faint edges of smoothed
// lines are left out.
int inkPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128;
    return count;
}

TEST(Icons, EverySymbolTheInterfaceUsesResolves)
{
    // Three sources together: the list kept by hand, the literals found in the views, and the
    // symbols that providers name as data, which the scan cannot see.
    QStringList names = kInterfaceSymbols + symbolsUsedInViews();
    for (const AIProviderSpec &p : AIProviderCatalog::allProviders())
        names << p.symbol;
    // Guards the scan itself: if the pattern or the folder no longer fitted, the loop below would
    // pass without checking a single name from the views.
    EXPECT_GE(symbolsUsedInViews().size(), 8) << "the source scan finds the sidebar's icons";
    names.removeDuplicates();
    for (const QString &name : names)
        EXPECT_TRUE(Icons::isKnown(name)) << name.toStdString();
    // An isKnown that said yes to everything would pass the loop; this catches it.
    EXPECT_FALSE(Icons::isKnown(u"no.such.symbol"_s));
}

TEST(Icons, EveryKnownSymbolDrawsInkInItsTintAndNoneIsThePlaceholder)
{
    const QImage placeholder = render(u"no.such.symbol"_s, Qt::red);
    for (const QString &name : Icons::knownSymbols()) {
        // The three channels differ widely, so a swap of red and blue shows up as a wrong tint.
        const QImage image = render(name, QColor(0, 128, 255));
        // In a 32 by 32 image, 1024 pixels, the count must lie above 20 and below 819, which is
        // four fifths.
        EXPECT_GT(inkPixels(image), 20) << name.toStdString();
        // A many-coloured theme icon tinted whole turns into a solid block.
        EXPECT_LT(inkPixels(image), image.width() * image.height() * 4 / 5)
            << name.toStdString() << " is a solid block";
        EXPECT_NE(image, placeholder) << name.toStdString();
        // Every drawn pixel has the tint's colour; only its opacity varies.
        bool tinted = true;
        for (int y = 0; y < image.height() && tinted; ++y)
            for (int x = 0; x < image.width() && tinted; ++x) {
                // fromRgba keeps the alpha; building the colour straight from the pixel value
                // would make it opaque, and clear pixels would be judged too.
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                // Only nearly opaque pixels are judged, as dividing by a small alpha rounds the
                // colour too coarsely. The margin of 8 per channel takes up the rounding that is
                // left.
                if (c.alpha() > 200)
                    tinted = qAbs(c.red() - 0) < 8 && qAbs(c.green() - 128) < 8
                        && qAbs(c.blue() - 255) < 8;
            }
        EXPECT_TRUE(tinted) << name.toStdString();
    }
}

// A filled badge shows its symbol as a hole, so the background shows through it.
TEST(Icons, FilledBadgesLeaveTheirSymbolClear)
{
    struct Case {
        QString symbol;
        QPointF clearAt; // a point inside the cut-out, as a fraction of the size
    };
    const Case cases[] = {
        {u"person.crop.circle.fill"_s, {0.5, 0.38}},
        {u"dollarsign.circle.fill"_s, {0.5, 0.5}},
        {u"circle.hexagongrid.fill"_s, {0.5, 0.5}},
    };
    for (const Case &c : cases) {
        const QImage image = render(c.symbol, Qt::black, 64);
        // For the person, 0.38 of 64 is 24.32, so the pixel looked at is (32, 24), a little above
        // the centre.
        const QPoint at(qRound(c.clearAt.x() * 64), qRound(c.clearAt.y() * 64));
        // Not exactly zero, so a trace of smoothing at the point is allowed.
        EXPECT_LT(qAlpha(image.pixel(at)), 60) << c.symbol.toStdString();
        // The pixel (54, 32), on the middle row towards the right edge, must be solid; otherwise
        // an empty image would pass as a clear cut-out.
        EXPECT_GT(qAlpha(image.pixel(3 * 64 / 4 + 6, 32)), 200) << c.symbol.toStdString() << " ink";
    }
}

// A sheet of every icon, light and dark, for a person to look at.
TEST(Icons, ScreenshotSheet)
{
    for (const bool dark : {false, true}) {
        // Made anew for each theme on the stack; it owns the grid and labels below, which go with
        // it at the end of the pass.
        QWidget sheet;
        QPalette pal = sheet.palette();
        const QColor background = dark ? QColor(0x1E, 0x1E, 0x22) : QColor(0xF7, 0xF7, 0xF8);
        const QColor ink = dark ? QColor(0xE8, 0xE8, 0xEA) : QColor(0x22, 0x22, 0x26);
        pal.setColor(QPalette::Window, background);
        // The name labels inherit this colour from the sheet. The pixmaps do not, so they are
        // given the ink directly.
        pal.setColor(QPalette::WindowText, ink);
        sheet.setPalette(pal);
        sheet.setAutoFillBackground(true);
        auto *grid = new QGridLayout(&sheet);
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(4);
        const QStringList names = Icons::knownSymbols();
        const int columns = 4;
        for (int i = 0; i < names.size(); ++i) {
            auto *icon = new QLabel(&sheet);
            icon->setPixmap(Icons::pixmap(names.at(i), 20, ink));
            auto *small = new QLabel(&sheet);
            small->setPixmap(Icons::pixmap(names.at(i), 12, QColor(0xA8, 0x55, 0xF7)));
            auto *label = new QLabel(names.at(i), &sheet);
            QFont f = label->font();
            f.setPixelSize(11);
            label->setFont(f);
            const int row = i / columns;
            // Each icon takes three grid columns: large, small, name. With four icons to a row,
            // number 6 lands in row 1 at columns 6, 7 and 8.
            const int col = (i % columns) * 3;
            grid->addWidget(icon, row, col);
            grid->addWidget(small, row, col + 1);
            grid->addWidget(label, row, col + 2);
        }
        // The sheet is never shown, so nothing else sizes it to its contents; the hint grows with
        // the number of symbols.
        sheet.resize(sheet.sizeHint());
        // Fails only when the helper returns something empty; the picture itself is not compared
        // with anything.
        EXPECT_FALSE(testsupport::saveScreenshot(&sheet, dark ? u"icons-dark"_s : u"icons-light"_s)
                         .isEmpty());
    }
}

} // namespace
