#pragma once

#include <QColor>
#include <QWidget>

//! A line under the messages that reports a problem: a symbol and a sentence in one colour, on
//! a faint fill of that colour. The sentence is drawn as plain text and wraps.
class IssueLine : public QWidget {
    Q_OBJECT
public:
    //! The dictation line is orange, the error line red; what went well is green.
    enum class Tone { warning, error, done };

    IssueLine(const QString &symbol, Tone tone, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    Tone tone() const { return m_tone; }
    void setTone(const QString &symbol, Tone tone);
    //! The colour of symbol, text and fill in the current palette.
    QColor color() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

Q_SIGNALS:
    //! A click anywhere on the line.
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QRect textRect(int width) const;

    QString m_symbol;
    Tone m_tone;
    QString m_text;
};
