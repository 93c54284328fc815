/*
 * Checks the provider catalogue against tables written out by hand, so that a change to an
 * endpoint, price, model or order must be made in both places. The table rows are plain literals
 * which one helper turns into Qt strings, and the first test walks providers and their models by
 * position. The later tests cover what the tables cannot show: rerouting to another API base, the
 * different results of provider and model lookups that miss, the temperature rule, and what
 * equality means for each type. The lookup tests also touch the local provider, whose scan cache
 * is cleared around them.
 */
#include "TestSupport.h"

#include "core/HostTable.h"
#include "models/AIProviderCatalog.h"
#include "models/MLXLocal.h"

#include <QSet>
#include <QUrl>

namespace {

using testsupport::TempEnvTest;

// The catalogue as the product defines it, transcribed row by row.
struct ProviderRow {
    // Raw literals keep the table free of QString construction, but comparing two of these
    // pointers would compare addresses, so every use goes through str() first.
    const char16_t *id, *name, *path;
    AIWireProtocol wire;
    const char16_t *keyPath; // "" for the console host's root
    // Counts the characters before the closing ellipsis, so the full hint is one longer: 7 here
    // means a hint of 8 characters.
    qsizetype hintPrefixLength; // 0: no hint
    const char16_t *symbol, *brand;
};

// Shortens the rows below; all but the first speak this protocol.
constexpr AIWireProtocol kChat = AIWireProtocol::openAICompatible;

// Order matters, because the catalogue is compared with this table by index. The values in a row
// follow the field order of ProviderRow, and neighbouring fields of the same type can be swapped
// without a compile error.
const ProviderRow kProviders[] = {
    {u"anthropic", u"Anthropic", u"/v1/messages", AIWireProtocol::anthropic, u"/settings/keys", 7,
        u"sparkles", u"#D97757"},
    {u"openai", u"OpenAI", u"/v1/chat/completions", kChat, u"/api-keys", 3,
        u"circle.hexagongrid.fill", u"#10A37F"},
    {u"google", u"Google Gemini", u"/v1beta/openai/chat/completions", kChat, u"/apikey", 3,
        u"diamond.fill", u"#4285F4"},
    {u"xai", u"xAI Grok", u"/v1/chat/completions", kChat, u"", 4, u"bolt.fill", u"#8E8E93"},
    {u"deepseek", u"DeepSeek", u"/chat/completions", kChat, u"/api_keys", 3, u"water.waves",
        u"#4D6BFE"},
    {u"mistral", u"Mistral", u"/v1/chat/completions", kChat, u"/api-keys", 0, u"wind", u"#FF7000"},
    {u"kimi", u"Kimi (Moonshot)", u"/v1/chat/completions", kChat, u"", 3, u"moon.stars.fill",
        u"#7C5CFF"},
    {u"qwen", u"Qwen (DashScope)", u"/compatible-mode/v1/chat/completions", kChat, u"", 3,
        u"infinity", u"#615CED"},
    {u"perplexity", u"Perplexity", u"/chat/completions", kChat, u"/settings/api", 5,
        u"magnifyingglass.circle.fill", u"#20808D"},
    {u"cerebras", u"Cerebras", u"/v1/chat/completions", kChat, u"", 4, u"cpu.fill", u"#F05A28"},
    {u"deepinfra", u"DeepInfra", u"/v1/openai/chat/completions", kChat, u"/dash/api_keys", 0,
        u"server.rack", u"#2D9CDB"},
};

// One model under one provider. The provider text must equal an id in kProviders, since that is
// how the rows are picked out; the other fields are compared with an AIModelInfo in the same
// order.
struct ModelRow {
    const char16_t *provider, *id, *name;
    double in, out;
    bool responsesOnly;
};

// Within one provider the rows stand in menu order, and the test holds the catalogue to it.
// Display names are not unique: Kimi K2.7 Code appears under both kimi and deepinfra with
// different ids, so a row is identified by provider and id.
const ModelRow kModels[] = {
    {u"anthropic", u"claude-opus-4-8", u"Claude Opus 4.8", 5, 25, false},
    {u"anthropic", u"claude-sonnet-5", u"Claude Sonnet 5", 3, 15, false},
    {u"anthropic", u"claude-fable-5", u"Claude Fable 5", 10, 50, false},
    {u"anthropic", u"claude-haiku-4-5", u"Claude Haiku 4.5", 1, 5, false},
    {u"anthropic", u"claude-opus-4-7", u"Claude Opus 4.7", 5, 25, false},
    {u"anthropic", u"claude-opus-4-6", u"Claude Opus 4.6", 5, 25, false},
    {u"anthropic", u"claude-sonnet-4-6", u"Claude Sonnet 4.6", 3, 15, false},
    {u"anthropic", u"claude-sonnet-4-5", u"Claude Sonnet 4.5", 3, 15, false},
    {u"anthropic", u"claude-opus-4-5", u"Claude Opus 4.5", 5, 25, false},
    {u"openai", u"gpt-5.6-sol", u"GPT-5.6 Sol", 5, 30, true},
    {u"openai", u"gpt-5.6-terra", u"GPT-5.6 Terra", 2.5, 15, true},
    {u"openai", u"gpt-5.6-luna", u"GPT-5.6 Luna", 1, 6, true},
    {u"openai", u"gpt-5.5", u"GPT-5.5", 0, 0, false},
    {u"openai", u"gpt-5.5-pro", u"GPT-5.5 Pro", 0, 0, true},
    {u"openai", u"gpt-5.4", u"GPT-5.4", 0, 0, false},
    {u"openai", u"gpt-5.4-mini", u"GPT-5.4 Mini", 0, 0, false},
    {u"openai", u"gpt-5.4-nano", u"GPT-5.4 Nano", 0, 0, false},
    {u"openai", u"gpt-5.2", u"GPT-5.2", 0, 0, false},
    {u"openai", u"gpt-5.1", u"GPT-5.1", 0, 0, false},
    {u"openai", u"gpt-5", u"GPT-5", 1.25, 10, false},
    {u"openai", u"gpt-5-mini", u"GPT-5 Mini", 0.25, 2, false},
    {u"openai", u"gpt-4.1", u"GPT-4.1", 2, 8, false},
    {u"openai", u"gpt-4o", u"GPT-4o", 2.5, 10, false},
    {u"google", u"gemini-3.5-flash", u"Gemini 3.5 Flash", 0, 0, false},
    {u"google", u"gemini-3.1-pro-preview", u"Gemini 3.1 Pro", 0, 0, false},
    {u"google", u"gemini-3.1-flash-lite", u"Gemini 3.1 Flash Lite", 0, 0, false},
    {u"google", u"gemini-3-flash-preview", u"Gemini 3 Flash", 0, 0, false},
    {u"google", u"gemini-omni-flash", u"Gemini Omni Flash", 0, 0, false},
    {u"google", u"gemini-2.5-pro", u"Gemini 2.5 Pro", 1.25, 10, false},
    {u"google", u"gemini-2.5-flash", u"Gemini 2.5 Flash", 0.3, 2.5, false},
    {u"google", u"gemini-2.5-flash-lite", u"Gemini 2.5 Flash Lite", 0.1, 0.4, false},
    {u"google", u"gemma-4-31b-it", u"Gemma 4 31B", 0, 0, false},
    {u"xai", u"grok-4.5", u"Grok 4.5", 0, 0, false},
    {u"xai", u"grok-4.3", u"Grok 4.3", 0, 0, false},
    {u"xai", u"grok-4.20-0309-reasoning", u"Grok 4.20 Reasoning", 0, 0, false},
    {u"xai", u"grok-4.20-0309-non-reasoning", u"Grok 4.20 Fast", 0, 0, false},
    {u"xai", u"grok-build-0.1", u"Grok Build (code)", 0, 0, false},
    {u"deepseek", u"deepseek-v4-flash", u"DeepSeek V4 Flash", 0, 0, false},
    {u"deepseek", u"deepseek-v4-pro", u"DeepSeek V4 Pro", 0, 0, false},
    {u"mistral", u"mistral-medium-latest", u"Mistral Medium 3.5", 0, 0, false},
    {u"mistral", u"mistral-large-latest", u"Mistral Large 3", 0, 0, false},
    {u"mistral", u"mistral-small-latest", u"Mistral Small 4", 0, 0, false},
    {u"mistral", u"magistral-medium-latest", u"Magistral Medium 1.2", 0, 0, false},
    {u"mistral", u"codestral-latest", u"Codestral", 0, 0, false},
    {u"mistral", u"devstral-medium-latest", u"Devstral 2 Medium", 0, 0, false},
    {u"mistral", u"ministral-14b-2512", u"Ministral 3 14B", 0, 0, false},
    {u"mistral", u"ministral-8b-2512", u"Ministral 3 8B", 0, 0, false},
    {u"kimi", u"kimi-k2.7-code", u"Kimi K2.7 Code", 0, 0, false},
    {u"kimi", u"kimi-k2.7-code-highspeed", u"Kimi K2.7 Highspeed", 0, 0, false},
    {u"kimi", u"kimi-k2.6", u"Kimi K2.6", 0, 0, false},
    {u"kimi", u"kimi-k2.5", u"Kimi K2.5", 0, 0, false},
    {u"kimi", u"moonshot-v1-auto", u"Moonshot V1 Auto", 0, 0, false},
    {u"kimi", u"moonshot-v1-128k", u"Moonshot V1 128K", 0, 0, false},
    {u"qwen", u"qwen3.7-max", u"Qwen 3.7 Max", 0, 0, false},
    {u"qwen", u"qwen3.7-plus", u"Qwen 3.7 Plus", 0, 0, false},
    {u"qwen", u"qwen3.6-flash", u"Qwen 3.6 Flash", 0, 0, false},
    {u"qwen", u"qwen-max", u"Qwen Max (alias)", 0, 0, false},
    {u"qwen", u"qwen-plus", u"Qwen Plus (alias)", 0, 0, false},
    {u"qwen", u"qwen-flash", u"Qwen Flash (alias)", 0, 0, false},
    {u"qwen", u"qwen3-coder-plus", u"Qwen3 Coder Plus", 0, 0, false},
    {u"perplexity", u"sonar-pro", u"Sonar Pro", 0, 0, false},
    {u"perplexity", u"sonar", u"Sonar", 0, 0, false},
    {u"perplexity", u"sonar-reasoning-pro", u"Sonar Reasoning Pro", 0, 0, false},
    {u"cerebras", u"gpt-oss-120b", u"GPT-OSS 120B", 0, 0, false},
    {u"cerebras", u"zai-glm-4.7", u"GLM-4.7", 0, 0, false},
    {u"cerebras", u"gemma-4-31b", u"Gemma 4 31B", 0, 0, false},
    {u"deepinfra", u"zai-org/GLM-5.2", u"GLM 5.2", 0, 0, false},
    {u"deepinfra", u"zai-org/GLM-5.1", u"GLM 5.1", 0, 0, false},
    {u"deepinfra", u"moonshotai/Kimi-K2.7-Code", u"Kimi K2.7 Code", 0, 0, false},
    {u"deepinfra", u"moonshotai/Kimi-K2.6", u"Kimi K2.6", 0, 0, false},
    {u"deepinfra", u"moonshotai/Kimi-K2.5", u"Kimi K2.5", 0.45, 2.25, false},
    {u"deepinfra", u"deepseek-ai/DeepSeek-V4-Pro", u"DeepSeek V4 Pro", 0, 0, false},
    {u"deepinfra", u"deepseek-ai/DeepSeek-V4-Flash", u"DeepSeek V4 Flash", 0, 0, false},
    {u"deepinfra", u"openai/gpt-oss-120b", u"GPT-OSS 120B", 0, 0, false},
    {u"deepinfra", u"MiniMaxAI/MiniMax-M3", u"MiniMax M3", 0, 0, false},
    {u"deepinfra", u"meta-llama/Llama-3.3-70B-Instruct-Turbo", u"Llama 3.3 70B Turbo", 0, 0, false},
};

// Reads up to the terminating zero, so the argument must be a terminated literal. An empty literal
// gives an empty string, which Qt treats as equal to a default QString.
QString str(const char16_t *s)
{
    return QString::fromUtf16(s);
}

TEST(AIProviderCatalog, CloudProvidersMatchTheTable)
{
    const QList<AIProviderSpec> &cloud = AIProviderCatalog::cloud();
    // An assertion that ends the test, because the loop indexes kProviders with the catalogue's
    // positions and a longer catalogue would read past the table.
    ASSERT_EQ(cloud.size(), std::size(kProviders));
    for (qsizetype i = 0; i < cloud.size(); ++i) {
        const ProviderRow &row = kProviders[i];
        const AIProviderSpec &p = cloud[i];
        // Names the provider in every failure of this pass, as the expectations below are the same
        // for all of them.
        SCOPED_TRACE(p.id.toStdString());
        EXPECT_EQ(p.id, str(row.id));
        EXPECT_EQ(p.name, str(row.name));
        EXPECT_EQ(p.wire, row.wire);
        EXPECT_EQ(p.symbol, str(row.symbol));
        EXPECT_EQ(p.brandHex, str(row.brand));
        EXPECT_TRUE(p.requiresKey);
        EXPECT_FALSE(p.isLocal);

        // The address is taken apart so that the table need only hold the path; scheme and host
        // are checked separately.
        const QUrl endpoint(p.endpoint);
        EXPECT_EQ(endpoint.scheme(), u"https"_s);
        EXPECT_EQ(endpoint.path(), str(row.path));
        EXPECT_TRUE(endpoint.query().isEmpty());
        // Built from the host table, so TAVRINE_API_BASE redirects it.
        EXPECT_EQ(endpoint.host(), HostTable::base(p.id).host());

        const QUrl keyPage(p.keyConsoleURL);
        EXPECT_EQ(keyPage.scheme(), u"https"_s);
        EXPECT_FALSE(keyPage.host().isEmpty());
        // An empty keyPath demands an address with no path at all: a trailing slash would parse as
        // the path "/" and fail.
        EXPECT_EQ(keyPage.path(), str(row.keyPath));

        if (row.hintPrefixLength == 0) {
            EXPECT_EQ(p.keyPrefixHint, QString());
        } else {
            // The extra one is the ellipsis. For openai the prefix length is 3, so the hint has 4
            // characters, with the ellipsis at index 3 and the last prefix character at index 2.
            EXPECT_EQ(p.keyPrefixHint.size(), row.hintPrefixLength + 1);
            EXPECT_TRUE(p.keyPrefixHint.endsWith(u'\u2026'));
            const QChar last = p.keyPrefixHint.at(row.hintPrefixLength - 1);
            // A prefix is expected to end at its separator, which is a dot for google and a hyphen
            // for the other providers that have a hint.
            EXPECT_EQ(last, p.id == u"google"_s ? u'.' : u'-');
        }

        // Models, in menu order.
        QList<const ModelRow *> expected;
        // A scan of the whole table keeps the rows in their written order, which the comparison by
        // position below relies on. The pointers stay valid because kModels is static.
        for (const ModelRow &m : kModels)
            if (str(m.provider) == p.id)
                expected.append(&m);
        // Ends the test on a mismatch, since the loop below indexes the catalogue's models by the
        // expected count.
        ASSERT_EQ(p.models.size(), expected.size());
        for (qsizetype j = 0; j < expected.size(); ++j) {
            const ModelRow &m = *expected[j];
            // The extra parentheses around the braced value are needed: the preprocessor would
            // otherwise split it at its commas into several macro arguments.
            EXPECT_EQ(
                p.models[j], (AIModelInfo {str(m.id), str(m.name), m.in, m.out, m.responsesOnly}));
        }
    }
    // Pins the length of the table itself, so adding or dropping a model means changing this
    // number too.
    EXPECT_EQ(std::size(kModels), 76u);
}

TEST(AIProviderCatalog, EndpointsFollowTheApiBase)
{
    // Set before any call to route, and held for the whole loop by the scope of this object.
    testsupport::ScopedEnv env("TAVRINE_API_BASE", "http://127.0.0.1:8089");
    for (const AIProviderSpec &p : AIProviderCatalog::cloud()) {
        // The catalogue keeps the real address; routing happens per request.
        EXPECT_TRUE(p.endpoint.startsWith(u"https://"_s));
        const QUrl routed = HostTable::route(QUrl(p.endpoint));
        EXPECT_EQ(routed.toString(), u"http://127.0.0.1:8089"_s + QUrl(p.endpoint).path())
            << p.id.toStdString();
    }
}

// Clears the scan cache on both sides of each test. The cache is reached through static calls and
// so is not tied to a fixture object: clearing before keeps out what an earlier test scanned, and
// clearing after keeps this test's result from the next.
class ProviderLookups : public TempEnvTest {
protected:
    void SetUp() override { MLXLocal::clearScanCache(); }
    void TearDown() override { MLXLocal::clearScanCache(); }
};

TEST_F(ProviderLookups, ProviderFallsBackToTheFirstEntry)
{
    // Ids match exactly: a different case or a trailing space counts as unknown and gives the
    // first provider, not the nearest match.
    for (const char16_t *id : {u"", u"OpenAI", u"nonexistent", u"mlx "})
        EXPECT_EQ(AIProviderCatalog::provider(QStringView(id)).id, u"anthropic"_s)
            << str(id).toStdString();
    EXPECT_EQ(AIProviderCatalog::provider(u"openai").name, u"OpenAI"_s);
    EXPECT_EQ(AIProviderCatalog::provider(u"deepinfra").id, u"deepinfra"_s);

    const AIProviderSpec local = AIProviderCatalog::provider(u"mlx");
    EXPECT_EQ(local.id, u"mlx"_s);
    EXPECT_FALSE(local.requiresKey);
    EXPECT_TRUE(local.isLocal);
    // Depends on the cache having been cleared in SetUp, as models remembered from another home
    // would show up here.
    EXPECT_TRUE(local.models.isEmpty()); // nothing installed in this home

    const QList<AIProviderSpec> all = AIProviderCatalog::allProviders();
    // The 11 cloud providers plus the local one, which comes last.
    ASSERT_EQ(all.size(), 12);
    EXPECT_EQ(all.last().id, u"mlx"_s);
}

// A model is found only under its own provider and with its exact id. Callers therefore have to
// handle an empty result here, while a provider lookup hands back an entry even for an unknown id.
TEST_F(ProviderLookups, ModelLookupHasNoFallback)
{
    struct Case {
        const char16_t *model, *provider;
        // An empty optional equals only an empty result, so a miss and a model with zero prices
        // stay distinct: gpt-5.5-pro has both prices at 0 and must still be found.
        std::optional<AIModelInfo> expected;
    };
    const Case cases[] = {
        {u"gpt-4o", u"openai", AIModelInfo {u"gpt-4o"_s, u"GPT-4o"_s, 2.5, 10, false}},
        {u"gpt-5.5-pro", u"openai", AIModelInfo {u"gpt-5.5-pro"_s, u"GPT-5.5 Pro"_s, 0, 0, true}},
        {u"gemma-4-31b", u"cerebras",
            AIModelInfo {u"gemma-4-31b"_s, u"Gemma 4 31B"_s, 0, 0, false}},
        {u"gpt-4o", u"anthropic", std::nullopt},
        {u"gpt-4o", u"nonexistent", std::nullopt},
        {u"gpt-4o", u"", std::nullopt},
        {u"GPT-4o", u"openai", std::nullopt},
        {u"claude-opus-4-8", u"mlx", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(
            AIProviderCatalog::model(QStringView(c.model), QStringView(c.provider)), c.expected)
            << str(c.model).toStdString() << " under " << str(c.provider).toStdString();
}

// The provider is part of the decision, not just the model: gpt-5 is refused under openai but
// accepted under an empty provider. Ids are matched by case, as the two spellings of
// moonshot-v1-auto show, and an unknown model under deepseek is accepted.
TEST(AIProviderCatalog, TemperatureSupport)
{
    struct Case {
        const char16_t *provider, *model;
        bool supported;
    };
    const Case cases[] = {
        {u"anthropic", u"claude-opus-4-8", false},
        {u"anthropic", u"claude-haiku-4-5", true},
        {u"anthropic", u"claude-opus-4-6", true},
        {u"anthropic", u"claude-sonnet-5", false},
        {u"openai", u"gpt-5", false},
        {u"openai", u"gpt-5.6-sol", false},
        {u"openai", u"gpt-4.1", true},
        {u"openai", u"gpt-4o", true},
        {u"kimi", u"kimi-k2.6", false},
        {u"kimi", u"kimi-k2.7-code", true},
        {u"kimi", u"moonshot-v1-auto", true},
        {u"kimi", u"Moonshot-v1-auto", false},
        {u"deepseek", u"anything", true},
        {u"mlx", u"mlx-community/Qwen3-8B-4bit", true},
        {u"", u"gpt-5", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(
            AIProviderCatalog::supportsTemperature(QStringView(c.provider), QStringView(c.model)),
            c.supported)
            << str(c.provider).toStdString() << " / " << str(c.model).toStdString();

    // Over the whole catalogue, exactly the models the product lists take a temperature.
    const QSet<QString> expected = {u"claude-haiku-4-5"_s, u"claude-opus-4-6"_s,
        u"claude-sonnet-4-6"_s, u"claude-sonnet-4-5"_s, u"claude-opus-4-5"_s, u"gpt-4.1"_s,
        u"gpt-4o"_s, u"kimi-k2.7-code"_s, u"kimi-k2.7-code-highspeed"_s, u"moonshot-v1-auto"_s,
        u"moonshot-v1-128k"_s};
    for (const AIProviderSpec &p : AIProviderCatalog::cloud()) {
        // The set above lists models of these three providers only. Without this skip, deepseek's
        // models would be expected to refuse a temperature, against the cases above.
        if (p.id != u"anthropic"_s && p.id != u"openai"_s && p.id != u"kimi"_s)
            continue;
        // Membership is the expected answer, so both directions are checked: a listed model must
        // accept a temperature and an unlisted one must refuse it.
        for (const AIModelInfo &m : p.models)
            EXPECT_EQ(AIProviderCatalog::supportsTemperature(p.id, m.id), expected.contains(m.id))
                << m.id.toStdString();
    }
}

// Two provider specs with the same id are equal even when their model lists differ, so comparing
// whole specs says nothing about their contents. That is why the table test goes field by field.
TEST(AIProviderCatalog, ProvidersAreEqualAndHashedById)
{
    AIProviderSpec a = MLXLocal::providerSpec();
    AIProviderSpec b = a;
    b.models.append(AIModelInfo {u"mlx-community/Qwen3-8B-4bit"_s, u"Qwen3 8B"_s, 0, 0, false});
    EXPECT_EQ(a, b);
    // Equal values must hash alike, or a QSet could hold both.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(QSet<AIProviderSpec>({a, b}).size(), 1);

    // Models compare every field.
    const AIModelInfo m {u"x"_s, u"X"_s, 1, 2, false};
    AIModelInfo n = m;
    n.outputPrice = 3;
    EXPECT_NE(m, n);
    // Only the output price differs, 2 against 3, and that is enough for two entries; the repeated
    // m is dropped.
    EXPECT_EQ(QSet<AIModelInfo>({m, n, m}).size(), 2);
}

} // namespace
