/*
 * Checks that interface texts are looked up in the right language: the French table pair by pair,
 * the rule that picks the language, and texts the table doesn't hold. The tests share one fixture,
 * which fixes the locale variables first and then changes the stored setting or the environment.
 * Lookups take no language argument, so a test steers them through that shared state and has to
 * set it before it calls L10n.
 */
#include "TestSupport.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"

namespace {

using testsupport::TempEnvTest;

// The French table as the product defines it: 62 entries, "…" is U+2026.
const std::pair<const char16_t *, const char16_t *> kTable[] = {
    {u"New Chat", u"Nouvelle conversation"},
    {u"New Folder", u"Nouveau dossier"},
    {u"Chats", u"Conversations"},
    {u"Search chats\u2026", u"Rechercher\u2026"},
    {u"No chats yet", u"Aucune conversation"},
    {u"Ask anything\u2026", u"Posez votre question\u2026"},
    {u"Search the web + ask\u2026", u"Recherche web + question\u2026"},
    {u"Generating\u2026", u"Génération\u2026"},
    {u"Searching the web\u2026", u"Recherche web\u2026"},
    {u"Delete", u"Supprimer"},
    {u"Rename\u2026", u"Renommer\u2026"},
    {u"Rename", u"Renommer"},
    {u"Cancel", u"Annuler"},
    {u"Export as Markdown\u2026", u"Exporter en Markdown\u2026"},
    {u"Export as PDF\u2026", u"Exporter en PDF\u2026"},
    {u"Export as ShareGPT\u2026", u"Exporter en ShareGPT\u2026"},
    {u"Favourite", u"Favori"},
    {u"Unfavourite", u"Retirer des favoris"},
    {u"Reset Conversation", u"Réinitialiser la conversation"},
    {u"Regenerate Title", u"Régénérer le titre"},
    {u"Move to Folder", u"Déplacer vers"},
    {u"No Folder", u"Aucun dossier"},
    {u"Regenerate", u"Régénérer"},
    {u"Copy", u"Copier"},
    {u"Copied", u"Copié"},
    {u"Speak", u"Lire à voix haute"},
    {u"Stop Speaking", u"Arrêter la lecture"},
    {u"Delete Message", u"Supprimer le message"},
    {u"Like", u"J'aime"},
    {u"Unlike", u"Je n'aime plus"},
    {u"Show more", u"Afficher plus"},
    {u"Show less", u"Réduire"},
    {u"Precise", u"Précis"},
    {u"Balanced", u"Équilibré"},
    {u"Creative", u"Créatif"},
    {u"Most recent", u"Plus récent"},
    {u"Date created", u"Date de création"},
    {u"Title", u"Titre"},
    {u"Cost", u"Coût"},
    {u"Full history", u"Historique complet"},
    {u"Last N messages", u"N derniers messages"},
    {u"No history (single turn)", u"Sans historique"},
    {u"Total usage", u"Utilisation totale"},
    {u"Prompt Library", u"Bibliothèque de prompts"},
    {u"Occupations", u"Rôles IA"},
    {u"Attach document", u"Joindre un document"},
    {u"Generate image", u"Générer une image"},
    {u"Voice input", u"Dictée vocale"},
    {u"Stop recording", u"Arrêter la dictée"},
    {u"Temperature", u"Température"},
    {u"Style", u"Style"},
    {u"Default", u"Défaut"},
    {u"What can I help with?", u"Comment puis-je aider ?"},
    {u"Explain a concept", u"Expliquer un concept"},
    {u"Write some code", u"Écrire du code"},
    {u"Summarize a text", u"Résumer un texte"},
    {u"Draft an email", u"Rédiger un e-mail"},
    {u"Settings", u"Réglages"},
    {u"Folder name", u"Nom du dossier"},
    {u"New title", u"Nouveau titre"},
    {u"OK", u"OK"},
    {u"This conversation", u"Cette conversation"},
};

class L10nTest : public TempEnvTest {
protected:
    // LC_ALL and LC_MESSAGES outrank LANG, and LANGUAGE can too, so values inherited from the
    // shell that runs the tests would decide the language. With them gone, LANG alone describes
    // the system, and it starts out English.
    void SetUp() override
    {
        env.unset("LANGUAGE");
        env.unset("LC_ALL");
        env.unset("LC_MESSAGES");
        env.set("LANG", "en_US.UTF-8");
    }
    void setSetting(const QString &value)
    {
        UserDefaults::standard().setValue(SettingsKeys::appLanguage, value);
    }
    testsupport::ScopedEnv env;
};

TEST_F(L10nTest, EveryPairOfTheTableInBothLanguages)
{
    // The first count is checked at compile time, the second against the product's own table. A
    // pair added there fails here until a row is added above, so no translation goes untested.
    static_assert(std::size(kTable) == 62);
    EXPECT_EQ(L10n::tableSize(), 62);
    setSetting(u"fr"_s);
    for (const auto &[en, fr] : kTable)
        EXPECT_EQ(L10n::localized(QString::fromUtf16(en)), QString::fromUtf16(fr));
    setSetting(u"en"_s);
    for (const auto &[en, fr] : kTable)
        EXPECT_EQ(L10n::localized(QString::fromUtf16(en)), QString::fromUtf16(en));
}

TEST_F(L10nTest, LanguageRule)
{
    // One row of the rule. An empty setting means the key isn't stored at all, which is a
    // different case from the stored word "system", though both follow the environment.
    struct Case {
        std::optional<QString> setting;
        QByteArray lang;
        QByteArray languageList;
        QString language;
        QString delete_;
    };
    // With no stored choice, LANGUAGE goes before LANG, and its first entry decides: "de:fr" gives
    // English although French comes second and LANG is French. A LANG of "C" makes the list count
    // for nothing. A stored language is returned as written, so "FR" stays "FR" and, not being
    // exactly "fr", gets English texts.
    const Case cases[] = {
        {std::nullopt, "fr_CA.UTF-8", "", u"fr"_s, u"Supprimer"_s},
        {u"system"_s, "fr_FR.UTF-8", "", u"fr"_s, u"Supprimer"_s},
        {std::nullopt, "en_GB.UTF-8", "fr_CA:en", u"fr"_s, u"Supprimer"_s},
        {std::nullopt, "fr_FR.UTF-8", "de:fr", u"en"_s, u"Delete"_s},
        {std::nullopt, "C", "fr", u"en"_s, u"Delete"_s},
        {std::nullopt, "", "", u"en"_s, u"Delete"_s},
        {u"en"_s, "fr_FR.UTF-8", "", u"en"_s, u"Delete"_s},
        {u"fr"_s, "en_US.UTF-8", "", u"fr"_s, u"Supprimer"_s},
        {u"FR"_s, "fr_FR.UTF-8", "", u"FR"_s, u"Delete"_s},
        {u"de"_s, "fr_FR.UTF-8", "", u"de"_s, u"Delete"_s},
    };
    for (const Case &c : cases) {
        // The store keeps its value from row to row, so a row without a setting has to remove the
        // key or it would test the previous row's choice.
        if (c.setting)
            setSetting(*c.setting);
        else
            UserDefaults::standard().remove(SettingsKeys::appLanguage.name);
        env.set("LANG", c.lang);
        // Same here: the row with an empty LANG would otherwise still see the "fr" list of the row
        // before it.
        if (c.languageList.isEmpty())
            env.unset("LANGUAGE");
        else
            env.set("LANGUAGE", c.languageList);
        EXPECT_EQ(L10n::language(), c.language)
            << c.lang.constData() << " " << c.languageList.constData();
        EXPECT_EQ(L10n::localized(u"Delete"_s), c.delete_);
    }
}

TEST_F(L10nTest, TextsOutsideTheTableStayEnglish)
{
    setSetting(u"fr"_s);
    EXPECT_EQ(L10n::localized(u"Sort"_s), u"Sort"_s);
    // "Style" and "OK" are in the table with a French text equal to the English one, so they read
    // the same whether found or not.
    EXPECT_EQ(L10n::localized(u"Style"_s), u"Style"_s);
    EXPECT_EQ(L10n::localized(u"OK"_s), u"OK"_s);
    // The key is matched exactly: three full stops are not U+2026, and "delete" is not "Delete". A
    // miss gives the text back unchanged.
    EXPECT_EQ(L10n::localized(u"Search chats..."_s), u"Search chats..."_s);
    EXPECT_EQ(L10n::localized(u"delete"_s), u"delete"_s);
    // The language is read at every lookup.
    setSetting(u"en"_s);
    EXPECT_EQ(L10n::localized(u"New Chat"_s), u"New Chat"_s);
    setSetting(u"fr"_s);
    EXPECT_EQ(L10n::localized(u"New Chat"_s), u"Nouvelle conversation"_s);
}

} // namespace
