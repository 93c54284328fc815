#pragma once

#include <optional>

#include <QObject>
#include <QString>

class QTextToSpeech;

//! Reads texts aloud with the flite engine of QTextToSpeech. The engine is always named: the
//! speech-dispatcher engine, when installed, would be picked by default and hangs without a
//! sound server. Each `speak` is one utterance with its own number; exactly one of `finished`
//! or `cancelled` follows for it, after `speak` or `stopSpeaking` has returned.
class SpeechSynthesizer : public QObject {
    Q_OBJECT
public:
    explicit SpeechSynthesizer(QObject *parent = nullptr);
    ~SpeechSynthesizer() override;

    //! Starts reading `text` with a voice for `localeTag` ("fr-FR"; the engine's default voice when
    //! it has none for it) at `rate` on a scale of 0 to 1 where 0.5 is the normal pace.
    //! Returns the utterance's number.
    virtual quint64 speak(const QString &text, const QString &localeTag, double rate);
    //! Stops the current utterance at once (not at a word boundary).
    virtual void stopSpeaking();

Q_SIGNALS:
    //! The utterance was read to its end, or could not be read (no engine, no sound device).
    void finished(quint64 utterance);
    void cancelled(quint64 utterance);

private:
    QTextToSpeech *engine();
    void onStateChanged(int state);
    void finishCurrent();
    void sayPending();

    QTextToSpeech *m_engine = nullptr;
    quint64 m_lastUtterance = 0;
    quint64 m_current = 0;
    bool m_currentStarted = false;
    //! The text of the current utterance while the engine still winds down the one before.
    std::optional<QString> m_pendingText;
};
