#pragma once

#include "models/AgentModels.h"
#include "views/settings/SettingsForm.h"
#include "views/widgets/ViewStyle.h"

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>

class PermissionPicker;
class QHBoxLayout;
class QLayout;

//! Pieces the engine, tools and agents panes share.
namespace PaneParts {

//! A section of `form` whose header shows `symbol` before `title`.
SettingsSection *addSection(SettingsForm *form, const QString &title, const QString &symbol);
//! Small secondary text under the card of `section`.
QLabel *addFooter(SettingsSection *section, const QString &text);

//! `symbol` in a colour read from the palette at every paint, at the size of `font`'s text.
QWidget *symbol(
    const QString &name, const QFont &font, std::function<QColor(const QPalette &)> color);

//! An empty widget laying its children out in a row, `spacing` apart, without margins.
QWidget *hbox(int spacing);
//! The row layout of a widget made by `hbox`.
QHBoxLayout *hlayout(QWidget *box);
//! Sets the colour `widget` draws its text in (a colour that is not the palette's own), read
//! again from the palette whenever it changes.
void setTextColor(QWidget *widget, ViewStyle::PaletteColor color);

//! Takes `widget` out of view and deletes it later: the click that led here may still be
//! running inside one of its buttons.
void discard(QWidget *widget);
//! Discards every widget of `layout`.
void discardAll(QLayout *layout);

} // namespace PaneParts

//! One line of secondary text that ends in "…" (or is shortened in the middle) when it does
//! not fit, without asking for more width.
class ElidedLabel : public SecondaryLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString &text, ViewStyle::TextStyle style, Qt::TextElideMode mode,
        QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return m_text; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();
    int lineHeight() const;
    QString m_text;
    Qt::TextElideMode m_mode;
};

//! A symbol before a text, both in one colour read from the palette whenever it changes.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    using Color = std::function<QColor(const QPalette &)>;

    SymbolLabel(const QString &symbol, const QString &text, const QFont &font, Color color,
        QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    void setColor(Color color);
    QLabel *label() const { return m_label; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColor();
    Color m_color;
    QLabel *m_label = nullptr;
};

namespace PaneParts {
//! A capsule of `fill` around `content`, `h` and `v` pixels inside its edge.
QWidget *capsule(QWidget *content, int h, int v, std::function<QColor(const QPalette &)> fill);
} // namespace PaneParts

//! A tool with its permission: the name over a one-line description, then the picker. The row
//! shows what `show` is given and passes the user's choice on through the picker's `chosen`.
class ToolPermissionRow : public QWidget {
    Q_OBJECT
public:
    //! With `withIcon`, a server or tool symbol leads the row.
    ToolPermissionRow(
        const ToolSpec &tool, int pickerWidth, bool withIcon, QWidget *parent = nullptr);

    QString toolID() const { return m_toolID; }
    PermissionPicker *picker() const { return m_picker; }

private:
    QString m_toolID;
    PermissionPicker *m_picker = nullptr;
};
