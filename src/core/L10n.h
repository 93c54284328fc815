#pragma once

#include <QString>
#include <QStringList>

//! English and French interface texts. Every label goes through `localized`: in French the 62
//! texts of the built-in table are replaced, then those of our own tables kept apart from it
//! (the main window's menu bar, tool tips and menus; the settings window, the canvas and the
//! quick-chat panel). Texts of the user's data stay as they are.
namespace L10n {

//! The interface language, computed afresh on every call: the `appLanguage` setting unless it is
//! "system" (or missing); then "fr" when the first preferred system language begins with "fr",
//! else "en".
QString language();

//! The user's preferred languages as language tags ("fr-CA", "en"), read from the environment
//! (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG) on every call.
QStringList preferredSystemLanguages();

//! The French text of `english` when the language is exactly "fr" and the table holds it;
//! otherwise `english` unchanged.
QString localized(const QString &english);

//! Number of entries of the built-in French table (the second table not counted).
qsizetype tableSize();

} // namespace L10n
