/*
 * Checks how model folders on disk become the model list of the local provider, how the port
 * setting shapes its endpoint, and what the download catalogue holds. The disk tests build folders
 * under a temporary home in the layout of the Hugging Face hub cache, then ask installedRepoIDs
 * and providerSpec, which draw on one cached scan. That cache and the clock that ages it are
 * static state of MLXLocal, so the fixture resets them around each test. A test that changes
 * folders in between must clear the cache or move the clock before it can see the change.
 */
#include "TestSupport.h"

#include "ManualClock.h"

#include "core/SettingsKeys.h"
#include "models/AIProviderCatalog.h"
#include "models/MLXLocal.h"

#include <QDir>
#include <QFile>

namespace {

using testsupport::ManualClock;

// A private home with its own model cache, and a clock the scan cache reads.
class MLXLocalTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override
    {
        // A scan left by an earlier test would describe another home folder, so it is dropped
        // before this test asks for anything.
        MLXLocal::clearScanCache();
        MLXLocal::setClock(&clock);
    }
    void TearDown() override
    {
        // The clock is a member of the fixture and dies with it. The static pointer to it has to
        // be taken back first, or a later scan would read a destroyed object.
        MLXLocal::setClock(nullptr);
        MLXLocal::clearScanCache();
    }

    // models--<folder>/snapshots/<revision>/<files>
    void addModel(
        const QString &folder, const QStringList &files, const QString &revision = u"abc123"_s)
    {
        // For the folder mlx-community--Qwen3-8B-4bit and the default revision, the path under the
        // hub folder is models--mlx-community--Qwen3-8B-4bit/snapshots/abc123.
        const QString dir
            = MLXLocal::hubDir() + u"/models--"_s + folder + u"/snapshots/"_s + revision;
        // In a helper, ASSERT leaves only the helper. The calling test is marked as failed but
        // runs on.
        ASSERT_TRUE(QDir().mkpath(dir));
        for (const QString &name : files) {
            // Opening for writing creates the file, and the destructor closes it with nothing
            // written. The snapshots in these tests thus consist of names alone, and the scan has
            // to judge them without looking at size or content.
            QFile f(dir + u'/' + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    // The config and one safetensors file are what make a snapshot complete. The tokenizer is an
    // extra that must do no harm, as the cases of the scan test are accepted without it.
    void addComplete(const QString &folder)
    {
        addModel(folder, {u"config.json"_s, u"model.safetensors"_s, u"tokenizer.json"_s});
    }

    // Moved by hand with advance, so the cache's age can be tested without waiting.
    ManualClock clock;
};

TEST_F(MLXLocalTest, HubDirIsTheSharedCacheInTheHomeFolder)
{
    EXPECT_EQ(MLXLocal::hubDir(), tempEnv.home() + u"/.cache/huggingface/hub"_s);
    EXPECT_TRUE(MLXLocal::installedRepoIDs().isEmpty()); // the folder does not exist
}

TEST_F(MLXLocalTest, ScanKeepsCompleteMLXSnapshotsOnly)
{
    struct Case {
        const char *name;
        QString folder;
        QStringList files;
        std::optional<QString> repo; // expected id, none when ignored
        // Left empty in cases that expect no repo, where it is not compared.
        QString displayName;
    };
    // A folder is expected in the list when it has an owner and a name, a config.json and a
    // safetensors file under whatever name, and either belongs to mlx-community or carries MLX in
    // its name. The first double hyphen after the models prefix splits owner from name; a later
    // one stays, so odd--name is shown as "odd  name" with two spaces. A catalogue model takes its
    // title from the catalogue. Others have hyphens turned into spaces, and the owner is shown
    // only when it is not mlx-community.
    const Case cases[] = {
        {"CatalogueModelComplete", u"mlx-community--Qwen3-8B-4bit"_s,
            {u"config.json"_s, u"model.safetensors"_s}, u"mlx-community/Qwen3-8B-4bit"_s,
            u"Qwen3 8B"_s},
        {"ConfigOnlyIsADownloadInProgress", u"mlx-community--Qwen3-14B-4bit"_s, {u"config.json"_s},
            std::nullopt, {}},
        {"WeightsWithoutConfig", u"mlx-community--phi-4-4bit"_s, {u"model.safetensors"_s},
            std::nullopt, {}},
        {"UnknownOwnerWithMlxInTheName", u"someone--my-MLX-model"_s,
            {u"config.json"_s, u"model-00001-of-00002.safetensors"_s}, u"someone/my-MLX-model"_s,
            u"someone/my MLX model"_s},
        {"CommunityModelOutsideTheCatalogue", u"mlx-community--Tiny-Test-8bit"_s,
            {u"config.json"_s, u"weights.safetensors"_s}, u"mlx-community/Tiny-Test-8bit"_s,
            u"Tiny Test 8bit"_s},
        {"NotMLX", u"someone--llama-7b"_s, {u"config.json"_s, u"model.safetensors"_s}, std::nullopt,
            {}},
        {"NoOwnerSeparator", u"gpt2"_s, {u"config.json"_s, u"model.safetensors"_s}, std::nullopt,
            {}},
        {"NameWithDoubleHyphen", u"mlx-community--odd--name"_s,
            {u"config.json"_s, u"x.safetensors"_s}, u"mlx-community/odd--name"_s, u"odd  name"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty hub, or the folders of the cases before it would be
        // listed as well.
        QDir(MLXLocal::hubDir()).removeRecursively();
        // The clock stands still in this loop, so without this call the result of the first case
        // would be returned for all the others.
        MLXLocal::clearScanCache();
        addModel(c.folder, c.files);
        const QStringList installed = MLXLocal::installedRepoIDs();
        const AIProviderSpec spec = MLXLocal::providerSpec();
        if (!c.repo) {
            EXPECT_TRUE(installed.isEmpty()) << installed.join(u',').toStdString();
            // With nothing installed the provider entry is still built, only with an empty model
            // list.
            EXPECT_TRUE(spec.models.isEmpty());
            continue;
        }
        EXPECT_EQ(installed, QStringList {*c.repo});
        // The size is asserted because the next line indexes the list.
        ASSERT_EQ(spec.models.size(), 1);
        EXPECT_EQ(spec.models[0], (AIModelInfo {*c.repo, c.displayName, 0, 0, false}));
    }
}

TEST_F(MLXLocalTest, AnyRevisionMayBeTheCompleteOne)
{
    // The older revision has no weights and would be ignored on its own. One complete revision is
    // enough, in whatever order the folders are visited, and the repo is still listed once.
    addModel(u"mlx-community--Qwen3-8B-4bit"_s, {u"config.json"_s}, u"old"_s);
    addModel(
        u"mlx-community--Qwen3-8B-4bit"_s, {u"config.json"_s, u"model.safetensors"_s}, u"new"_s);
    // A stray file among the revisions is skipped.
    QFile(MLXLocal::hubDir() + u"/models--mlx-community--Qwen3-8B-4bit/snapshots/README"_s)
        .open(QIODevice::WriteOnly);
    EXPECT_EQ(MLXLocal::installedRepoIDs(), QStringList {u"mlx-community/Qwen3-8B-4bit"_s});
}

TEST_F(MLXLocalTest, HuggingFaceSymlinksCount)
{
    // The hub's snapshots hold links into its blob store.
    const QString repo = MLXLocal::hubDir() + u"/models--mlx-community--Qwen3-8B-4bit"_s;
    ASSERT_TRUE(QDir().mkpath(repo + u"/blobs"_s));
    ASSERT_TRUE(QDir().mkpath(repo + u"/snapshots/rev"_s));
    QFile(repo + u"/blobs/aaa"_s).open(QIODevice::WriteOnly);
    // A relative link is resolved from the folder that holds it, here snapshots/rev, so two steps
    // up lead to the repo folder and its blobs.
    ASSERT_TRUE(QFile::link(u"../../blobs/aaa"_s, repo + u"/snapshots/rev/config.json"_s));
    // The target of this link was never created, yet the model is expected in the list: the scan
    // must count the link by its name. QFile::exists follows links and would report false here.
    ASSERT_TRUE(
        QFile::link(u"../../blobs/missing"_s, repo + u"/snapshots/rev/model.safetensors"_s));
    EXPECT_EQ(MLXLocal::installedRepoIDs(), QStringList {u"mlx-community/Qwen3-8B-4bit"_s});
}

TEST_F(MLXLocalTest, CatalogueModelsComeFirstSmallestDownloadFirst)
{
    // The folders are created in an order unlike the expected one, so the result cannot simply be
    // the order of creation.
    addComplete(u"someone--my-MLX-model"_s);
    addComplete(u"mlx-community--Qwen3-14B-4bit"_s); // 8.5 GB
    addComplete(u"mlx-community--phi-4-4bit"_s); // 8.2 GB
    addComplete(u"mlx-community--Qwen3-0.6B-4bit"_s); // 0.4 GB
    addComplete(u"aaa--mlx-first"_s);
    // The three catalogue models come first by size, 0.4, 8.2 and 8.5 GB, which puts phi-4 before
    // Qwen3-14B although the catalogue lists them the other way round. The two unknown ones follow
    // by name, aaa before someone.
    EXPECT_EQ(MLXLocal::installedRepoIDs(),
        QStringList({u"mlx-community/Qwen3-0.6B-4bit"_s, u"mlx-community/phi-4-4bit"_s,
            u"mlx-community/Qwen3-14B-4bit"_s, u"aaa/mlx-first"_s, u"someone/my-MLX-model"_s}));
    const AIProviderSpec spec = MLXLocal::providerSpec();
    ASSERT_EQ(spec.models.size(), 5);
    // Index 1 is phi-4 in the list above too, so the provider entry keeps the order of
    // installedRepoIDs.
    EXPECT_EQ(spec.models[1].displayName, u"Phi-4 14B"_s);
}

TEST_F(MLXLocalTest, ScanIsReusedForFifteenSeconds)
{
    addComplete(u"mlx-community--Qwen3-8B-4bit"_s);
    EXPECT_EQ(MLXLocal::installedRepoIDs().size(), 1);

    addComplete(u"mlx-community--phi-4-4bit"_s); // downloaded just after the scan
    // At 14.9 seconds the first scan is still valid, so the second model stays unseen, also
    // through the catalogue lookup below.
    clock.advance(14.9);
    EXPECT_EQ(MLXLocal::installedRepoIDs().size(), 1);
    EXPECT_EQ(AIProviderCatalog::provider(u"mlx").models.size(), 1);
    // This brings the age to 15 seconds exactly, which shows that a scan expires on reaching that
    // age and not only after passing it.
    clock.advance(0.1);
    EXPECT_EQ(MLXLocal::installedRepoIDs().size(), 2);

    // An empty result is cached too; the engine's reset forces a rescan.
    QDir(MLXLocal::hubDir()).removeRecursively();
    // Twenty seconds is beyond the lifetime of the last scan, so the removal of the folder is
    // noticed.
    clock.advance(20);
    EXPECT_TRUE(MLXLocal::installedRepoIDs().isEmpty());
    addComplete(u"mlx-community--phi-4-4bit"_s);
    EXPECT_TRUE(MLXLocal::installedRepoIDs().isEmpty());
    MLXLocal::clearScanCache();
    EXPECT_EQ(MLXLocal::installedRepoIDs(), QStringList {u"mlx-community/phi-4-4bit"_s});
}

TEST_F(MLXLocalTest, EndpointFollowsThePortSetting)
{
    struct Case {
        const char *name;
        // None means that the setting is absent, which differs from a stored zero even though both
        // lead to the same endpoint.
        std::optional<QJsonValue> stored;
        const char16_t *endpoint;
    };
    // Only a positive number that fits is used as the port, and a fraction is cut off, so 8080.9
    // gives 8080. Zero, a negative number and a text fall back to 10240, even the text "8080". The
    // value 1e30 has to be caught before it is converted, because turning a double that is out of
    // range into an integer is undefined in C++.
    const Case cases[] = {
        {"Unset", std::nullopt, u"http://127.0.0.1:10240/v1/chat/completions"},
        {"Zero", QJsonValue(0), u"http://127.0.0.1:10240/v1/chat/completions"},
        {"Negative", QJsonValue(-5), u"http://127.0.0.1:10240/v1/chat/completions"},
        {"Set", QJsonValue(8080), u"http://127.0.0.1:8080/v1/chat/completions"},
        {"Fraction", QJsonValue(8080.9), u"http://127.0.0.1:8080/v1/chat/completions"},
        {"Text", QJsonValue(u"8080"_s), u"http://127.0.0.1:10240/v1/chat/completions"},
        {"Huge", QJsonValue(1e30), u"http://127.0.0.1:10240/v1/chat/completions"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case either stores its value or removes the key, so nothing carries over from the
        // case before it.
        if (c.stored)
            UserDefaults::standard().setValue(SettingsKeys::mlxServerPort, *c.stored);
        else
            UserDefaults::standard().remove(SettingsKeys::mlxServerPort.name);
        // The scan cache is not cleared and the clock does not move between the cases, so the
        // endpoint must be worked out anew on each call and not kept with the scan.
        EXPECT_EQ(MLXLocal::providerSpec().endpoint, QString::fromUtf16(c.endpoint));
    }
}

TEST_F(MLXLocalTest, ProviderEntryFields)
{
    const AIProviderSpec spec = MLXLocal::providerSpec();
    EXPECT_EQ(spec.id, u"mlx"_s);
    EXPECT_EQ(spec.name, u"MLX Local"_s);
    EXPECT_EQ(spec.wire, AIWireProtocol::openAICompatible);
    // Qt treats a null and an empty QString as equal, so this accepts either. A provider that
    // needs no key has no key page and no prefix to show.
    EXPECT_EQ(spec.keyConsoleURL, QString());
    EXPECT_EQ(spec.keyPrefixHint, QString());
    EXPECT_EQ(spec.symbol, u"flame.fill"_s);
    EXPECT_EQ(spec.brandHex, u"#FF5F1F"_s);
    EXPECT_FALSE(spec.requiresKey);
    EXPECT_TRUE(spec.isLocal);
}

// The download catalogue as the product defines it, transcribed row by row.
TEST(MLXLocal, CuratedCatalogueMatchesTheTable)
{
    struct Row {
        // The repo is given without its owner; the loop below puts mlx-community/ in front.
        const char16_t *repo, *name, *params;
        double gb;
        qint64 ram;
        const char16_t *badge, *blurb;
    };
    // The order of the rows is part of the check, since they are compared by index. It is not
    // strictly by size: the 1.8 GB model stands before the 1.7 GB one, so listing installed models
    // smallest first takes a sort of its own.
    const Row rows[] = {
        {u"Qwen3-0.6B-4bit", u"Qwen3 0.6B", u"0.6B · 4-bit", 0.4, 8, u"⚡",
            u"Featherweight — instant answers, runs on anything."},
        {u"Llama-3.2-3B-Instruct-4bit", u"Llama 3.2 3B", u"3B · 4-bit", 1.8, 8, u"⚡",
            u"Meta's small assistant — great speed/quality balance."},
        {u"SmolLM3-3B-4bit", u"SmolLM3 3B", u"3B · 4-bit", 1.7, 8, u"⚡",
            u"Hugging Face's smol wonder, multilingual with reasoning mode."},
        {u"Qwen3-4B-Instruct-2507-4bit", u"Qwen3 4B Instruct 2507", u"4B · 4-bit", 2.3, 8, u"⚡",
            u"Shockingly capable for its size — the 2507 refresh."},
        {u"Meta-Llama-3.1-8B-Instruct-4bit", u"Llama 3.1 8B", u"8B · 4-bit", 4.5, 12, u"",
            u"The classic all-rounder of local AI."},
        {u"Qwen3-8B-4bit", u"Qwen3 8B", u"8B · 4-bit", 4.7, 12, u"",
            u"Strong generalist with hybrid thinking mode."},
        {u"DeepSeek-R1-0528-Qwen3-8B-4bit", u"DeepSeek R1 Qwen3 8B", u"8B · 4-bit", 4.7, 12,
            u"🧠", u"R1-0528 reasoning distilled into a fast 8B."},
        {u"gemma-3-12b-it-4bit", u"Gemma 3 12B", u"12B · 4-bit", 7.5, 16, u"",
            u"Google's open model — excellent writing, 128K context."},
        {u"Qwen3-14B-4bit", u"Qwen3 14B", u"14B · 4-bit", 8.5, 16, u"🔥",
            u"Sweet spot for 16–24 GB computers — smart and quick."},
        {u"phi-4-4bit", u"Phi-4 14B", u"14B · 4-bit", 8.2, 16, u"",
            u"Microsoft's STEM specialist — punches far above 14B."},
        {u"DeepSeek-R1-Distill-Qwen-14B-4bit", u"DeepSeek R1 Distill 14B", u"14B · 4-bit", 8.5, 16,
            u"🧠", u"Chain-of-thought reasoning at desktop scale."},
        {u"gpt-oss-20b-MXFP4-Q8", u"GPT-OSS 20B", u"20B MoE · MXFP4", 12, 24, u"🔥",
            u"OpenAI's open-weight MoE — agentic and fast."},
        {u"Mistral-Small-3.2-24B-Instruct-2506-4bit", u"Mistral Small 3.2 24B", u"24B · 4-bit",
            13.5, 24, u"🔥", u"Frontier-class small model, great in French."},
        {u"gemma-3-27b-it-4bit", u"Gemma 3 27B", u"27B · 4-bit", 16, 32, u"",
            u"Gemma at full power — top-tier open quality."},
        {u"Qwen3-30B-A3B-Instruct-2507-4bit", u"Qwen3 30B A3B Instruct", u"30B MoE · 3B active", 17,
            32, u"🔥", u"MoE magic — 30B brains at 3B speed. Crowd favorite."},
        {u"Qwen3-Coder-30B-A3B-Instruct-4bit", u"Qwen3 Coder 30B A3B", u"30B MoE · 3B active", 17,
            32, u"💻", u"The local coding beast — same one your cluster runs."},
        {u"DeepSeek-R1-Distill-Qwen-32B-4bit", u"DeepSeek R1 Distill 32B", u"32B · 4-bit", 18.5, 40,
            u"🧠", u"Deep reasoning — o1-class thinking, fully offline."},
        {u"Qwen3-32B-4bit", u"Qwen3 32B", u"32B · 4-bit", 18.5, 40, u"",
            u"Dense flagship for 48 GB+ computers."},
        {u"Llama-3.3-70B-Instruct-4bit", u"Llama 3.3 70B", u"70B · 4-bit", 40, 64, u"👑",
            u"The legend — GPT-4-class weights on your own computer."},
        {u"Qwen3-235B-A22B-Instruct-2507-4bit", u"Qwen3 235B A22B", u"235B MoE · 22B active", 132,
            192, u"👑", u"Absolute endgame — for 256 GB workstation owners only."},
    };
    const QList<MLXModelSpec> &curated = MLXLocal::curated();
    // The loop runs over the real catalogue but indexes this table. With unequal lengths it could
    // read past the end of rows, so the test stops here.
    ASSERT_EQ(curated.size(), std::size(rows));
    for (qsizetype i = 0; i < curated.size(); ++i) {
        const Row &r = rows[i];
        const MLXModelSpec expected {u"mlx-community/"_s + QString::fromUtf16(r.repo),
            QString::fromUtf16(r.name), QString::fromUtf16(r.params), r.gb, r.ram,
            QString::fromUtf16(r.badge), QString::fromUtf16(r.blurb)};
        EXPECT_EQ(curated[i], expected) << i;
        // Looking up each id must give back its own row. If two entries shared an id but differed
        // otherwise, one of them would fail here.
        EXPECT_EQ(MLXLocal::curatedSpec(expected.repo), expected);
    }
    // The lookup is exact: lower case does not match, and neither does the name without its owner.
    EXPECT_EQ(MLXLocal::curatedSpec(u"mlx-community/qwen3-8b-4bit"), std::nullopt);
    EXPECT_EQ(MLXLocal::curatedSpec(u"Qwen3-8B-4bit"), std::nullopt);
}

} // namespace
