#pragma once

#include "views/widgets/ViewStyle.h"

#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QVBoxLayout;

//! Gives `button` the icon of `symbol` drawn in the button text colour, and draws it again
//! whenever the palette changes (light to dark while the window is open).
void setFollowingIcon(QAbstractButton *button, const QString &symbol);

//! Plain text in the secondary colour of whatever palette its parent has now, so it stays
//! readable when the light or dark scheme changes while it is shown, in the text style of its
//! parent's font.
class SecondaryLabel : public QLabel {
public:
    SecondaryLabel(const QString &text, ViewStyle::TextStyle style, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void followFont();
    ViewStyle::TextStyle m_style;
};

//! One group of a settings form: an optional header above a rounded card whose rows are
//! separated by hairlines. A hidden row takes its separator with it.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(const QString &title, QWidget *parent = nullptr);

    //! A row with `label` at the leading edge and `control` at the trailing edge.
    QWidget *addRow(const QString &label, QWidget *control);
    //! A row with `labelWidget` (which may change its text) leading and `control` trailing.
    QWidget *addRow(QLabel *labelWidget, QWidget *control);
    //! A row that `content` fills from edge to edge.
    QWidget *addRow(QWidget *content);
    //! A caption line in the secondary colour, part of the row above it (no separator).
    QLabel *addCaption(const QString &text);
    //! A row showing `label` leading and a read-only `value` trailing; returns the value label.
    QLabel *addValueRow(const QString &label, const QString &value);

    QLabel *header() const { return m_header; }

private:
    class Card;
    QLabel *m_header = nullptr;
    Card *m_card = nullptr;
};

//! A settings pane in the grouped style: sections stacked in a column that scrolls up and
//! down. Controls store what the user sets at once; there is no Apply button.
class SettingsForm : public QScrollArea {
    Q_OBJECT
public:
    explicit SettingsForm(QWidget *parent = nullptr);

    SettingsSection *addSection(const QString &title = {});
    //! Anything else the pane shows between sections (a button row, a preview).
    void addWidget(QWidget *widget);
    //! Where the sections go; the form ends with a stretch below them.
    QWidget *column() const { return m_column; }

private:
    QWidget *m_column = nullptr;
    QVBoxLayout *m_layout = nullptr;
};
