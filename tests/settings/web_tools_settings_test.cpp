#include "TestSupport.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/keys/KeyStore.h"
#include "services/web/WebToolsService.h"
#include "views/settings/GeneralSettings.h"
#include "views/settings/KeyEntryRow.h"
#include "views/settings/WebToolsSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

class WebToolsSettingsTest : public testsupport::TempEnvTest {
protected:
    WebToolsService webTools;
    WebToolsSettings pane {&webTools};

    template <typename T> T *find(const QString &name) const
    {
        T *found = pane.findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
};

TEST_F(WebToolsSettingsTest, KeyRowsSaveTrimmedKeysPerServiceAndNeverShowThem)
{
    const QList<KeyEntryRow *> rows = pane.findChildren<KeyEntryRow *>();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], pane.keyRow(WebToolKind::serpapi));
    EXPECT_EQ(rows[1], pane.keyRow(WebToolKind::exa));
    EXPECT_EQ(rows[2], pane.keyRow(WebToolKind::firecrawl));
    EXPECT_EQ(rows[0]->field()->placeholderText(), u"64-char hex key"_s);
    EXPECT_EQ(rows[1]->field()->placeholderText(), u"UUID key"_s);

    KeyEntryRow *exa = pane.keyRow(WebToolKind::exa);
    QTest::keyClicks(exa->field(), u"  exa-secret-1 "_s);
    EXPECT_TRUE(pane.keyRow(WebToolKind::serpapi)->field()->text().isEmpty())
        << "rows keep their own text";
    exa->saveButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !exa->isSaving(); }));
    EXPECT_EQ(KeyStore::key(KeyStore::webToolKeyID(u"exa")), u"exa-secret-1"_s);
    EXPECT_TRUE(exa->field()->text().isEmpty());
    EXPECT_TRUE(webTools.hasKey(WebToolKind::exa));
    EXPECT_EQ(exa->statusColor().alphaF(), 1.0);
    EXPECT_TRUE(exa->removeButton()->isEnabled());
    EXPECT_FALSE(pane.keyRow(WebToolKind::serpapi)->removeButton()->isEnabled());

    exa->field()->setText(u"still typed"_s);
    exa->removeButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !exa->isSaving(); }));
    EXPECT_EQ(KeyStore::key(KeyStore::webToolKeyID(u"exa")), std::nullopt);
    EXPECT_EQ(exa->field()->text(), u"still typed"_s);
    EXPECT_LT(exa->statusColor().alphaF(), 1.0);
    EXPECT_FALSE(exa->removeButton()->isEnabled());
}

TEST_F(WebToolsSettingsTest, OptionsStoreTheirValuesAndShowUnknownOnesWithoutRewritingThem)
{
    UserDefaults &defaults = UserDefaults::standard();
    EXPECT_EQ(find<QLabel>(u"webToolResultCountLabel"_s)->text(), u"Results per search: 5"_s);
    EXPECT_TRUE(find<QCheckBox>(u"webToolFetchContent"_s)->isChecked());
    EXPECT_EQ(find<QComboBox>(u"webToolSerpEngine"_s)->currentText(), u"Google"_s);
    EXPECT_EQ(find<QComboBox>(u"webToolSerpTime"_s)->currentText(), u"Any time"_s);
    EXPECT_EQ(find<QComboBox>(u"webToolExaType"_s)->currentText(), u"Auto"_s);

    // "Any time" stores the empty text, not a missing value.
    auto *period = find<QComboBox>(u"webToolSerpTime"_s);
    Q_EMIT period->activated(3);
    EXPECT_EQ(defaults.value(u"webToolSerpTime"_s), QJsonValue(u"qdr:w"_s));
    Q_EMIT period->activated(0);
    EXPECT_EQ(defaults.value(u"webToolSerpTime"_s), QJsonValue(u""_s));
    Q_EMIT find<QComboBox>(u"webToolExaType"_s)->activated(3);
    EXPECT_EQ(defaults.value(u"webToolExaType"_s), QJsonValue(u"deep-lite"_s));

    // Country and language are stored as typed.
    QTest::keyClicks(find<QLineEdit>(u"webToolSerpGL"_s), u" fr "_s);
    EXPECT_EQ(defaults.value(u"webToolSerpGL"_s), QJsonValue(u" fr "_s));

    defaults.setValue(SettingsKeys::webToolResultCount, 40);
    defaults.setValue(SettingsKeys::webToolSerpEngine, u"yandex"_s);
    EXPECT_EQ(find<QLabel>(u"webToolResultCountLabel"_s)->text(), u"Results per search: 40"_s);
    EXPECT_EQ(find<QComboBox>(u"webToolSerpEngine"_s)->currentIndex(), -1);
    EXPECT_EQ(defaults.value(u"webToolSerpEngine"_s), QJsonValue(u"yandex"_s));
    EXPECT_EQ(defaults.value(u"webToolResultCount"_s).toInt(), 40);

    // Restore Defaults: the defaults come back and the keys stay.
    ASSERT_TRUE(webTools.saveAPIKey(u"serp-1"_s, WebToolKind::serpapi).ok());
    GeneralSettings::restoreDefaults();
    EXPECT_EQ(find<QLabel>(u"webToolResultCountLabel"_s)->text(), u"Results per search: 5"_s);
    EXPECT_EQ(find<QComboBox>(u"webToolSerpEngine"_s)->currentText(), u"Google"_s);
    EXPECT_EQ(find<QComboBox>(u"webToolSerpTime"_s)->currentText(), u"Any time"_s);
    EXPECT_EQ(find<QComboBox>(u"webToolExaType"_s)->currentText(), u"Auto"_s);
    EXPECT_TRUE(find<QLineEdit>(u"webToolSerpGL"_s)->text().isEmpty());
    EXPECT_FALSE(find<QCheckBox>(u"webToolSerpSafe"_s)->isChecked());
    EXPECT_EQ(KeyStore::key(KeyStore::webToolKeyID(u"serpapi")), u"serp-1"_s);
}

} // namespace
