/*
 * Turns text into PCM samples with flite. A caller splits the text with passages() and hands each
 * piece to synthesize(), which maps the rate through durationStretch() and copies flite's samples
 * into a SynthesizedSpeech. The one voice is shared by all calls, so the engine lock is held from
 * fetching it until its wave is freed.
 */
#include "platform/FliteVoice.h"

#include <QMutex>
#include <QTextBoundaryFinder>

#include <algorithm>

#include <flite.h>

extern "C" cst_voice *register_cmu_us_slt(const char *voxdir);

namespace {

// flite keeps global state (its language tables, the voice's features): every use is serialised.
QMutex &engineLock()
{
    static QMutex lock;
    return lock;
}

// Call with the engine lock held.
cst_voice *sltVoice()
{
    // Runs once, at the first synthesis. A null voice is kept as well, so a failed load is not
    // tried again.
    static cst_voice *const voice = [] {
        flite_init();
        return register_cmu_us_slt(nullptr);
    }();
    return voice;
}

void appendCut(QStringList &out, const QString &sentence, qsizetype maxLength)
{
    QStringView rest = QStringView(sentence).trimmed();
    while (rest.size() > maxLength) {
        // Looks one character past the limit, so a piece may fill it exactly: with a limit of 5,
        // "hello world" is cut at index 5 into "hello" and "world". The limit must be at least 1,
        // or the rest would never get shorter.
        qsizetype cut = rest.left(maxLength + 1).lastIndexOf(u' ');
        if (cut <= 0)
            cut = maxLength; // one long word: cut it anyway rather than synthesise it whole
        out.append(rest.left(cut).trimmed().toString());
        rest = rest.mid(cut).trimmed();
    }
    if (!rest.isEmpty())
        out.append(rest.toString());
}

} // namespace

qint64 SynthesizedSpeech::durationMs() const
{
    if (sampleRate <= 0 || channels <= 0)
        return 0;
    // Two bytes a sample: 32,000 bytes of mono at 16,000 Hz are 16,000 frames, so 1,000 ms.
    return qint64(pcm.size() / 2 / channels) * 1000 / sampleRate;
}

namespace FliteVoice {

QStringList passages(const QString &text, qsizetype maxLength)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        appendCut(out, text.mid(start, end - start), maxLength);
        start = end;
    }
    return out;
}

float durationStretch(double rate)
{
    // The stretch speech-dispatcher's flite module uses, on its scale of -1 to 1.
    const double r = std::clamp((rate - 0.5) * 2.0, -1.0, 1.0);
    // A larger stretch is slower speech: a rate of 0.25 gives r = -0.5 and a stretch of 2, a rate
    // of 0.75 gives about 0.71.
    return float(r < 0 ? 1.0 - r * 2.0 : 1.0 - r * (100.0 / 175.0));
}

SynthesizedSpeech synthesize(const QString &passage, double rate)
{
    const QByteArray utf8 = passage.toUtf8();
    QMutexLocker lock(&engineLock());
    cst_voice *voice = sltVoice();
    if (!voice)
        return {};
    // The stretch stays set on the shared voice, so it is set anew for each passage, under the
    // same lock as the synthesis that reads it.
    flite_feat_set_float(voice->features, "duration_stretch", durationStretch(rate));
    cst_wave *wave = flite_text_to_wave(utf8.constData(), voice);
    if (!wave)
        return {};
    SynthesizedSpeech speech;
    speech.sampleRate = wave->sample_rate;
    speech.channels = std::max(1, wave->num_channels);
    if (wave->samples && wave->num_samples > 0)
        speech.pcm = QByteArray(reinterpret_cast<const char *>(wave->samples),
            qsizetype(wave->num_samples) * speech.channels * qsizetype(sizeof(short)));
    delete_wave(wave);
    return speech;
}

} // namespace FliteVoice
