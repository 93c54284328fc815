#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class ThemeManager;

//! What an empty conversation shows: a badge, "What can I help with?", how many providers and
//! models there are, and four suggestions that start a request in the input field.
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopSpace = 70;

    explicit WelcomeView(ThemeManager *theme, QWidget *parent = nullptr);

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
    //! A suggestion was chosen: set the input field to `text` (replacing what it held), then
    //! focus it. Nothing is sent.
    void inputRequested(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Layout {
        QRectF badge;
        QRectF heading;
        QRectF counts;
        int chipsTop = 0;
        int height = 0;
    };
    Layout layoutFor(int width) const;
    void placeChips();
    QColor accent() const;
    QColor accentSecondary() const;

    QPointer<ThemeManager> m_theme;
    QList<QAbstractButton *> m_chips;
};
