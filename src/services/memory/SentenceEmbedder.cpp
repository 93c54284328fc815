#include "services/memory/SentenceEmbedder.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// FNV-1a over UTF-16 code units: fixed for good, so stored vectors keep their meaning
// whatever the Qt version.
quint64 featureHash(char kind, QStringView feature)
{
    quint64 h = 0xcbf29ce484222325ULL;
    const auto mix = [&h](quint16 unit) {
        for (int shift = 0; shift < 16; shift += 8) {
            h ^= (unit >> shift) & 0xff;
            h *= 0x100000001b3ULL;
        }
    };
    mix(quint16(kind));
    mix(u':');
    for (QChar c : feature)
        mix(c.unicode());
    return h;
}

// Letters and digits only, accents folded: "Préfère" and "prefere" are one word.
QStringList wordsOf(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QStringList words;
    QString word;
    for (QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        if (c.isLetterOrNumber()) {
            word.append(c);
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

struct Feature {
    quint64 hash;
    int count;
    float weight;
};

} // namespace

std::optional<Embedding> HashedEmbedder::vector(const QString &text) const
{
    const QStringList words = wordsOf(text);
    if (words.isEmpty())
        return std::nullopt;
    constexpr float kWordWeight = 2.0f;
    // Summed in the order the features first appear: a hash's order would depend on the
    // process's seed and change the last bits of a sum from run to run.
    std::vector<Feature> features;
    QHash<quint64, size_t> indexOf;
    const auto count = [&features, &indexOf](quint64 hash, float weight) {
        size_t &at = indexOf[hash]; // one past the feature's place; 0: a new feature
        if (at == 0) {
            features.push_back({hash, 0, 0.0f});
            at = features.size();
        }
        Feature &f = features[at - 1];
        ++f.count;
        f.weight = std::max(f.weight, weight);
    };
    for (const QString &word : words) {
        // Short words are mostly grammar, in any language.
        const float lengthWeight = std::clamp(float(word.size() - 1) / 6.0f, 0.1f, 1.0f);
        count(featureHash('w', word), kWordWeight * lengthWeight);
        const QString padded = u'<' + word + u'>';
        for (qsizetype n = 3; n <= 5; ++n)
            for (qsizetype i = 0; i + n <= padded.size(); ++i)
                count(featureHash('c', QStringView(padded).sliced(i, n)), lengthWeight);
    }
    Embedding v(kDimension, 0.0f);
    for (const Feature &f : features) {
        const float weight = (1.0f + std::log(float(f.count))) * f.weight;
        v[qsizetype(f.hash % kDimension)] += (f.hash >> 63) ? -weight : weight;
    }
    float norm = 0;
    for (float x : v)
        norm += x * x;
    if (!(norm > 0))
        return std::nullopt;
    const float scale = 1.0f / std::sqrt(norm);
    for (float &x : v)
        x *= scale;
    return v;
}

namespace MemorySimilarity {

std::optional<float> of(const std::optional<Embedding> &a, const std::optional<Embedding> &b)
{
    if (!a || !b || a->size() != b->size() || a->isEmpty())
        return std::nullopt;
    float dot = 0, na = 0, nb = 0;
    for (qsizetype i = 0; i < a->size(); ++i) {
        const float x = a->at(i), y = b->at(i);
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    const float denominator = std::sqrt(na) * std::sqrt(nb);
    if (!(denominator > 0))
        return std::nullopt;
    return dot / denominator;
}

} // namespace MemorySimilarity
