#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPen>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <optional>

class QFrame;
class QLabel;
class QPainter;
class QPushButton;
class QScrollArea;

//! The text styles and label colours the interface description names ("caption", "secondary
//! colour" …), mapped onto the application font and palette.
namespace ViewStyle {

//! Text styles, scaled from the 13-point body text they are named after.
enum class TextStyle { title, title2, title3, headline, body, callout, caption, caption2 };

//! `style` relative to `base` (the widget's font), in the style's own weight unless `weight`
//! is given. Never smaller than 7.5 points.
QFont font(const QFont &base, TextStyle style, std::optional<QFont::Weight> weight = {});

//! `font` set to draw emoji in colour: the colour emoji font first, so that emoji the text
//! font also has as plain symbols (✍️, ⚖️) still show as emoji.
QFont emojiFont(const QFont &font);

//! The family code is set in: the desktop's fixed-width font when its glyphs really are all
//! of one width, else the first such family installed (fontconfig's fixed-pitch flag is not
//! to be trusted: it calls some monospaced families proportional), drawn without ligatures.
//! Size it where it is used.
QFont monospaceFont();
//! `preferred` when its glyphs are all of one width, else the first installed family whose
//! glyphs are (what monospaceFont does with the desktop's font).
QFont monospaceFont(const QFont &preferred);

//! Whether the printable ASCII characters of `font` all advance by the same width.
bool isMonospaced(const QFont &font);

//! The size in pixels of a symbol drawn in `font`'s text style.
int symbolSize(const QFont &font);

//! The palette's text colour at the opacity of secondary, tertiary and quaternary labels.
QColor secondary(const QPalette &palette);
QColor tertiary(const QPalette &palette);
QColor quaternary(const QPalette &palette);

//! `color` with its opacity multiplied by `opacity`.
QColor faded(QColor color, double opacity);
//! The system colours in their light or dark variant (dark when the window colour is dark).
QColor red(const QPalette &palette);
QColor pink(const QPalette &palette);
QColor orange(const QPalette &palette);
QColor green(const QPalette &palette);
//! The fill of a translucent card over the chat backdrop.
QColor ultraThinMaterial(const QPalette &palette);

//! A one-pixel line in `color` that is cheap to draw around large shapes (cosmetic).
QPen hairline(const QColor &color);

//! The raster engine hands a fill, Source-mode copy or scaled drawing of more than about a
//! hundred lines to its thread pool and waits for it, which costs far more than the work: tall
//! ones are done in bands of this many lines, which stay on the calling thread.
constexpr int kUnsplitLines = 64;
//! Fills `rect` with `color` on the calling thread, however tall it is.
void fillUnsplit(QPainter &painter, const QRect &rect, const QColor &color);

//! A soft shadow of the rounded rectangle `rect` (corner `radius`) in `color`, moved by
//! `offset` and fading out over `blur` pixels; the rectangle itself is left for the caller to
//! fill. Cheap enough for every row of a list (no offscreen blur).
void paintShadow(QPainter &painter, const QRectF &rect, double radius, const QColor &color,
    double blur, QPointF offset);

//! A style-sheet colour: "rgba(r, g, b, a)".
QString cssColor(const QColor &color);

//! A colour read from a palette (`secondary`, `red` …).
using PaletteColor = std::function<QColor(const QPalette &)>;
//! A style sheet made from a palette.
using PaletteSheet = std::function<QString(const QPalette &)>;

// A colour read from the palette once stays the old scheme's after a switch between light and
// dark, and Qt leaves a widget under a style sheet the palette it had when the sheet was
// applied. What a widget takes from the palette is given through these, which give it again.

//! Gives `roles` of `widget`'s palette the colour `color` reads from the palette the widget
//! inherits (its parent's, or the application's), now and whenever that palette changes. A
//! later call for a role takes the place of the earlier one.
void setColor(QWidget *widget, PaletteColor color,
    std::initializer_list<QPalette::ColorRole> roles = {QPalette::WindowText});
//! Gives `widget` the style sheet `sheet` makes of the palette it inherits, now and again after
//! every change of the application palette.
void setStyleSheet(QWidget *widget, PaletteSheet sheet);
//! Gives `widget` the style sheet `sheet`, applied again after every change of the application
//! palette so that the widget and those under it take the new palette.
void setStyleSheet(QWidget *widget, const QString &sheet);
//! From now on, after every change of the application palette, each widget's own style sheet
//! is applied again and each colour given above is read again. The functions above call it; the
//! application calls it when it sets its palette.
void followApplicationPalette();

//! A thin horizontal line between the blocks of a sheet.
QFrame *divider();
//! A label showing `text` as plain text, never as rich text.
QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color = {});
//! The same in `color` of the palette the label inherits, read again whenever it changes.
QLabel *plainLabel(const QString &text, const QFont &font, PaletteColor color);
//! A frameless area that scrolls `content` up and down, never sideways; `content` takes the
//! area's width.
QScrollArea *verticalScroll(QWidget *content);
//! The button row at the foot of a sheet: `leading` at the left, `trailing` at the right.
QWidget *sheetButtons(QPushButton *leading, QPushButton *trailing);
//! The prominent bordered look: white text on the accent, dimmed while disabled.
void makeProminent(QPushButton *button, const QColor &accent);

} // namespace ViewStyle

//! A widget painted as a rounded rectangle, to hold other widgets (a search field, a preview).
//! The fill is read from the palette at every paint, so it follows the light or dark scheme.
class RoundedPanel : public QWidget {
public:
    using Fill = std::function<QColor(const QPalette &)>;

    RoundedPanel(Fill fill, double radius, QWidget *parent = nullptr);
    void setFill(Fill fill);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Fill m_fill;
    double m_radius;
};
