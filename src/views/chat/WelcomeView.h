#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class ChatViewState;
class QAbstractButton;
class ThemeManager;

//! What an empty conversation shows: a badge, "What can I help with?", how many providers and
//! models there are, and four suggestions that start a request in the input field: a
//! suggestion replaces the window's input text with its title and ": ", then asks for the
//! input field's focus. Nothing is sent.
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopSpace = 70;

    WelcomeView(ThemeManager *theme, ChatViewState *state, QWidget *parent = nullptr);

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
    QPointer<ChatViewState> m_state;
    QList<QAbstractButton *> m_chips;
};
