/*
 * Builds the form where the keys of the web search tools are entered and the search options
 * chosen. The constructor adds a key row for each tool the service lists, then the option rows,
 * which are tied to stored settings by key. Key rows reach the service through two callbacks, one
 * that saves a typed key and one that tells whether a key exists. When the service signals a
 * change of keys, showStatus() passes it on to the rows kept in m_rows.
 */
#include "views/settings/WebToolsSettings.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "services/web/WebToolsService.h"
#include "views/settings/KeyEntryRow.h"
#include "views/settings/SettingsBinding.h"
#include "views/widgets/SymbolButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace {
constexpr int kNameWidth = 155;
constexpr int kCodeFieldWidth = 90;

QString placeholder(WebToolKind kind)
{
    // There is no default case, so a compiler that checks enum switches can point out a new kind;
    // off leaves the switch and gets the empty hint.
    switch (kind) {
    case WebToolKind::serpapi:
        return L10n::localized(u"64-char hex key"_s);
    case WebToolKind::exa:
        return L10n::localized(u"UUID key"_s);
    case WebToolKind::firecrawl:
        return u"fc-\u2026"_s;
    case WebToolKind::off:
        break;
    }
    return {};
}

QLineEdit *codeField(const QString &name, const QString &placeholder, const SettingKey &key)
{
    // Made without a parent: the layout it is added to hands it to the layout's widget, which then
    // owns it.
    auto *field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setFixedWidth(kCodeFieldWidth);
    SettingsBinding::text(field, key);
    return field;
}
} // namespace

WebToolsSettings::WebToolsSettings(WebToolsService *webTools, QWidget *parent)
    : SettingsForm(parent)
    , m_webTools(webTools)
{
    setObjectName(u"webToolsSettings"_s);
    addKeysSection();
    addOptionsSection();
    // The service may be null, and connect() needs a real sender. With this as the receiver, Qt
    // drops the connection when the pane is destroyed.
    if (webTools)
        connect(
            webTools, &WebToolsService::keyConfiguredChanged, this, &WebToolsSettings::showStatus);
}

void WebToolsSettings::addKeysSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Web Search Tool Keys"_s));
    for (WebToolKind kind : WebToolsService::tools()) {
        auto *leading = new QWidget;
        auto *layout = new QHBoxLayout(leading);
        layout->setContentsMargins(0, 0, 0, 0);
        const int side = ViewStyle::symbolSize(font());
        layout->addWidget(SymbolButton::decoration(systemImage(kind), side,
            [](const QPalette &palette) { return palette.color(QPalette::WindowText); }));
        auto *name = new QLabel(L10n::localized(englishName(kind)), leading);
        // Keeps QLabel from guessing the format, so markup characters in a name would be shown
        // literally.
        name->setTextFormat(Qt::PlainText);
        layout->addWidget(name, 1);
        leading->setFixedWidth(kNameWidth);
        // Both callbacks test m_webTools each time they run, since the QPointer turns null if the
        // service is destroyed before the pane. kind is captured by value because the loop
        // variable is gone by then.
        auto *row = new KeyEntryRow(leading, placeholder(kind),
            {[this, kind](const QString &typed) {
                 return m_webTools ? m_webTools->saveAPIKeyAsync(typed, kind)
                                   : KeyEntryRow::answered(KeyResult::success());
             },
                [this, kind] { return m_webTools && m_webTools->hasKey(kind); }});
        // Built from the raw value, not the translated name, so it stays the same in every
        // language.
        row->setObjectName(u"webToolKeyRow_"_s + rawValue(kind));
        row->field()->setAccessibleName(englishName(kind) + u" API key"_s);
        m_rows.insert(kind, row);
        section->addRow(row);
    }
}

void WebToolsSettings::addOptionsSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Search Options"_s));

    SettingsRows::stepper(section, L10n::localized(u"Results per search: %1"_s),
        SettingsKeys::webToolResultCount, 1, 10, 1);
    SettingsRows::toggle(section,
        L10n::localized(u"Fetch page contents (Exa text / Firecrawl markdown)"_s),
        SettingsKeys::webToolFetchContent);
    SettingsRows::choice(section, L10n::localized(u"SerpAPI engine"_s),
        SettingsKeys::webToolSerpEngine,
        {{u"Google"_s, u"google"_s}, {u"Google News"_s, u"google_news"_s},
            {u"Google Scholar"_s, u"google_scholar"_s}, {u"Bing"_s, u"bing"_s},
            {u"DuckDuckGo"_s, u"duckduckgo"_s}, {u"YouTube"_s, u"youtube"_s}});
    // In each pair the first text is shown and the second is the setting's value, which is not
    // translated: Past week stands for qdr:w in every language.
    SettingsRows::choice(section, L10n::localized(u"Time filter (SerpAPI & Firecrawl)"_s),
        SettingsKeys::webToolSerpTime,
        {{L10n::localized(u"Any time"_s), u""_s}, {L10n::localized(u"Past hour"_s), u"qdr:h"_s},
            {L10n::localized(u"Past day"_s), u"qdr:d"_s},
            {L10n::localized(u"Past week"_s), u"qdr:w"_s},
            {L10n::localized(u"Past month"_s), u"qdr:m"_s},
            {L10n::localized(u"Past year"_s), u"qdr:y"_s}});
    SettingsRows::toggle(
        section, L10n::localized(u"SafeSearch (SerpAPI)"_s), SettingsKeys::webToolSerpSafe);

    // A plain holder lets two short fields share one form row; its margins are zero so that it
    // adds no space around them.
    auto *codes = new QWidget;
    auto *codesRow = new QHBoxLayout(codes);
    codesRow->setContentsMargins(0, 0, 0, 0);
    codesRow->addWidget(
        codeField(u"webToolSerpGL"_s, u"gl (us, fr\u2026)"_s, SettingsKeys::webToolSerpGL));
    codesRow->addWidget(
        codeField(u"webToolSerpHL"_s, u"hl (en, fr\u2026)"_s, SettingsKeys::webToolSerpHL));
    section->addRow(L10n::localized(u"SerpAPI country / language"_s), codes);

    SettingsRows::choice(section, L10n::localized(u"Exa search type"_s),
        SettingsKeys::webToolExaType,
        {{u"Auto"_s, u"auto"_s}, {L10n::localized(u"Instant (<150 ms)"_s), u"instant"_s},
            {L10n::localized(u"Fast"_s), u"fast"_s},
            {L10n::localized(u"Deep Lite (~4 s)"_s), u"deep-lite"_s},
            {L10n::localized(u"Deep (4\u201312 s)"_s), u"deep"_s}});
}

void WebToolsSettings::showStatus()
{
    for (KeyEntryRow *row : std::as_const(m_rows))
        row->showStatus();
}
