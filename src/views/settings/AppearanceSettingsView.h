#pragma once

#include "theme/AccentTheme.h"
#include "views/settings/SettingsForm.h"

#include <QAbstractButton>
#include <QPointer>

class QButtonGroup;
class QCheckBox;
class QColorDialog;
class ThemeManager;

//! A round swatch of one accent palette (or the custom one) with its name below; pressing it
//! chooses the palette.
class AccentSwatch : public QAbstractButton {
    Q_OBJECT
public:
    AccentSwatch(AccentTheme theme, ThemeManager *themeManager, QWidget *parent = nullptr);

    AccentTheme theme() const { return m_theme; }
    //! Shown with the checkmark and ring.
    bool isSelectedTheme() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AccentTheme m_theme;
    QPointer<ThemeManager> m_themeManager;
};

//! A button showing a colour; pressing it opens a colour dialog (no opacity) whose picks are
//! passed on as they are made.
class ColorWell : public QAbstractButton {
    Q_OBJECT
public:
    explicit ColorWell(QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    //! Shows `color` without counting as a pick.
    void setColor(const QColor &color);
    //! What the dialog does when the user picks `color`.
    void pick(const QColor &color);
    QColorDialog *dialog() const { return m_dialog; }

    QSize sizeHint() const override { return {44, 22}; }

Q_SIGNALS:
    void picked(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void openDialog();

    QColor m_color;
    QPointer<QColorDialog> m_dialog;
};

//! The Appearance pane: accent palette and custom colours, light or dark mode, the backdrop, the
//! sidebar tint, the window icon variant, and a live preview. Every change goes to the theme
//! manager (which stores it) or the settings at once.
class AppearanceSettingsView : public SettingsForm {
    Q_OBJECT
public:
    explicit AppearanceSettingsView(ThemeManager *themeManager, QWidget *parent = nullptr);

    AccentSwatch *swatch(AccentTheme theme) const;
    ColorWell *primaryWell() const { return m_primary; }
    ColorWell *secondaryWell() const { return m_secondary; }
    QAbstractButton *modeButton(AppearanceMode mode) const;
    QAbstractButton *backgroundButton(BackgroundStyle style) const;
    QWidget *preview() const { return m_preview; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void addAccentSection();
    void addAppearanceSection();
    void addIconSection();
    void addPreviewSection();
    void showTheme();
    void loadCustomColors();

    QPointer<ThemeManager> m_themeManager;
    QList<AccentSwatch *> m_swatches;
    QWidget *m_customColors = nullptr;
    QWidget *m_customColorsRow = nullptr;
    ColorWell *m_primary = nullptr;
    ColorWell *m_secondary = nullptr;
    QButtonGroup *m_modes = nullptr;
    QButtonGroup *m_backgrounds = nullptr;
    QCheckBox *m_tintSidebar = nullptr;
    QWidget *m_preview = nullptr;
};
