/*
 * Opens an audio source that hands back a device to read from, and passes on each chunk as it
 * becomes readable. The source and its device are set in start and cleared together in stop, which
 * also serves the destructor, a failed start, a restart and a device error.
 */
#include "platform/MicrophoneInput.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

using namespace Qt::StringLiterals;

namespace {

QString errorDescription(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError:
        return u"The audio device stopped."_s;
    case QAudio::OpenError:
        return u"The audio device could not be opened."_s;
    case QAudio::IOError:
        return u"Reading from the audio device failed."_s;
    case QAudio::UnderrunError:
        return u"The audio device delivered no data."_s;
    case QAudio::FatalError:
        return u"The audio device failed."_s;
    }
    return u"The audio device failed."_s;
}

// The default input; when the sound server's default source is one Qt does not list (a monitor of
// an output, for one), the first input there is.
QAudioDevice inputDevice()
{
    const QAudioDevice preferred = QMediaDevices::defaultAudioInput();
    if (!preferred.isNull())
        return preferred;
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    return inputs.isEmpty() ? QAudioDevice() : inputs.constFirst();
}

} // namespace

MicrophoneInput::MicrophoneInput(QObject *parent)
    : QObject(parent)
{
}

// The virtual call resolves to this class's own stop here, even when a derived class overrides it.
MicrophoneInput::~MicrophoneInput()
{
    stop();
}

bool MicrophoneInput::hasInputDevice() const
{
    return !inputDevice().isNull();
}

bool MicrophoneInput::start(QString *errorText)
{
    stop();
    const QAudioDevice device = inputDevice();
    if (device.isNull()) {
        *errorText = u"No audio input device is available."_s;
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    m_source = new QAudioSource(device, format, this);
    m_io = m_source->start();
    // A missing device without an error code is reported as an open error, because the text for
    // NoError would say that the device had stopped.
    if (!m_io || m_source->error() != QAudio::NoError) {
        *errorText = errorDescription(
            m_source->error() == QAudio::NoError ? QAudio::OpenError : m_source->error());
        stop();
        return false;
    }
    connect(m_io, &QIODevice::readyRead, this, [this] {
        if (!m_io)
            return;
        const QByteArray pcm = m_io->readAll();
        if (!pcm.isEmpty())
            Q_EMIT audio(pcm);
    });
    connect(m_source, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        if (state == QAudio::StoppedState && m_source && m_source->error() != QAudio::NoError) {
            // The reason is read first, since stop clears m_source; the signal goes out last, so a
            // receiver may call start again.
            const QString reason = errorDescription(m_source->error());
            stop();
            Q_EMIT failed(reason);
        }
    });
    return true;
}

void MicrophoneInput::stop()
{
    if (!m_source)
        return;
    // The members are cleared and the connections cut before the source stops, so its state change
    // cannot come back into the handlers. Deletion is deferred because this may run inside one of
    // the source's own signals. The source owns the device behind m_io.
    QAudioSource *source = m_source;
    m_source = nullptr;
    m_io = nullptr;
    source->disconnect(this);
    source->stop();
    source->deleteLater();
}
