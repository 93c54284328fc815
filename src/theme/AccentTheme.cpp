/*
 * Maps three small enumerations to their stored texts and back, and accent themes also to a
 * display name and two colours. The accent data sits in one table indexed by the enum value; the
 * other two use a list and a switch each. Every `fromRawValue` goes through `lookup`, which
 * compares the results of `rawValue`, so both directions share one spelling. The lists are
 * function statics, built on first use, so the references returned stay valid after the call.
 */
#include "theme/AccentTheme.h"

using namespace Qt::StringLiterals;

namespace {

struct PaletteRow {
    AccentTheme theme;
    QString raw;
    QString name;
    QString primary;
    QString secondary;
};

const QList<PaletteRow> &palettes()
{
    // The rows must stand in the order of the `AccentTheme` enumerators, because `row` uses the
    // enum value as index: `ocean` is 1 and reads the second row. `custom` needs a row as well and
    // carries the colours of `aurora`.
    static const QList<PaletteRow> rows = {
        {AccentTheme::aurora, u"aurora"_s, u"Aurora"_s, u"#A855F7"_s, u"#6366F1"_s},
        {AccentTheme::ocean, u"ocean"_s, u"Ocean"_s, u"#0EA5E9"_s, u"#22D3EE"_s},
        {AccentTheme::skyline, u"skyline"_s, u"Skyline"_s, u"#3B82F6"_s, u"#8B5CF6"_s},
        {AccentTheme::emerald, u"emerald"_s, u"Emerald"_s, u"#10B981"_s, u"#84CC16"_s},
        {AccentTheme::mint, u"mint"_s, u"Mint"_s, u"#2DD4BF"_s, u"#34D399"_s},
        {AccentTheme::sunset, u"sunset"_s, u"Sunset"_s, u"#F97316"_s, u"#FACC15"_s},
        {AccentTheme::ember, u"ember"_s, u"Ember"_s, u"#EF4444"_s, u"#F97316"_s},
        {AccentTheme::rose, u"rose"_s, u"Rose"_s, u"#EC4899"_s, u"#A855F7"_s},
        {AccentTheme::indigo, u"indigo"_s, u"Indigo"_s, u"#6366F1"_s, u"#0EA5E9"_s},
        {AccentTheme::graphite, u"graphite"_s, u"Graphite"_s, u"#8E8E93"_s, u"#64748B"_s},
        {AccentTheme::custom, u"custom"_s, u"Custom"_s, u"#A855F7"_s, u"#6366F1"_s},
    };
    return rows;
}

const PaletteRow &row(AccentTheme theme)
{
    // The theme must be a declared enumerator; the index is not checked here.
    return palettes()[qsizetype(theme)];
}

// Raw values of a small enumeration, listed in declaration order.
template <typename Enum>
std::optional<Enum> lookup(const QList<Enum> &cases, QString (*raw)(Enum), const QString &text)
{
    for (Enum value : cases) {
        // Exact comparison, first match wins: "dark" is found as the third appearance mode, "Dark"
        // not at all.
        if (raw(value) == text)
            return value;
    }
    return std::nullopt;
}

} // namespace

namespace AccentThemes {

const QList<AccentTheme> &allCases()
{
    static const QList<AccentTheme> cases = [] {
        QList<AccentTheme> out;
        // Taken from the table, so a new row appears here and in `fromRawValue` without a further
        // edit.
        for (const PaletteRow &r : palettes())
            out.append(r.theme);
        return out;
    }();
    return cases;
}

QString rawValue(AccentTheme theme)
{
    return row(theme).raw;
}
QString displayName(AccentTheme theme)
{
    return row(theme).name;
}
QString primaryHex(AccentTheme theme)
{
    return row(theme).primary;
}
QString secondaryHex(AccentTheme theme)
{
    return row(theme).secondary;
}

std::optional<AccentTheme> fromRawValue(const QString &raw)
{
    return lookup(allCases(), &rawValue, raw);
}

} // namespace AccentThemes

namespace AppearanceModes {

const QList<AppearanceMode> &allCases()
{
    // A new mode must be added here as well as to the switch in `rawValue`; otherwise
    // `fromRawValue` cannot find it.
    static const QList<AppearanceMode> cases
        = {AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark};
    return cases;
}

QString rawValue(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::system:
        return u"system"_s;
    case AppearanceMode::light:
        return u"light"_s;
    case AppearanceMode::dark:
        return u"dark"_s;
    }
    // Reached only by a value that is no declared enumerator, such as one made by a cast.
    return {};
}

std::optional<AppearanceMode> fromRawValue(const QString &raw)
{
    return lookup(allCases(), &rawValue, raw);
}

} // namespace AppearanceModes

namespace BackgroundStyles {

const QList<BackgroundStyle> &allCases()
{
    static const QList<BackgroundStyle> cases
        = {BackgroundStyle::standard, BackgroundStyle::tinted, BackgroundStyle::aurora};
    return cases;
}

QString rawValue(BackgroundStyle style)
{
    switch (style) {
    case BackgroundStyle::standard:
        return u"standard"_s;
    case BackgroundStyle::tinted:
        return u"tinted"_s;
    case BackgroundStyle::aurora:
        return u"aurora"_s;
    }
    return {};
}

std::optional<BackgroundStyle> fromRawValue(const QString &raw)
{
    // `&rawValue` is the function of this namespace, so "aurora" gives the background style here
    // and the palette in `AccentThemes`.
    return lookup(allCases(), &rawValue, raw);
}

} // namespace BackgroundStyles
