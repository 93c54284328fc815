#include "models/AIProviderCatalog.h"

#include "core/HostTable.h"
#include "models/MLXLocal.h"

#include <QUrl>

using namespace Qt::StringLiterals;

size_t qHash(const AIModelInfo &model, size_t seed) noexcept
{
    return qHashMulti(seed, model.id, model.displayName, model.inputPrice, model.outputPrice,
        model.responsesOnly);
}

namespace AIProviderCatalog {
namespace {

// The chat endpoint on the provider's API host from the host table; requests are routed
// (TAVRINE_API_BASE) when they are made, so the catalogue shows the real address.
QString endpoint(QStringView service, const QString &path)
{
    QUrl url = HostTable::base(service);
    url.setPath(path);
    return url.toString();
}

AIModelInfo m(const QString &id, const QString &name, double in = 0, double out = 0,
    bool responsesOnly = false)
{
    return {id, name, in, out, responsesOnly};
}

QList<AIProviderSpec> makeCloud()
{
    const auto spec = [](const QString &id, const QString &name, const QString &path,
                          AIWireProtocol wire, const QString &keyPage, const QString &keyHint,
                          const QString &symbol, const QString &brand, QList<AIModelInfo> models) {
        return AIProviderSpec {id, name, endpoint(id, path), wire, keyPage, keyHint, symbol, brand,
            std::move(models), true, false};
    };
    const AIWireProtocol chat = AIWireProtocol::openAICompatible;
    return {
        spec(u"anthropic"_s, u"Anthropic"_s, u"/v1/messages"_s, AIWireProtocol::anthropic,
            u"https://console.anthropic.com/settings/keys"_s, u"sk-ant-\u2026"_s, u"sparkles"_s,
            u"#D97757"_s,
            {
                m(u"claude-opus-4-8"_s, u"Claude Opus 4.8"_s, 5, 25),
                m(u"claude-sonnet-5"_s, u"Claude Sonnet 5"_s, 3, 15),
                m(u"claude-fable-5"_s, u"Claude Fable 5"_s, 10, 50),
                m(u"claude-haiku-4-5"_s, u"Claude Haiku 4.5"_s, 1, 5),
                m(u"claude-opus-4-7"_s, u"Claude Opus 4.7"_s, 5, 25),
                m(u"claude-opus-4-6"_s, u"Claude Opus 4.6"_s, 5, 25),
                m(u"claude-sonnet-4-6"_s, u"Claude Sonnet 4.6"_s, 3, 15),
                m(u"claude-sonnet-4-5"_s, u"Claude Sonnet 4.5"_s, 3, 15),
                m(u"claude-opus-4-5"_s, u"Claude Opus 4.5"_s, 5, 25),
            }),
        spec(u"openai"_s, u"OpenAI"_s, u"/v1/chat/completions"_s, chat,
            u"https://platform.openai.com/api-keys"_s, u"sk-\u2026"_s, u"circle.hexagongrid.fill"_s,
            u"#10A37F"_s,
            {
                m(u"gpt-5.6-sol"_s, u"GPT-5.6 Sol"_s, 5, 30, true),
                m(u"gpt-5.6-terra"_s, u"GPT-5.6 Terra"_s, 2.5, 15, true),
                m(u"gpt-5.6-luna"_s, u"GPT-5.6 Luna"_s, 1, 6, true),
                m(u"gpt-5.5"_s, u"GPT-5.5"_s),
                m(u"gpt-5.5-pro"_s, u"GPT-5.5 Pro"_s, 0, 0, true),
                m(u"gpt-5.4"_s, u"GPT-5.4"_s),
                m(u"gpt-5.4-mini"_s, u"GPT-5.4 Mini"_s),
                m(u"gpt-5.4-nano"_s, u"GPT-5.4 Nano"_s),
                m(u"gpt-5.2"_s, u"GPT-5.2"_s),
                m(u"gpt-5.1"_s, u"GPT-5.1"_s),
                m(u"gpt-5"_s, u"GPT-5"_s, 1.25, 10),
                m(u"gpt-5-mini"_s, u"GPT-5 Mini"_s, 0.25, 2),
                m(u"gpt-4.1"_s, u"GPT-4.1"_s, 2, 8),
                m(u"gpt-4o"_s, u"GPT-4o"_s, 2.5, 10),
            }),
        spec(u"google"_s, u"Google Gemini"_s, u"/v1beta/openai/chat/completions"_s, chat,
            u"https://aistudio.google.com/apikey"_s, u"AQ.\u2026"_s, u"diamond.fill"_s,
            u"#4285F4"_s,
            {
                m(u"gemini-3.5-flash"_s, u"Gemini 3.5 Flash"_s),
                m(u"gemini-3.1-pro-preview"_s, u"Gemini 3.1 Pro"_s),
                m(u"gemini-3.1-flash-lite"_s, u"Gemini 3.1 Flash Lite"_s),
                m(u"gemini-3-flash-preview"_s, u"Gemini 3 Flash"_s),
                m(u"gemini-omni-flash"_s, u"Gemini Omni Flash"_s),
                m(u"gemini-2.5-pro"_s, u"Gemini 2.5 Pro"_s, 1.25, 10),
                m(u"gemini-2.5-flash"_s, u"Gemini 2.5 Flash"_s, 0.3, 2.5),
                m(u"gemini-2.5-flash-lite"_s, u"Gemini 2.5 Flash Lite"_s, 0.1, 0.4),
                m(u"gemma-4-31b-it"_s, u"Gemma 4 31B"_s),
            }),
        spec(u"xai"_s, u"xAI Grok"_s, u"/v1/chat/completions"_s, chat, u"https://console.x.ai"_s,
            u"xai-\u2026"_s, u"bolt.fill"_s, u"#8E8E93"_s,
            {
                m(u"grok-4.5"_s, u"Grok 4.5"_s),
                m(u"grok-4.3"_s, u"Grok 4.3"_s),
                m(u"grok-4.20-0309-reasoning"_s, u"Grok 4.20 Reasoning"_s),
                m(u"grok-4.20-0309-non-reasoning"_s, u"Grok 4.20 Fast"_s),
                m(u"grok-build-0.1"_s, u"Grok Build (code)"_s),
            }),
        spec(u"deepseek"_s, u"DeepSeek"_s, u"/chat/completions"_s, chat,
            u"https://platform.deepseek.com/api_keys"_s, u"sk-\u2026"_s, u"water.waves"_s,
            u"#4D6BFE"_s,
            {
                m(u"deepseek-v4-flash"_s, u"DeepSeek V4 Flash"_s),
                m(u"deepseek-v4-pro"_s, u"DeepSeek V4 Pro"_s),
            }),
        spec(u"mistral"_s, u"Mistral"_s, u"/v1/chat/completions"_s, chat,
            u"https://console.mistral.ai/api-keys"_s, QString(), u"wind"_s, u"#FF7000"_s,
            {
                m(u"mistral-medium-latest"_s, u"Mistral Medium 3.5"_s),
                m(u"mistral-large-latest"_s, u"Mistral Large 3"_s),
                m(u"mistral-small-latest"_s, u"Mistral Small 4"_s),
                m(u"magistral-medium-latest"_s, u"Magistral Medium 1.2"_s),
                m(u"codestral-latest"_s, u"Codestral"_s),
                m(u"devstral-medium-latest"_s, u"Devstral 2 Medium"_s),
                m(u"ministral-14b-2512"_s, u"Ministral 3 14B"_s),
                m(u"ministral-8b-2512"_s, u"Ministral 3 8B"_s),
            }),
        spec(u"kimi"_s, u"Kimi (Moonshot)"_s, u"/v1/chat/completions"_s, chat,
            u"https://platform.moonshot.ai"_s, u"sk-\u2026"_s, u"moon.stars.fill"_s, u"#7C5CFF"_s,
            {
                m(u"kimi-k2.7-code"_s, u"Kimi K2.7 Code"_s),
                m(u"kimi-k2.7-code-highspeed"_s, u"Kimi K2.7 Highspeed"_s),
                m(u"kimi-k2.6"_s, u"Kimi K2.6"_s),
                m(u"kimi-k2.5"_s, u"Kimi K2.5"_s),
                m(u"moonshot-v1-auto"_s, u"Moonshot V1 Auto"_s),
                m(u"moonshot-v1-128k"_s, u"Moonshot V1 128K"_s),
            }),
        spec(u"qwen"_s, u"Qwen (DashScope)"_s, u"/compatible-mode/v1/chat/completions"_s, chat,
            u"https://bailian.console.alibabacloud.com"_s, u"sk-\u2026"_s, u"infinity"_s,
            u"#615CED"_s,
            {
                m(u"qwen3.7-max"_s, u"Qwen 3.7 Max"_s),
                m(u"qwen3.7-plus"_s, u"Qwen 3.7 Plus"_s),
                m(u"qwen3.6-flash"_s, u"Qwen 3.6 Flash"_s),
                m(u"qwen-max"_s, u"Qwen Max (alias)"_s),
                m(u"qwen-plus"_s, u"Qwen Plus (alias)"_s),
                m(u"qwen-flash"_s, u"Qwen Flash (alias)"_s),
                m(u"qwen3-coder-plus"_s, u"Qwen3 Coder Plus"_s),
            }),
        spec(u"perplexity"_s, u"Perplexity"_s, u"/chat/completions"_s, chat,
            u"https://www.perplexity.ai/settings/api"_s, u"pplx-\u2026"_s,
            u"magnifyingglass.circle.fill"_s, u"#20808D"_s,
            {
                m(u"sonar-pro"_s, u"Sonar Pro"_s),
                m(u"sonar"_s, u"Sonar"_s),
                m(u"sonar-reasoning-pro"_s, u"Sonar Reasoning Pro"_s),
            }),
        spec(u"cerebras"_s, u"Cerebras"_s, u"/v1/chat/completions"_s, chat,
            u"https://cloud.cerebras.ai"_s, u"csk-\u2026"_s, u"cpu.fill"_s, u"#F05A28"_s,
            {
                m(u"gpt-oss-120b"_s, u"GPT-OSS 120B"_s),
                m(u"zai-glm-4.7"_s, u"GLM-4.7"_s),
                m(u"gemma-4-31b"_s, u"Gemma 4 31B"_s),
            }),
        spec(u"deepinfra"_s, u"DeepInfra"_s, u"/v1/openai/chat/completions"_s, chat,
            u"https://deepinfra.com/dash/api_keys"_s, QString(), u"server.rack"_s, u"#2D9CDB"_s,
            {
                m(u"zai-org/GLM-5.2"_s, u"GLM 5.2"_s),
                m(u"zai-org/GLM-5.1"_s, u"GLM 5.1"_s),
                m(u"moonshotai/Kimi-K2.7-Code"_s, u"Kimi K2.7 Code"_s),
                m(u"moonshotai/Kimi-K2.6"_s, u"Kimi K2.6"_s),
                m(u"moonshotai/Kimi-K2.5"_s, u"Kimi K2.5"_s, 0.45, 2.25),
                m(u"deepseek-ai/DeepSeek-V4-Pro"_s, u"DeepSeek V4 Pro"_s),
                m(u"deepseek-ai/DeepSeek-V4-Flash"_s, u"DeepSeek V4 Flash"_s),
                m(u"openai/gpt-oss-120b"_s, u"GPT-OSS 120B"_s),
                m(u"MiniMaxAI/MiniMax-M3"_s, u"MiniMax M3"_s),
                m(u"meta-llama/Llama-3.3-70B-Instruct-Turbo"_s, u"Llama 3.3 70B Turbo"_s),
            }),
    };
}

} // namespace

const QList<AIProviderSpec> &cloud()
{
    static const QList<AIProviderSpec> providers = makeCloud();
    return providers;
}

QList<AIProviderSpec> allProviders()
{
    QList<AIProviderSpec> all = cloud();
    all.append(MLXLocal::providerSpec());
    return all;
}

AIProviderSpec provider(QStringView id)
{
    const QList<AIProviderSpec> all = allProviders();
    for (const AIProviderSpec &p : all)
        if (p.id == id)
            return p;
    return all.first();
}

std::optional<AIModelInfo> model(QStringView modelID, QStringView providerID)
{
    for (const AIProviderSpec &p : allProviders()) {
        if (p.id != providerID)
            continue;
        for (const AIModelInfo &info : p.models)
            if (info.id == modelID)
                return info;
        return std::nullopt;
    }
    return std::nullopt;
}

double cost(QStringView modelID, QStringView providerID, qint64 inputTokens, qint64 outputTokens)
{
    const std::optional<AIModelInfo> info = model(modelID, providerID);
    if (!info)
        return 0;
    return double(inputTokens) / 1'000'000 * info->inputPrice
        + double(outputTokens) / 1'000'000 * info->outputPrice;
}

std::optional<AIProviderSpec> imageMaker(QStringView engine)
{
    const auto maker = [](const QString &id, const QString &name, const QString &brand) {
        AIProviderSpec spec;
        spec.id = id;
        spec.name = name;
        spec.symbol = u"photo.fill"_s;
        spec.brandHex = brand;
        return spec;
    };
    if (engine.isEmpty())
        return std::nullopt;
    if (engine == u"flux")
        return maker(u"bfl"_s, u"Black Forest Labs"_s, u"#71717A"_s);
    if (engine == u"stability")
        return maker(u"stability"_s, u"Stability AI"_s, u"#8B5CF6"_s);
    for (const AIProviderSpec &p : cloud())
        if (p.id == u"openai")
            return p;
    return std::nullopt;
}

bool supportsTemperature(QStringView providerID, QStringView modelID)
{
    if (providerID == u"anthropic")
        return modelID.contains(u"4-5") || modelID.contains(u"4-6");
    if (providerID == u"openai")
        return !modelID.startsWith(u"gpt-5");
    if (providerID == u"kimi")
        return modelID.contains(u"k2.7") || modelID.startsWith(u"moonshot");
    return true;
}

std::optional<double> highestTemperature(QStringView providerID)
{
    if (providerID == u"anthropic")
        return 1.0;
    return std::nullopt;
}

} // namespace AIProviderCatalog
