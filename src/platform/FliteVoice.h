#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

//! Signed 16-bit PCM, interleaved when there is more than one channel.
struct SynthesizedSpeech {
    int sampleRate = 0;
    int channels = 1;
    QByteArray pcm;

    //! How long the samples play, in milliseconds.
    qint64 durationMs() const;
    bool operator==(const SynthesizedSpeech &) const = default;
};

//! Speech synthesis with libflite and its US English voice "slt", the only voice there is: texts
//! in any language are read with it. Safe to call from any thread; one synthesis runs at a time.
namespace FliteVoice {

//! The pieces a text is synthesised in, in order: its sentences, with a sentence longer than
//! `maxLength` characters cut at spaces, and pieces holding nothing but white space left out.
//! Synthesising piece by piece lets playback start after the first sentence.
QStringList passages(const QString &text, qsizetype maxLength = 300);

//! flite's `duration_stretch` for a rate on a scale of 0 to 1 where 0.5 is the normal pace: up to
//! three times slower at 0 and about 2.3 times faster at 1.
float durationStretch(double rate);

//! Synthesises one passage (blocking; the voice is loaded on first use). Empty audio when the
//! voice cannot be loaded.
SynthesizedSpeech synthesize(const QString &passage, double rate);

} // namespace FliteVoice
