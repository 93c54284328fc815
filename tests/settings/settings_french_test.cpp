// Under French the settings window reads French: every pane's labels, captions, buttons,
// placeholders, choices and tool tips, and the tabs. Names stay as they are.

#include "ShownTexts.h"
#include "TestSupport.h"

#include "app/SettingsWindow.h"
#include "app/TavrineApp.h"
#include "core/SettingsKeys.h"
#include "services/libraries/PromptLibrary.h"
#include "services/memory/MemoryService.h"
#include "views/settings/PermissionPicker.h"
#include "views/settings/SettingsView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>

#include <map>
#include <memory>

namespace {

using SettingsFrenchTest = testsupport::TempEnvTest;

// Texts the panes show alike in both languages: names of products, services and models, key
// names, units, and words French shares with English.
const QStringList kSameInBoth {
    u"Tavrine"_s,
    u"Version dev"_s,
    u"Language / Langue"_s,
    u"English"_s,
    u"Fran\u00E7ais"_s,
    u"Google Scholar"_s,
    u"Google News"_s,
    u"Stable Image (Stability AI)"_s,
    u"FLUX (Black Forest Labs)"_s,
    u"FLUX 1.1 [pro] ultra"_s,
    u"Rizaro Ziza"_s,
    u"gl (us, fr\u2026)"_s,
    u"hl (en, fr\u2026)"_s,
    u"Model Context Protocol"_s,
    u"Instructions"_s,
    u"Agents"_s,
};

//! Every pane's texts, and the tabs', by tab, for the window made under `language`.
std::map<SettingsTab, QStringList> paneTexts(TavrineApp &app, const QString &language)
{
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, language);
    auto window = std::make_unique<SettingsWindow>(app.services());
    window->show();
    std::map<SettingsTab, QStringList> out;
    for (int i = 0; i < SettingsView::kTabCount; ++i) {
        const auto tab = SettingsTab(i);
        // Some panes make their rows when first shown.
        window->view()->showTab(tab);
        QApplication::processEvents();
        QStringList texts = testsupport::shownTexts(window->view()->pane(tab));
        texts.append(window->view()->tabButton(tab)->text());
        out[tab] = texts;
    }
    return out;
}

TEST_F(SettingsFrenchTest, EveryPaneReadsFrenchUnderFrench)
{
    TavrineApp app;
    // Rows that show only with something to show: a waiting suggestion and a granted folder.
    app.memory()->offerSuggestions({u"Lives in Lyon"_s}, u"Chat"_s);
    app.memory()->add(u"Prefers tea"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
    UserDefaults::standard().setValue(
        SettingsKeys::agentAllowedFolders, QJsonArray {tempEnv.home()});
    UserDefaults::standard().setValue(SettingsKeys::chatToolsEnabled, true);

    const std::map<SettingsTab, QStringList> english = paneTexts(app, u"en"_s);
    const std::map<SettingsTab, QStringList> french = paneTexts(app, u"fr"_s);
    // The user's data and values read as they are: the prompts' titles, a granted folder, key
    // prefixes, model names and sizes.
    QStringList same = kSameInBoth;
    for (const PromptTemplate &prompt : app.prompts()->templates())
        same.append(prompt.name);
    static const QRegularExpression value(
        u"^(/.*|[a-z]+(-[a-z]+)*-\u2026|[0-9.]+B \u00B7 [0-9]+-bit|FLUX.*)$"_s);
    for (const std::map<SettingsTab, QStringList> *texts : {&english, &french})
        for (const auto &[tab, list] : *texts)
            for (const QString &text : list)
                if (value.match(text).hasMatch())
                    same.append(text);
    for (int i = 0; i < SettingsView::kTabCount; ++i) {
        const auto tab = SettingsTab(i);
        const QString name = SettingsView::title(tab);
        ASSERT_GT(english.at(tab).size(), 1) << name.toStdString();
        const QStringList left
            = testsupport::englishLeftovers(english.at(tab), french.at(tab), same);
        EXPECT_TRUE(left.isEmpty())
            << name.toStdString() << ": " << left.join(u" | "_s).toStdString();
    }
    // A few where the words matter.
    const QStringList &general = french.at(SettingsTab::general);
    EXPECT_TRUE(general.contains(u"Prompt syst\u00E8me"_s));
    EXPECT_TRUE(general.contains(u"0 en entr\u00E9e \u00B7 0 en sortie"_s))
        << general.join(u" | "_s).toStdString();
    EXPECT_TRUE(french.at(SettingsTab::memory).contains(u"Souvenirs enregistr\u00E9s (1)"_s));
    EXPECT_TRUE(french.at(SettingsTab::tools).contains(u"Demander"_s));
}

// Each choice of a tool's permission reads whole in its segment, in both languages.
TEST_F(SettingsFrenchTest, EveryPermissionChoiceReadsWhole)
{
    UserDefaults::standard().setValue(SettingsKeys::chatToolsEnabled, true);
    TavrineApp app;
    for (const QString &language : {u"en"_s, u"fr"_s}) {
        SCOPED_TRACE(language.toStdString());
        UserDefaults::standard().setValue(SettingsKeys::appLanguage, language);
        SettingsWindow window(app.services());
        window.show();
        window.view()->showTab(SettingsTab::tools);
        const QList<PermissionPicker *> pickers
            = window.view()->pane(SettingsTab::tools)->findChildren<PermissionPicker *>();
        ASSERT_FALSE(pickers.isEmpty());
        for (PermissionPicker *picker : pickers) {
            picker->ensurePolished();
            for (const ToolPermission permission :
                {ToolPermission::autoRun, ToolPermission::ask, ToolPermission::deny}) {
                QToolButton *segment = picker->segment(permission);
                ASSERT_TRUE(testsupport::waitUntil([segment] { return segment->width() > 0; }, 2s));
                EXPECT_LE(segment->sizeHint().width(), segment->width())
                    << segment->text().toStdString();
            }
        }
    }
}

// The tabs' French labels read whole at the window's fixed width, as the English ones do.
TEST_F(SettingsFrenchTest, EveryFrenchTabReadsWhole)
{
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);
    TavrineApp app;
    SettingsWindow *window = app.settingsWindow();
    window->show();
    QApplication::processEvents();
    SettingsView *view = window->view();
    int right = 0;
    for (int i = 0; i < SettingsView::kTabCount; ++i) {
        QToolButton *button = view->tabButton(SettingsTab(i));
        const int frame
            = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        const QFontMetrics metrics(button->font());
        EXPECT_LE(metrics.horizontalAdvance(button->text()), button->width() - 2 * frame)
            << button->text().toStdString();
        right = std::max(right, button->mapTo(window, QPoint(button->width(), 0)).x());
    }
    EXPECT_LE(right, window->width());
    EXPECT_EQ(view->tabButton(SettingsTab::general)->text(), u"G\u00E9n\u00E9ral"_s);
}

} // namespace
