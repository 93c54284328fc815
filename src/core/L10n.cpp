/*
 * Picks the interface language and looks up French texts by their exact English wording.
 * localized() asks language() on each call, which reads the stored setting and, when that leaves
 * the choice to the system, the environment through preferredSystemLanguages(). Nothing about the
 * choice is cached, so a changed setting shows at the next lookup, while text already fetched
 * stays as it was. The tables are built on first use and then only read. An English text that no
 * table holds is returned unchanged, so a missing translation shows as English and raises no
 * error.
 */
#include "core/L10n.h"

#include "core/L10nPanes.h"
#include "core/SettingsKeys.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace L10n {

static const QHash<QString, QString> &french()
{
    // Built once, thread-safely, on first use.
    static const QHash<QString, QString> table = {
        {u"New Chat"_s, u"Nouvelle conversation"_s},
        {u"New Folder"_s, u"Nouveau dossier"_s},
        {u"Chats"_s, u"Conversations"_s},
        {u"Search chats\u2026"_s, u"Rechercher\u2026"_s},
        {u"No chats yet"_s, u"Aucune conversation"_s},
        {u"Ask anything\u2026"_s, u"Posez votre question\u2026"_s},
        {u"Search the web + ask\u2026"_s, u"Recherche web + question\u2026"_s},
        {u"Generating\u2026"_s, u"G\u00e9n\u00e9ration\u2026"_s},
        {u"Searching the web\u2026"_s, u"Recherche web\u2026"_s},
        {u"Delete"_s, u"Supprimer"_s},
        {u"Rename\u2026"_s, u"Renommer\u2026"_s},
        {u"Rename"_s, u"Renommer"_s},
        {u"Cancel"_s, u"Annuler"_s},
        {u"Export as Markdown\u2026"_s, u"Exporter en Markdown\u2026"_s},
        {u"Export as PDF\u2026"_s, u"Exporter en PDF\u2026"_s},
        {u"Export as ShareGPT\u2026"_s, u"Exporter en ShareGPT\u2026"_s},
        {u"Favourite"_s, u"Favori"_s},
        {u"Unfavourite"_s, u"Retirer des favoris"_s},
        {u"Reset Conversation"_s, u"R\u00e9initialiser la conversation"_s},
        {u"Regenerate Title"_s, u"R\u00e9g\u00e9n\u00e9rer le titre"_s},
        {u"Move to Folder"_s, u"D\u00e9placer vers"_s},
        {u"No Folder"_s, u"Aucun dossier"_s},
        {u"Regenerate"_s, u"R\u00e9g\u00e9n\u00e9rer"_s},
        {u"Copy"_s, u"Copier"_s},
        {u"Copied"_s, u"Copi\u00e9"_s},
        {u"Speak"_s, u"Lire \u00e0 voix haute"_s},
        {u"Stop Speaking"_s, u"Arr\u00eater la lecture"_s},
        {u"Delete Message"_s, u"Supprimer le message"_s},
        {u"Like"_s, u"J'aime"_s},
        {u"Unlike"_s, u"Je n'aime plus"_s},
        {u"Show more"_s, u"Afficher plus"_s},
        {u"Show less"_s, u"R\u00e9duire"_s},
        {u"Precise"_s, u"Pr\u00e9cis"_s},
        {u"Balanced"_s, u"\u00c9quilibr\u00e9"_s},
        {u"Creative"_s, u"Cr\u00e9atif"_s},
        {u"Most recent"_s, u"Plus r\u00e9cent"_s},
        {u"Date created"_s, u"Date de cr\u00e9ation"_s},
        {u"Title"_s, u"Titre"_s},
        {u"Cost"_s, u"Co\u00fbt"_s},
        {u"Full history"_s, u"Historique complet"_s},
        {u"Last N messages"_s, u"N derniers messages"_s},
        {u"No history (single turn)"_s, u"Sans historique"_s},
        {u"Total usage"_s, u"Utilisation totale"_s},
        {u"Prompt Library"_s, u"Biblioth\u00e8que de prompts"_s},
        {u"Occupations"_s, u"R\u00f4les IA"_s},
        {u"Attach document"_s, u"Joindre un document"_s},
        {u"Generate image"_s, u"G\u00e9n\u00e9rer une image"_s},
        {u"Voice input"_s, u"Dict\u00e9e vocale"_s},
        {u"Stop recording"_s, u"Arr\u00eater la dict\u00e9e"_s},
        {u"Temperature"_s, u"Temp\u00e9rature"_s},
        {u"Style"_s, u"Style"_s},
        {u"Default"_s, u"D\u00e9faut"_s},
        {u"What can I help with?"_s, u"Comment puis-je aider ?"_s},
        {u"Explain a concept"_s, u"Expliquer un concept"_s},
        {u"Write some code"_s, u"\u00c9crire du code"_s},
        {u"Summarize a text"_s, u"R\u00e9sumer un texte"_s},
        {u"Draft an email"_s, u"R\u00e9diger un e-mail"_s},
        {u"Settings"_s, u"R\u00e9glages"_s},
        {u"Folder name"_s, u"Nom du dossier"_s},
        {u"New title"_s, u"Nouveau titre"_s},
        {u"OK"_s, u"OK"_s},
        {u"This conversation"_s, u"Cette conversation"_s},
    };
    return table;
}

// Our own French for what the main window shows beyond the table above (the menu bar the
// desktop would otherwise word for us, tool tips). Kept apart so the table above stays as given.
static const QHash<QString, QString> &ownFrench()
{
    // Consulted only after the table above, so a key added to both would keep the other table's
    // French.
    static const QHash<QString, QString> table = {
        {u"File"_s, u"Fichier"_s},
        {u"Chat"_s, u"Discussion"_s},
        {u"Quit"_s, u"Quitter"_s},
        {u"Stop Generating"_s, u"Arr\u00eater la g\u00e9n\u00e9ration"_s},
        {u"Quick Chat Panel"_s, u"Panneau de discussion rapide"_s},
        {u"Export"_s, u"Exporter"_s},
        {u"Send"_s, u"Envoyer"_s},
        {u"Stop"_s, u"Arr\u00eater"_s},
        {u"Web search"_s, u"Recherche web"_s},
        {u"Remove"_s, u"Retirer"_s},
        {u"No model"_s, u"Aucun mod\u00e8le"_s},
        {u"No web search"_s, u"Aucune recherche web"_s},
        {u"Exa (neural)"_s, u"Exa (neuronal)"_s},
        {u"Run this conversation through an agent"_s,
            u"Confier cette conversation \u00e0 un agent"_s},
        {u"AI Occupation"_s, u"R\u00f4le IA"_s},
        {u"Canvas \u2014 editable artifacts"_s, u"Canevas \u2014 artefacts modifiables"_s},
        {u"No agent (plain chat)"_s, u"Aucun agent (discussion simple)"_s},
        {u"Edit & Resend"_s, u"Modifier et renvoyer"_s},
        {u"Resend"_s, u"Renvoyer"_s},
        {u"Everything after this message will be replaced by a new answer."_s,
            u"Tout ce qui suit ce message sera remplac\u00e9 par une nouvelle r\u00e9ponse."_s},
        {u"Fork from here"_s, u"Bifurquer \u00e0 partir d'ici"_s},
    };
    return table;
}

qsizetype tableSize()
{
    return french().size();
}

QStringList preferredSystemLanguages()
{
    auto env = [](const char *name) { return qEnvironmentVariable(name); };
    // The first of the three that is not empty wins, in the usual POSIX order: LC_ALL overrides
    // LC_MESSAGES, which overrides LANG. An unset variable and one set to nothing count the same.
    QString locale = env("LC_ALL");
    if (locale.isEmpty())
        locale = env("LC_MESSAGES");
    if (locale.isEmpty())
        locale = env("LANG");
    // The C locale means "no preference", and then LANGUAGE is ignored, as gettext does.
    if (locale.isEmpty() || locale == u"C"_s || locale == u"POSIX"_s || locale.startsWith(u"C."_s))
        return {};
    // LANGUAGE is a colon-separated list in order of preference: "fr_CA:en" gives "fr_CA" and
    // "en". Empty parts, as from a trailing colon, are skipped.
    QStringList raw = env("LANGUAGE").split(u':', Qt::SkipEmptyParts);
    // Without a list, the locale found above is the single preference.
    if (raw.isEmpty())
        raw = {locale};
    QStringList tags;
    for (QString tag : std::as_const(raw)) {
        // Cuts the encoding and then the modifier, which are no part of a language tag:
        // "fr_CA.UTF-8" becomes "fr_CA", and "fr_FR@euro" becomes "fr_FR". The underscore is then
        // turned into a hyphen, giving "fr-CA" and "fr-FR".
        tag = tag.section(u'.', 0, 0).section(u'@', 0, 0);
        tag.replace(u'_', u'-');
        // An entry that was only an encoding or a modifier has nothing left and is dropped.
        if (!tag.isEmpty())
            tags.append(tag);
    }
    return tags;
}

QString language()
{
    const QJsonValue stored = UserDefaults::standard().value(SettingsKeys::appLanguage.name);
    // A missing setting, or one that is not a text, counts as "system".
    const QString setting = stored.isString() ? stored.toString() : u"system"_s;
    // An explicit choice is returned as stored, not checked against the languages that have
    // tables; with any value but "fr", localized() leaves texts in English.
    if (setting != u"system"_s)
        return setting;
    const QStringList preferred = preferredSystemLanguages();
    // Only the first preference counts: "de:fr" gives English although French is listed. A
    // regional tag such as "fr-CA" is reduced to plain "fr", the exact value localized() compares
    // with.
    if (!preferred.isEmpty() && preferred.first().startsWith(u"fr"_s))
        return u"fr"_s;
    // Also reached when the list is empty, as with the C locale.
    return u"en"_s;
}

// Pass a text with a "%1" before filling in its value: the keys hold the placeholder, so a
// filled-in text would not be found.
QString localized(const QString &english)
{
    if (language() != u"fr"_s)
        return english;
    // The tables are tried in a fixed order and the first match wins, so the built-in wording
    // takes precedence over the two added tables.
    if (const auto found = french().constFind(english); found != french().cend())
        return *found;
    if (const auto found = ownFrench().constFind(english); found != ownFrench().cend())
        return *found;
    // The English text is passed as the default too, which makes it the result when this last
    // table lacks it.
    return panesFrench().value(english, english);
}

} // namespace L10n
