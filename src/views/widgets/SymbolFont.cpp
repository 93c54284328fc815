#include "views/widgets/SymbolFont.h"

#include <QFontDatabase>
#include <QStringList>

using namespace Qt::StringLiterals;

// The fonts compiled into the views library; a static library needs them registered by hand.
static void registerOwnFonts()
{
    Q_INIT_RESOURCE(fonts);
}

namespace SymbolFont {

QString install()
{
    static const QString family = [] {
        registerOwnFonts();
        const int id = QFontDatabase::addApplicationFont(u":/tavrine-fonts/TavrineSymbols.ttf"_s);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

} // namespace SymbolFont
