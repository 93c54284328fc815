#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

//! A provider's request dialect.
enum class AIWireProtocol {
    openAICompatible, //!< chat completions; a `responsesOnly` OpenAI model goes to Responses
    anthropic, //!< Anthropic Messages
};

inline size_t qHash(AIWireProtocol w, size_t seed = 0) noexcept
{
    return qHash(int(w), seed);
}

//! One model of a provider. Prices are US dollars per million tokens; 0 means unknown.
struct AIModelInfo {
    QString id;
    QString displayName;
    double inputPrice = 0;
    double outputPrice = 0;
    bool responsesOnly = false;

    bool operator==(const AIModelInfo &) const = default;
};

size_t qHash(const AIModelInfo &model, size_t seed = 0) noexcept;

//! One provider. Equal and hashed by `id` alone: the local entry is rebuilt with a new model
//! list on every lookup and still equals the previous one.
struct AIProviderSpec {
    QString id;
    QString name;
    QString endpoint; //!< the real https address; requests go through HostTable::route
    AIWireProtocol wire = AIWireProtocol::openAICompatible;
    QString keyConsoleURL;
    QString keyPrefixHint;
    QString symbol;
    QString brandHex; //!< "#RRGGBB"
    QList<AIModelInfo> models;
    bool requiresKey = true;
    bool isLocal = false;

    bool operator==(const AIProviderSpec &other) const { return id == other.id; }
};

inline size_t qHash(const AIProviderSpec &spec, size_t seed = 0) noexcept
{
    return qHash(spec.id, seed);
}

//! The fixed catalogue of cloud providers and the lookups over the full provider list (the
//! cloud providers, then the local entry with the models installed at that moment).
namespace AIProviderCatalog {

//! The eleven cloud providers, in menu order.
const QList<AIProviderSpec> &cloud();

//! `cloud()` followed by `MLXLocal::providerSpec()`, assembled afresh.
QList<AIProviderSpec> allProviders();

//! The provider with exactly this id in the full list, else the first entry (Anthropic).
AIProviderSpec provider(QStringView id);

//! The model with this id among the models of the provider with this id; nothing when either
//! is unknown (an unknown provider does not fall back).
std::optional<AIModelInfo> model(QStringView modelID, QStringView providerID);

//! What the tokens cost in dollars at the model's prices per million; 0 for a model without
//! prices (or not in the catalogue).
double cost(QStringView modelID, QStringView providerID, qint64 inputTokens, qint64 outputTokens);

//! Who made a generated picture, by the engine its message records as its model: "flux" is
//! Black Forest Labs, "stability" Stability AI, and any other engine is an OpenAI model, as
//! image generation reads the setting. Nothing when no engine is recorded.
std::optional<AIProviderSpec> imageMaker(QStringView engine);

//! Whether a sampling temperature may be sent for this provider and model.
bool supportsTemperature(QStringView providerID, QStringView modelID);

//! The highest temperature the provider accepts, where that is below what a style or the
//! temperature slider may ask for (Anthropic takes at most 1); nothing for the others.
std::optional<double> highestTemperature(QStringView providerID);

} // namespace AIProviderCatalog
