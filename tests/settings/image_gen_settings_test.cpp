/*
 * Checks which image engine options are shown, that values survive while their picker is hidden,
 * and how API keys are saved. The pane is opened before each test stores anything, so the tests
 * depend on it following the store as it changes. Choices are made by emitting the pickers'
 * activated() signal, then read back from the defaults. Keys take another path: they are saved
 * asynchronously into the key store, which a reset of the settings does not touch.
 */
#include "TestSupport.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/keys/KeyStore.h"
#include "views/settings/GeneralSettings.h"
#include "views/settings/ImageGenSettings.h"
#include "views/settings/KeyEntryRow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

class ImageGenSettingsTest : public testsupport::TempEnvTest {
protected:
    // The pane is built and shown before the test body runs, so it starts from the defaults and
    // sees every later write as a change.
    void SetUp() override
    {
        pane = std::make_unique<ImageGenSettings>();
        pane->resize(860, 560);
        pane->show();
    }
    // A widget inside a hidden section counts as hidden too. A missing name fails the test and
    // then returns false instead of crashing.
    bool shown(const QString &name) const
    {
        QWidget *widget = pane->findChild<QWidget *>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget && widget->isVisible();
    }
    QComboBox *picker(const QString &name) const { return pane->findChild<QComboBox *>(name); }
    std::unique_ptr<ImageGenSettings> pane;
};

// Which option sections and pickers show for each stored engine and endpoint.
TEST_F(ImageGenSettingsTest, VisibilityFollowsTheStoredEngineAndEndpoint)
{
    // An unknown name that starts like a DALL·E engine, dall-e-x, still opens that section and
    // gets the square sizes, while "Flux" with a capital opens none. The endpoint matters only for
    // stability, where sd3 adds the model picker.
    const struct {
        QString engine;
        QString endpoint;
        bool dalle, wideSizes, squareSizes, quality, flux, stability, sdModel;
    } cases[] = {
        {u"dall-e-3"_s, u"core"_s, true, true, false, true, false, false, false},
        {u"dall-e-2"_s, u"core"_s, true, false, true, false, false, false, false},
        {u"dall-e-x"_s, u"core"_s, true, false, true, false, false, false, false},
        {u"flux"_s, u"core"_s, false, false, false, false, true, false, false},
        {u"stability"_s, u"core"_s, false, false, false, false, false, true, false},
        {u"stability"_s, u"ultra"_s, false, false, false, false, false, true, false},
        {u"stability"_s, u"sd3"_s, false, false, false, false, false, true, true},
        {u"Flux"_s, u"sd3"_s, false, false, false, false, false, false, false},
        {u"midjourney"_s, u"core"_s, false, false, false, false, false, false, false},
    };
    for (const auto &c : cases) {
        // The checks follow both writes without a wait, so the pane has to update within
        // setValue().
        UserDefaults::standard().setValue(SettingsKeys::imageGenProvider, c.engine);
        UserDefaults::standard().setValue(SettingsKeys::stabilityEndpoint, c.endpoint);
        const std::string what = (c.engine + u" / "_s + c.endpoint).toStdString();
        EXPECT_EQ(shown(u"dalleOptions"_s), c.dalle) << what;
        // When the section is hidden, && skips the lookup and gives false, so such a row has to
        // hold false for its pickers. For flux, false is compared with wideSizes, which is false.
        EXPECT_EQ(c.dalle && shown(u"imageGenSizeDalle3"_s), c.wideSizes) << what;
        EXPECT_EQ(c.dalle && shown(u"imageGenSizeDalle2"_s), c.squareSizes) << what;
        EXPECT_EQ(c.dalle && shown(u"imageGenQuality"_s), c.quality) << what;
        EXPECT_EQ(shown(u"fluxOptions"_s), c.flux) << what;
        EXPECT_EQ(shown(u"stabilityOptions"_s), c.stability) << what;
        EXPECT_EQ(c.stability && shown(u"stabilityModel"_s), c.sdModel) << what;
    }
}

TEST_F(ImageGenSettingsTest, HiddenPickersKeepTheirValuesAndUnknownValuesStayUnselected)
{
    UserDefaults &defaults = UserDefaults::standard();
    // Entry 1 of the wide sizes is 1792x1024. It is chosen while the default engine, DALL·E 3, is
    // active.
    Q_EMIT picker(u"imageGenSizeDalle3"_s)->activated(1);
    Q_EMIT picker(u"imageGenQuality"_s)->activated(1);
    EXPECT_EQ(defaults.value(u"imageGenSize"_s), QJsonValue(u"1792x1024"_s));

    Q_EMIT picker(u"imageGenProvider"_s)->activated(1);
    EXPECT_EQ(defaults.value(u"imageGenProvider"_s), QJsonValue(u"dall-e-2"_s));
    // Both size pickers read the one key imageGenSize. The square one has no entry for 1792x1024,
    // so it selects nothing and leaves the stored size for a return to DALL·E 3.
    EXPECT_EQ(picker(u"imageGenSizeDalle2"_s)->currentIndex(), -1)
        << "a wide size is no DALL·E 2 size";
    EXPECT_EQ(defaults.value(u"imageGenSize"_s), QJsonValue(u"1792x1024"_s));
    EXPECT_EQ(defaults.value(u"imageGenQuality"_s), QJsonValue(u"hd"_s));

    Q_EMIT picker(u"imageGenProvider"_s)->activated(3);
    // The endpoint moves to entry 2, a model is picked, and the endpoint goes back to entry 0. The
    // model chosen in between has to stay stored.
    Q_EMIT picker(u"stabilityEndpoint"_s)->activated(2);
    Q_EMIT picker(u"stabilityModel"_s)->activated(3);
    Q_EMIT picker(u"stabilityEndpoint"_s)->activated(0);
    EXPECT_EQ(defaults.value(u"stabilityModel"_s), QJsonValue(u"sd3.5-flash"_s));

    defaults.setValue(SettingsKeys::imageGenProvider, u"midjourney"_s);
    EXPECT_EQ(picker(u"imageGenProvider"_s)->currentIndex(), -1);

    // The pane stays open during the reset, so these pickers have to leave "hd" and the unknown
    // engine by themselves. Labels are not the stored text: sizes are stored with a plain x and
    // shown with a multiplication sign.
    GeneralSettings::restoreDefaults();
    EXPECT_EQ(picker(u"imageGenProvider"_s)->currentText(), u"DALL\u00B7E 3 (OpenAI)"_s);
    EXPECT_EQ(picker(u"imageGenSizeDalle3"_s)->currentText(), u"1024\u00D71024"_s);
    EXPECT_EQ(picker(u"imageGenQuality"_s)->currentText(), u"Standard"_s);
    EXPECT_EQ(picker(u"fluxModel"_s)->currentText(), u"FLUX.2 [pro] \u2014 recommended"_s);
    EXPECT_EQ(picker(u"stabilityEndpoint"_s)->currentText(), u"Core (3 credits)"_s);
    EXPECT_EQ(picker(u"stabilityModel"_s)->currentText(), u"SD3.5 Large"_s);
}

TEST_F(ImageGenSettingsTest, KeyRowsStoreTrimmedKeysInTheChosenStoreAndCannotRemoveThem)
{
    KeyEntryRow *flux = pane->fluxKeyRow();
    // isVisibleTo() asks whether the button would show if its row did. The row's section is hidden
    // under the default engine, so isVisible() would be false whatever the button's own state.
    EXPECT_FALSE(flux->removeButton()->isVisibleTo(flux));
    flux->field()->setText(u"   "_s);
    EXPECT_FALSE(flux->saveButton()->isEnabled());
    flux->field()->setText(u" bfl_abc "_s);
    flux->saveButton()->click();
    // Saving goes on after click() returns. The key and the emptied field are read only once
    // isSaving() is false, or the test could look too early.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !flux->isSaving(); }));
    const QString id = QString::fromUtf16(KeyStore::imageGenBflKeyID);
    EXPECT_EQ(KeyStore::key(id), u"bfl_abc"_s);
    EXPECT_TRUE(flux->field()->text().isEmpty());
    // The status colour is opaque once a key is stored and partly transparent without one, as for
    // the Stability row, which got no key here.
    EXPECT_EQ(flux->statusColor().alphaF(), 1.0);
    EXPECT_LT(pane->stabilityKeyRow()->statusColor().alphaF(), 1.0);

    flux->field()->setText(u"bfl_new"_s);
    flux->saveButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !flux->isSaving(); }));
    // Saving again replaces the key under the same id; no removal is needed first.
    EXPECT_EQ(KeyStore::key(id), u"bfl_new"_s);

    GeneralSettings::restoreDefaults();
    EXPECT_EQ(KeyStore::key(id), u"bfl_new"_s);
}

} // namespace
