#pragma once

#include <QPointer>
#include <QWidget>

class AuroraBackground;
class ThemeManager;

//! The chat pane's backdrop by the theme's backgroundID: "standard" draws nothing, "tinted" a
//! faint accent gradient, "aurora" and any other text the aurora. Takes no clicks.
class ThemedBackground : public QWidget {
    Q_OBJECT
public:
    explicit ThemedBackground(ThemeManager *theme, QWidget *parent = nullptr);

    AuroraBackground *aurora() const { return m_aurora; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();

    QPointer<ThemeManager> m_theme;
    AuroraBackground *m_aurora;
};
