#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro6/qcoro/qcorotask.h>

class QAudioSink;
class QIODevice;
struct SynthesizedSpeech;

//! Reads texts aloud: flite synthesises sentence by sentence on a worker thread while the sound
//! plays through an audio sink of our own on this object's thread. Each `speak` is one utterance
//! with its own number; exactly one of `finished` or `cancelled` follows for it, after `speak`
//! or `stopSpeaking` has returned.
class SpeechSynthesizer : public QObject {
    Q_OBJECT
public:
    explicit SpeechSynthesizer(QObject *parent = nullptr);
    ~SpeechSynthesizer() override;

    //! Starts reading `text` at `rate` on a scale of 0 to 1 where 0.5 is the normal pace, with a
    //! voice for `localeTag` ("fr-FR") when there is one, else with the default voice. flite has
    //! only a US English voice, so every locale is read with it. Returns the utterance's number.
    virtual quint64 speak(const QString &text, const QString &localeTag, double rate);
    //! Stops the current utterance at once (not at a word boundary).
    virtual void stopSpeaking();

Q_SIGNALS:
    //! The utterance was read to its end, or could not be read (no sound device, no voice).
    void finished(quint64 utterance);
    void cancelled(quint64 utterance);

private:
    QCoro::Task<> read(quint64 utterance, QStringList passages, double rate);
    void play(const SynthesizedSpeech &speech);
    qsizetype pendingBytes() const;
    void feed();
    void finishIfPlayedOut();
    void finishCurrent();
    void releaseSink();

    quint64 m_lastUtterance = 0;
    quint64 m_current = 0;
    //! The sink of the current utterance, made with its first sound; stopped and dropped when the
    //! utterance ends.
    QAudioSink *m_sink = nullptr;
    QIODevice *m_output = nullptr;
    //! Synthesised samples; those from the offset on the sink has not taken yet.
    QByteArray m_pending;
    qsizetype m_pendingOffset = 0;
    qint64 m_bytesPerSecond = 0;
    bool m_synthesisDone = false;
    QTimer m_feeder;
};
