/*
 * Finds the MLX models in the user's Hugging Face cache and presents them as a keyless chat
 * provider on a loopback port. providerSpec() takes its models from installedRepoIDs(), which
 * answers from a short-lived cache or else has scan() read the hub folders and turn their names
 * back into repo ids. The curated table serves several steps: it helps to recognise a repo, sets
 * the order of the list and gives the display names. The scan result and the clock that ages it
 * are shared by the whole file, and clearScanCache() and setClock() replace them from outside.
 */
#include "models/MLXLocal.h"

#include "core/AppPaths.h"
#include "core/SettingsKeys.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

size_t qHash(const MLXModelSpec &spec, size_t seed) noexcept
{
    // Equality for this type must not ignore a field hashed here, or equal specs could land in
    // different buckets.
    return qHashMulti(seed, spec.repo, spec.displayName, spec.params, spec.downloadGB, spec.ramGB,
        spec.badge, spec.blurb);
}

namespace MLXLocal {
namespace {

constexpr double kScanLifetimeSeconds = 15;
constexpr int kDefaultPort = 10240;
const QString kCommunityPrefix = u"mlx-community/"_s;

// Held in an optional, so that a scan that found nothing is also remembered and differs from no
// scan yet.
struct ScanCache {
    QStringList repos;
    Timestamp stamp;
};
std::optional<ScanCache> s_scanCache;
const Clock *s_clock = nullptr;

const Clock &clock()
{
    return s_clock ? *s_clock : Clock::system();
}

MLXModelSpec row(const QString &name, const QString &displayName, const QString &params,
    double downloadGB, qint64 ramGB, const QString &badge, const QString &blurb)
{
    // The table gives bare names; with the owner put in front they compare equal to the ids scan()
    // builds.
    return {kCommunityPrefix + name, displayName, params, downloadGB, ramGB, badge, blurb};
}

QStringList listing(const QString &path)
{
    // Gives bare names, not paths, sorted by name. A folder that does not exist gives an empty
    // list, so callers need no check of their own.
    return QDir(path).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool isMLXRepo(const QString &id)
{
    // The second test ignores case and looks at owner and name alike, so "someone/Foo-MLX-4bit"
    // passes too.
    return id.startsWith(kCommunityPrefix) || id.toLower().contains(u"mlx"_s)
        || curatedSpec(id).has_value();
}

// A revision with its config and at least one weights file; a download still under way has
// no weights yet and does not count.
bool hasCompleteSnapshot(const QString &entry)
{
    const QString snapshots = hubDir() + u'/' + entry + u"/snapshots"_s;
    for (const QString &revision : listing(snapshots)) {
        const QStringList files = listing(snapshots + u'/' + revision);
        const bool hasConfig = files.contains(u"config.json"_s);
        const bool hasWeights = std::any_of(files.cbegin(), files.cend(),
            [](const QString &f) { return f.endsWith(u".safetensors"_s); });
        // Both must sit in the same revision: a config in one and weights in another do not add up
        // to a model.
        if (hasConfig && hasWeights)
            return true;
    }
    return false;
}

QStringList scan()
{
    const QString prefix = u"models--"_s;
    QStringList repos;
    for (const QString &entry : listing(hubDir())) {
        if (!entry.startsWith(prefix))
            continue;
        // The folder "models--mlx-community--Qwen3-8B-4bit" splits into "mlx-community" and
        // "Qwen3-8B-4bit"; single hyphens stay untouched.
        QStringList pieces = entry.mid(prefix.size()).split(u"--"_s);
        // A name without an owner, such as "models--foo", leaves one piece and is skipped.
        if (pieces.size() < 2)
            continue;
        const QString owner = pieces.takeFirst();
        // Only the first separator becomes the slash. Later ones belong to the name and are put
        // back: "models--a--b--c" gives "a/b--c".
        const QString id = owner + u'/' + pieces.join(u"--"_s);
        // The name test comes first, so the snapshot folders of other repos are not read.
        if (isMLXRepo(id) && hasCompleteSnapshot(entry))
            repos.append(id);
    }
    const auto key = [](const QString &id) {
        const std::optional<MLXModelSpec> spec = curatedSpec(id);
        // Larger than any curated size (the top one is 132), so repos outside the table go last.
        return spec ? spec->downloadGB : 999.0;
    };
    // Stable, so equal keys keep the name order of listing(): of the two 8.5 GB rows, the DeepSeek
    // one stays ahead of Qwen3-14B.
    std::stable_sort(repos.begin(), repos.end(),
        [&](const QString &a, const QString &b) { return key(a) < key(b); });
    return repos;
}

} // namespace

int serverPort()
{
    // Read as a number and checked before narrowing: a hand-edited huge value must not
    // overflow.
    const double stored
        = std::trunc(UserDefaults::standard().doubleValue(SettingsKeys::mlxServerPort));
    // The fraction is cut before the test, so 0.5 becomes 0 and gives the default, as do negative
    // values and NaN, which fails each comparison.
    return stored > 0 && stored <= double(std::numeric_limits<int>::max()) ? int(stored)
                                                                           : kDefaultPort;
}

AIProviderSpec providerSpec()
{
    AIProviderSpec spec;
    spec.id = u"mlx"_s;
    spec.name = u"MLX Local"_s;
    // The port is read anew on each call, while the model list below may come from the scan cache.
    spec.endpoint = u"http://127.0.0.1:%1/v1/chat/completions"_s.arg(serverPort());
    spec.wire = AIWireProtocol::openAICompatible;
    spec.symbol = u"flame.fill"_s;
    spec.brandHex = u"#FF5F1F"_s;
    for (const QString &repo : installedRepoIDs())
        spec.models.append({repo, displayName(repo), 0, 0, false});
    spec.requiresKey = false;
    spec.isLocal = true;
    return spec;
}

QStringList installedRepoIDs()
{
    // Taken before the scan, so the time the scan itself needs counts towards the lifetime.
    const Timestamp now = clock().timestamp();
    if (s_scanCache && now.seconds - s_scanCache->stamp.seconds < kScanLifetimeSeconds)
        return s_scanCache->repos;
    s_scanCache = ScanCache {scan(), now};
    return s_scanCache->repos;
}

const QList<MLXModelSpec> &curated()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Row order does not affect the installed list, which scan() sorts by download size.
    static const QList<MLXModelSpec> rows = {
        row(u"Qwen3-0.6B-4bit"_s, u"Qwen3 0.6B"_s, u"0.6B \u00B7 4-bit"_s, 0.4, 8, u"\u26A1"_s,
            u"Featherweight \u2014 instant answers, runs on anything."_s),
        row(u"Llama-3.2-3B-Instruct-4bit"_s, u"Llama 3.2 3B"_s, u"3B \u00B7 4-bit"_s, 1.8, 8,
            u"\u26A1"_s, u"Meta's small assistant \u2014 great speed/quality balance."_s),
        row(u"SmolLM3-3B-4bit"_s, u"SmolLM3 3B"_s, u"3B \u00B7 4-bit"_s, 1.7, 8, u"\u26A1"_s,
            u"Hugging Face's smol wonder, multilingual with reasoning mode."_s),
        row(u"Qwen3-4B-Instruct-2507-4bit"_s, u"Qwen3 4B Instruct 2507"_s, u"4B \u00B7 4-bit"_s,
            2.3, 8, u"\u26A1"_s, u"Shockingly capable for its size \u2014 the 2507 refresh."_s),
        row(u"Meta-Llama-3.1-8B-Instruct-4bit"_s, u"Llama 3.1 8B"_s, u"8B \u00B7 4-bit"_s, 4.5, 12,
            QString(), u"The classic all-rounder of local AI."_s),
        row(u"Qwen3-8B-4bit"_s, u"Qwen3 8B"_s, u"8B \u00B7 4-bit"_s, 4.7, 12, QString(),
            u"Strong generalist with hybrid thinking mode."_s),
        row(u"DeepSeek-R1-0528-Qwen3-8B-4bit"_s, u"DeepSeek R1 Qwen3 8B"_s, u"8B \u00B7 4-bit"_s,
            4.7, 12, u"\U0001F9E0"_s, u"R1-0528 reasoning distilled into a fast 8B."_s),
        row(u"gemma-3-12b-it-4bit"_s, u"Gemma 3 12B"_s, u"12B \u00B7 4-bit"_s, 7.5, 16, QString(),
            u"Google's open model \u2014 excellent writing, 128K context."_s),
        row(u"Qwen3-14B-4bit"_s, u"Qwen3 14B"_s, u"14B \u00B7 4-bit"_s, 8.5, 16, u"\U0001F525"_s,
            u"Sweet spot for 16\u201324 GB computers \u2014 smart and quick."_s),
        row(u"phi-4-4bit"_s, u"Phi-4 14B"_s, u"14B \u00B7 4-bit"_s, 8.2, 16, QString(),
            u"Microsoft's STEM specialist \u2014 punches far above 14B."_s),
        row(u"DeepSeek-R1-Distill-Qwen-14B-4bit"_s, u"DeepSeek R1 Distill 14B"_s,
            u"14B \u00B7 4-bit"_s, 8.5, 16, u"\U0001F9E0"_s,
            u"Chain-of-thought reasoning at desktop scale."_s),
        row(u"gpt-oss-20b-MXFP4-Q8"_s, u"GPT-OSS 20B"_s, u"20B MoE \u00B7 MXFP4"_s, 12, 24,
            u"\U0001F525"_s, u"OpenAI's open-weight MoE \u2014 agentic and fast."_s),
        row(u"Mistral-Small-3.2-24B-Instruct-2506-4bit"_s, u"Mistral Small 3.2 24B"_s,
            u"24B \u00B7 4-bit"_s, 13.5, 24, u"\U0001F525"_s,
            u"Frontier-class small model, great in French."_s),
        row(u"gemma-3-27b-it-4bit"_s, u"Gemma 3 27B"_s, u"27B \u00B7 4-bit"_s, 16, 32, QString(),
            u"Gemma at full power \u2014 top-tier open quality."_s),
        row(u"Qwen3-30B-A3B-Instruct-2507-4bit"_s, u"Qwen3 30B A3B Instruct"_s,
            u"30B MoE \u00B7 3B active"_s, 17, 32, u"\U0001F525"_s,
            u"MoE magic \u2014 30B brains at 3B speed. Crowd favorite."_s),
        row(u"Qwen3-Coder-30B-A3B-Instruct-4bit"_s, u"Qwen3 Coder 30B A3B"_s,
            u"30B MoE \u00B7 3B active"_s, 17, 32, u"\U0001F4BB"_s,
            u"The local coding beast \u2014 same one your cluster runs."_s),
        row(u"DeepSeek-R1-Distill-Qwen-32B-4bit"_s, u"DeepSeek R1 Distill 32B"_s,
            u"32B \u00B7 4-bit"_s, 18.5, 40, u"\U0001F9E0"_s,
            u"Deep reasoning \u2014 o1-class thinking, fully offline."_s),
        row(u"Qwen3-32B-4bit"_s, u"Qwen3 32B"_s, u"32B \u00B7 4-bit"_s, 18.5, 40, QString(),
            u"Dense flagship for 48 GB+ computers."_s),
        row(u"Llama-3.3-70B-Instruct-4bit"_s, u"Llama 3.3 70B"_s, u"70B \u00B7 4-bit"_s, 40, 64,
            u"\U0001F451"_s, u"The legend \u2014 GPT-4-class weights on your own computer."_s),
        row(u"Qwen3-235B-A22B-Instruct-2507-4bit"_s, u"Qwen3 235B A22B"_s,
            u"235B MoE \u00B7 22B active"_s, 132, 192, u"\U0001F451"_s,
            u"Absolute endgame \u2014 for 256 GB workstation owners only."_s),
    };
    return rows;
}

std::optional<MLXModelSpec> curatedSpec(QStringView repo)
{
    // The match is exact, case and owner included, and the caller gets a copy of the row.
    for (const MLXModelSpec &spec : curated())
        if (spec.repo == repo)
            return spec;
    return std::nullopt;
}

QString hubDir()
{
    return AppPaths::homeDir() + u"/.cache/huggingface/hub"_s;
}

QString displayName(QStringView repo)
{
    if (const std::optional<MLXModelSpec> row = curatedSpec(repo))
        return row->displayName;
    // Outside the table the name is made from the id: "mlx-community/Foo-7B-4bit" reads "Foo 7B
    // 4bit", while another owner stays in front with its slash.
    return repo.toString().remove(kCommunityPrefix).replace(u'-', u' ');
}

QString modelFolder(QStringView repo)
{
    // Reverses the naming scan() undoes: "mlx-community/phi-4-4bit" gives
    // "models--mlx-community--phi-4-4bit" under the hub. The folder need not exist.
    return hubDir() + u"/models--"_s + repo.toString().replace(u'/', u"--"_s);
}

void clearScanCache()
{
    // Makes the next installedRepoIDs() read the disk whatever the age of the last scan, so a
    // model just added or deleted shows at once.
    s_scanCache.reset();
}

void setClock(const Clock *clock)
{
    // Only the pointer is kept, so the clock must outlive its use here; null brings back the
    // system clock. A cached stamp still comes from the former clock, so clear the scan cache as
    // well when the two disagree.
    s_clock = clock;
}

} // namespace MLXLocal
