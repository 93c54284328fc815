#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QAudioSource;
class QIODevice;

//! The default audio input (else the first one), captured as 16 kHz mono signed 16-bit samples
//! (what the recogniser reads). The samples arrive on the GUI thread in `audio`; the recogniser
//! decodes elsewhere.
class MicrophoneInput : public QObject {
    Q_OBJECT
public:
    explicit MicrophoneInput(QObject *parent = nullptr);
    ~MicrophoneInput() override;

    //! Whether the system has a default input device at all.
    virtual bool hasInputDevice() const;
    //! Starts capturing. On failure returns false with a sentence for the user in `errorText`.
    virtual bool start(QString *errorText);
    //! Stops capturing; harmless when not capturing.
    virtual void stop();

Q_SIGNALS:
    //! Captured samples, 16 kHz mono s16le.
    void audio(const QByteArray &pcm);
    //! The device stopped by itself with an error while capturing.
    void failed(const QString &reason);

private:
    QAudioSource *m_source = nullptr;
    QIODevice *m_io = nullptr;
};
