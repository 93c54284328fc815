#pragma once

#include "platform/DesktopColorScheme.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

#include <functional>
#include <optional>

//! The user's theme settings and what follows from them: the two accent colours, the light /
//! dark choice and the application palette. Read once from the settings at creation; every
//! assignment stores its value at once. The settings are free texts: the derived values decide
//! how a text that names nothing is read.
class ThemeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString themeID READ themeID WRITE setThemeID NOTIFY themeIDChanged)
    Q_PROPERTY(QString customPrimaryHex READ customPrimaryHex WRITE setCustomPrimaryHex NOTIFY
            customPrimaryHexChanged)
    Q_PROPERTY(QString customSecondaryHex READ customSecondaryHex WRITE setCustomSecondaryHex NOTIFY
            customSecondaryHexChanged)
    Q_PROPERTY(
        QString appearanceID READ appearanceID WRITE setAppearanceID NOTIFY appearanceIDChanged)
    Q_PROPERTY(
        QString backgroundID READ backgroundID WRITE setBackgroundID NOTIFY backgroundIDChanged)
    Q_PROPERTY(bool tintedSidebarIcons READ tintedSidebarIcons WRITE setTintedSidebarIcons NOTIFY
            tintedSidebarIconsChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY accentChanged)
    Q_PROPERTY(QColor accentSecondary READ accentSecondary NOTIFY accentChanged)

public:
    //! Where the desktop's own light / dark preference comes from when "system" is chosen.
    using SchemeReader = std::function<std::optional<ColorScheme>()>;

    explicit ThemeManager(QObject *parent = nullptr);
    ThemeManager(SchemeReader desktopScheme, QObject *parent);

    QString themeID() const { return m_themeID; }
    QString customPrimaryHex() const { return m_customPrimaryHex; }
    QString customSecondaryHex() const { return m_customSecondaryHex; }
    QString appearanceID() const { return m_appearanceID; }
    QString backgroundID() const { return m_backgroundID; }
    bool tintedSidebarIcons() const { return m_tintedSidebarIcons; }

    void setThemeID(const QString &value);
    void setCustomPrimaryHex(const QString &value);
    void setCustomSecondaryHex(const QString &value);
    void setAppearanceID(const QString &value);
    void setBackgroundID(const QString &value);
    void setTintedSidebarIcons(bool value);

    //! The custom colour when themeID is "custom", else the named palette's (aurora when the
    //! text names none).
    QColor accent() const;
    QColor accentSecondary() const;
    //! "light" or "dark" exactly; none (the desktop decides) for every other text.
    std::optional<ColorScheme> preferredColorScheme() const;
    //! The preferred scheme, else the desktop's, else light.
    ColorScheme effectiveColorScheme() const;
    //! The application palette for the effective scheme and the accent.
    QPalette palette() const;

    //! Sets the application palette now and again after every change that alters it.
    void applyToApplication();

Q_SIGNALS:
    void themeIDChanged();
    void customPrimaryHexChanged();
    void customSecondaryHexChanged();
    void appearanceIDChanged();
    void backgroundIDChanged();
    void tintedSidebarIconsChanged();
    //! Either accent colour may have changed.
    void accentChanged();
    //! The palette may have changed (accent or scheme).
    void paletteChanged();

private:
    void storeText(
        const QString &key, QString &field, const QString &value, void (ThemeManager::*notify)());

    SchemeReader m_desktopScheme;
    QString m_themeID;
    QString m_customPrimaryHex;
    QString m_customSecondaryHex;
    QString m_appearanceID;
    QString m_backgroundID;
    bool m_tintedSidebarIcons = true;
    bool m_appliesToApplication = false;
};
