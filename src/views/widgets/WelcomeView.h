#pragma once

#include "views/widgets/Accent.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QAbstractButton;

//! What an empty conversation shows: a badge, "What can I help with?", how many providers and
//! models there are, and four suggestions that start a request in the input field: a chosen
//! suggestion offers its title and ": " as the new input text. Nothing is sent.
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopSpace = 70;

    explicit WelcomeView(const Accent &accent, QWidget *parent = nullptr);
    void setAccent(const Accent &accent);

    //! "<providers> providers · <models> models" over the full provider list (the cloud
    //! providers and the local entry with its installed models), counted afresh.
    static QString countsText();
    //! The suggestion titles, in the interface language.
    static QStringList suggestionTitles();

    QList<QAbstractButton *> suggestions() const { return m_chips; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

Q_SIGNALS:
    //! A suggestion was chosen: `input` is what the input field should now hold.
    void suggestionChosen(const QString &input);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Layout {
        QRectF badge;
        QRectF heading;
        QRectF counts;
        int chipsTop = 0;
        int chipHeight = 0;
        int height = 0;
    };
    Layout layoutFor(int width) const;
    //! The chips, row by row, at `width`.
    QList<QList<QAbstractButton *>> chipRows(int width) const;
    void placeChips();
    QColor accent() const;
    QColor accentSecondary() const;

    Accent m_accent;
    QList<QAbstractButton *> m_chips;
};
