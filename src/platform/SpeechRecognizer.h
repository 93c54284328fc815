#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <optional>

class RecognizerWorker;

//! Offline speech recognition with pocketsphinx. One recognition task at a time: `begin` starts
//! it, `appendAudio` feeds 16 kHz mono s16le samples, `cancel` ends it and drops whatever it had
//! not delivered yet. Decoding runs on a thread of its own; the decoder is loaded once (about
//! 0.6 s) on first use and kept for later tasks.
//!
//! Results: while audio comes in, the best hypothesis so far; when the speaker pauses, the
//! finished phrase is kept and the next phrase is appended to it. `result` always carries the
//! text of the whole task. A task ends only by `cancel` (the results are never final).
class SpeechRecognizer : public QObject {
    Q_OBJECT
public:
    //! Where the system's pocketsphinx models live.
    static QString defaultModelRoot();

    explicit SpeechRecognizer(
        const QString &modelRoot = defaultModelRoot(), QObject *parent = nullptr);
    ~SpeechRecognizer() override;

    //! Whether a model exists for a locale tag ("en-US"): the model of that exact tag, else one of
    //! the same language.
    virtual bool supportsLocale(const QString &localeTag) const;
    //! The system's default locale as a tag; the C locale counts as "en-US".
    virtual QString systemLocaleTag() const;

    //! Starts a task for a supported locale, ending any task before it.
    virtual void begin(const QString &localeTag);
    virtual void appendAudio(const QByteArray &pcm);
    virtual void cancel();

Q_SIGNALS:
    //! The transcription of the task so far.
    void result(const QString &text, bool isFinal);
    //! The model could not be loaded: the task is over.
    void unavailable();

protected:
    //! The folder of the model for a locale tag, if any.
    std::optional<QString> modelFolder(const QString &localeTag) const;

private:
    friend class RecognizerWorker;

    QString m_modelRoot;
    QThread m_thread;
    RecognizerWorker *m_worker = nullptr;
    quint64 m_task = 0;
    bool m_running = false;
};
