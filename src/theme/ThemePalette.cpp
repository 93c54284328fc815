/*
 * Builds the application palette from a fixed set of colours for each scheme plus the accent. The
 * helpers form a chain, from channel through luminance to contrast, that measures how far two
 * colours stand apart, as WCAG does; readableTextOn uses it to choose the selection text and
 * themePalette to adjust the link colour.
 */
#include "theme/ThemePalette.h"

#include <cmath>

namespace {

// Turns a gamma-encoded sRGB channel from 0 to 1 into linear light: 0.5 becomes about 0.21.
double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF())
        + 0.0722 * channel(rgb.blueF());
}

double contrast(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Filled by position below, so a new or moved field needs the same change in both lists.
struct Colors {
    QColor window, text, base, alternateBase, button, placeholder, tooltip, mid, shadow,
        disabledText;
};

} // namespace

QColor readableTextOn(const QColor &background)
{
    // White reads as the usual selection text; black only where white would be faint.
    return contrast(luminance(background), 1.0) >= 3.0 ? QColor(Qt::white) : QColor(Qt::black);
}

QPalette themePalette(ColorScheme scheme, const QColor &accent)
{
    const bool dark = scheme == ColorScheme::dark;
    const Colors c = dark
        ? Colors {QColor(0x1E, 0x1E, 0x21), QColor(0xF2, 0xF2, 0xF7), QColor(0x2C, 0x2C, 0x31),
            QColor(0x33, 0x33, 0x38), QColor(0x3A, 0x3A, 0x40), QColor(0x8E, 0x8E, 0x93),
            QColor(0x2C, 0x2C, 0x30), QColor(0x48, 0x48, 0x4E), QColor(0x0A, 0x0A, 0x0C),
            QColor(0x6E, 0x6E, 0x74)}
        : Colors {QColor(0xF2, 0xF2, 0xF5), QColor(0x1D, 0x1D, 0x1F), QColor(0xFF, 0xFF, 0xFF),
            QColor(0xF6, 0xF6, 0xF8), QColor(0xFB, 0xFB, 0xFD), QColor(0x8E, 0x8E, 0x93),
            QColor(0xFF, 0xFF, 0xFF), QColor(0xC8, 0xC8, 0xCE), QColor(0x76, 0x76, 0x7C),
            QColor(0xA8, 0xA8, 0xAE)};
    // setColor without a group sets the role for every group, so the disabled colours must come
    // after these calls or they would be overwritten.
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.alternateBase);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::BrightText, dark ? QColor(0xFF, 0x6B, 0x6B) : QColor(0xD7, 0x26, 0x26));
    p.setColor(QPalette::PlaceholderText, c.placeholder);
    p.setColor(QPalette::ToolTipBase, c.tooltip);
    p.setColor(QPalette::ToolTipText, c.text);
    // Fusion draws bevels and frames from these.
    p.setColor(QPalette::Light, dark ? c.button.lighter(130) : QColor(Qt::white));
    p.setColor(QPalette::Midlight, dark ? c.button.lighter(115) : c.button.darker(104));
    p.setColor(QPalette::Mid, c.mid);
    p.setColor(QPalette::Dark, dark ? c.shadow.lighter(200) : c.mid.darker(130));
    p.setColor(QPalette::Shadow, c.shadow);

    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, readableTextOn(accent));
    // Links keep the accent's hue but stay readable on the page.
    const double pageLuminance = luminance(c.base);
    QColor link = accent;
    // Stops at the first shade with enough contrast. A white accent in the light scheme starts at
    // 1:1 against the white page and takes four steps, to a grey of about 57 %. The limit of 8 is
    // needed because black stays black however often it is lightened.
    for (int i = 0; i < 8 && contrast(luminance(link), pageLuminance) < 3.0; ++i)
        link = dark ? link.lighter(115) : link.darker(115);
    p.setColor(QPalette::Link, link);
    p.setColor(QPalette::LinkVisited, link);

    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, c.disabledText);
    }
    // A disabled selection is grey instead of the accent, so its text takes the disabled colour
    // rather than the one chosen for the accent.
    p.setColor(QPalette::Disabled, QPalette::Highlight, dark ? c.mid : c.mid.lighter(110));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, c.disabledText);
    p.setColor(QPalette::Inactive, QPalette::Highlight, accent);
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, readableTextOn(accent));
    return p;
}
