// flite synthesis without a sound device: how texts are cut for it, what it gives back, and that
// the pace reaches the voice.

#include "TestSupport.h"

#include "platform/FliteVoice.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

struct PassageCase {
    const char *name;
    QString text;
    qsizetype maxLength;
    QStringList expected;
};

const PassageCase kPassageCases[] = {
    {"SentencesInOrder", u"Hello world. How are you? Fine!"_s, 300,
        {u"Hello world."_s, u"How are you?"_s, u"Fine!"_s}},
    {"EachLineEndsASentence", u"First line\nSecond line"_s, 300,
        {u"First line"_s, u"Second line"_s}},
    {"WhiteSpaceAloneIsLeftOut", u"  \n\n  Hi.  \n \t "_s, 300, {u"Hi."_s}},
    {"EmptyText", QString(), 300, {}},
    {"ThePauseMarkOfAllCodeReplies", u" \u2026 "_s, 300, {u"\u2026"_s}},
    {"LongSentenceCutAtSpaces", u"one two three four five six seven eight nine."_s, 20,
        {u"one two three four"_s, u"five six seven eight"_s, u"nine."_s}},
    {"LongWordCutAtTheLimit", u"abcdefghijabcdefghijabcdefghij"_s, 12,
        {u"abcdefghijab"_s, u"cdefghijabcd"_s, u"efghij"_s}},
};

class PassagesTest : public ::testing::TestWithParam<PassageCase> { };

TEST_P(PassagesTest, CutsTextIntoSpeakablePieces)
{
    const PassageCase &c = GetParam();
    EXPECT_EQ(FliteVoice::passages(c.text, c.maxLength), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, PassagesTest, ::testing::ValuesIn(kPassageCases),
    [](const auto &info) { return std::string(info.param.name); });

bool hasSound(const QByteArray &pcm)
{
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    return std::any_of(
        samples, samples + pcm.size() / 2, [](qint16 s) { return std::abs(s) > 1000; });
}

TEST(FliteVoiceTest, SynthesisesSixteenKilohertzMonoSpeech)
{
    const SynthesizedSpeech speech = FliteVoice::synthesize(u"Hello world."_s, 0.5);
    EXPECT_EQ(speech.sampleRate, 16000);
    EXPECT_EQ(speech.channels, 1);
    EXPECT_GT(speech.durationMs(), 500);
    EXPECT_LT(speech.durationMs(), 3000);
    EXPECT_TRUE(hasSound(speech.pcm));
}

// Texts a model's reply holds that are no plain English must still come out as sound.
TEST(FliteVoiceTest, ReadsWhatRepliesHoldBeyondPlainEnglish)
{
    const std::pair<const char *, QString> texts[] = {
        {"Address", u"See https://example.com/a/b?c=d&e=f#top for details."_s},
        {"Hash", u"sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s},
        {"BigNumber", u"The total is $123456789012345678901234567890.99 exactly."_s},
        {"OtherScriptsAndEmoji",
            u"\U0001F600 emoji \u4F60\u597D \u043F\u0440\u0438\u0432\u0435\u0442 \u00E9t\u00E9"_s},
        {"ControlCharacters", u"tab\tbell\a escape\x1b[31m red"_s},
        {"NulInside", u"before"_s + QChar(0) + u"after"_s},
    };
    for (const auto &[name, text] : texts) {
        const SynthesizedSpeech speech = FliteVoice::synthesize(text, 0.5);
        EXPECT_TRUE(hasSound(speech.pcm)) << name;
    }
}

struct RateCase {
    const char *name;
    double rate;
    double lengthFactor; // against the normal pace
};

const RateCase kRateCases[] = {
    {"Slowest", 0.0, 3.0},
    {"Slower", 0.25, 2.0},
    {"Faster", 0.75, 0.71},
    {"Fastest", 1.0, 0.43},
    {"BeyondTheScaleIsTheFastest", 7.0, 0.43},
};

class RateTest : public ::testing::TestWithParam<RateCase> { };

TEST_P(RateTest, ThePaceStretchesTheSpeech)
{
    const RateCase &c = GetParam();
    const QString text = u"The quick brown fox jumps over the lazy dog."_s;
    const double normal = double(FliteVoice::synthesize(text, 0.5).durationMs());
    const double paced = double(FliteVoice::synthesize(text, c.rate).durationMs());
    EXPECT_NEAR(paced / normal, c.lengthFactor, c.lengthFactor * 0.15)
        << paced << " ms against " << normal;
}

INSTANTIATE_TEST_SUITE_P(Rates, RateTest, ::testing::ValuesIn(kRateCases),
    [](const auto &info) { return std::string(info.param.name); });

// flite keeps global state; syntheses asked for from several threads at once must not mix.
TEST(FliteVoiceTest, ConcurrentSynthesesGiveWhatOneAloneGives)
{
    const QString text = u"Several readings at once."_s;
    const SynthesizedSpeech alone = FliteVoice::synthesize(text, 0.5);
    QList<QFuture<SynthesizedSpeech>> runs;
    for (int i = 0; i < 4; ++i) {
        // Different paces in between, so that a stretch set for one run could leak into another.
        runs.append(QtConcurrent::run([text] { return FliteVoice::synthesize(text, 0.5); }));
        runs.append(QtConcurrent::run([text] { return FliteVoice::synthesize(text, 0.1); }));
    }
    // The samples themselves vary a little from run to run; the length shows the pace used.
    for (qsizetype i = 0; i < runs.size(); i += 2) {
        const SynthesizedSpeech speech = runs[i].result();
        EXPECT_EQ(speech.sampleRate, alone.sampleRate) << "run " << i / 2;
        EXPECT_EQ(speech.pcm.size(), alone.pcm.size()) << "run " << i / 2;
    }
}

} // namespace
