#pragma once

#include <QString>
#include <QWidget>

//! An emoji shown in colour at a text style's size. Unlike a label in the colour emoji font,
//! its size comes from the text it shows (nothing when empty): that font's metrics for an empty
//! or unknown text are thousands of pixels wide.
class EmojiLabel : public QWidget {
public:
    //! `font` gives the size; the colour emoji font is put in front of it.
    EmojiLabel(const QString &emoji, const QFont &font, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &emoji);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};
