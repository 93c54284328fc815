#include "platform/SpeechSynthesizer.h"

#include "core/Clock.h"
#include "platform/FliteVoice.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

using namespace std::chrono_literals;

namespace {

// Synthesis stays this far ahead of playback, so that a long reply is not held in memory whole.
constexpr qint64 kLookAheadSeconds = 30;
// The sink's buffer: what plays on while this thread is busy elsewhere.
constexpr qint64 kSinkBufferMs = 500;

// Told on a later turn, so that a listener may speak again from its slot.
void announceLater(QObject *context, std::function<void()> announce)
{
    QTimer::singleShot(0, context, std::move(announce));
}

} // namespace

SpeechSynthesizer::SpeechSynthesizer(QObject *parent)
    : QObject(parent)
{
    m_feeder.setInterval(20);
    connect(&m_feeder, &QTimer::timeout, this, &SpeechSynthesizer::feed);
}

SpeechSynthesizer::~SpeechSynthesizer()
{
    m_current = 0;
    releaseSink();
}

quint64 SpeechSynthesizer::speak(const QString &text, const QString &localeTag, double rate)
{
    Q_UNUSED(localeTag); // the one voice there is serves every locale
    if (m_current)
        stopSpeaking();
    const quint64 utterance = ++m_lastUtterance;
    const QStringList passages = FliteVoice::passages(text);
    if (QMediaDevices::defaultAudioOutput().isNull() || passages.isEmpty()) {
        announceLater(this, [this, utterance] { Q_EMIT finished(utterance); });
        return utterance;
    }
    m_current = utterance;
    m_synthesisDone = false;
    read(utterance, passages, rate);
    return utterance;
}

QCoro::Task<> SpeechSynthesizer::read(quint64 utterance, QStringList passages, double rate)
{
    QPointer<SpeechSynthesizer> self(this);
    const auto current = [&] { return self && self->m_current == utterance; };
    for (const QString &passage : passages) {
        while (current() && self->m_bytesPerSecond > 0
            && self->pendingBytes() > self->m_bytesPerSecond * kLookAheadSeconds) {
            QCoro::Task<bool> pause = Sleeper::system().sleep(250ms);
            co_await pause;
        }
        if (!current())
            co_return;
        QFuture<SynthesizedSpeech> work
            = QtConcurrent::run([passage, rate] { return FliteVoice::synthesize(passage, rate); });
        const SynthesizedSpeech speech = co_await work;
        // A synthesis that ends after its utterance was stopped or replaced is dropped.
        if (!current())
            co_return;
        self->play(speech);
        if (!current()) // the sink could not be opened
            co_return;
    }
    self->m_synthesisDone = true;
    if (self->m_sink) {
        // The sound server starts a stream only once its buffer is full: a short reading, or the
        // tail after a pause in synthesis, is pushed out with silence.
        self->m_pending.append(QByteArray(self->m_sink->bufferSize(), '\0'));
        self->feed();
    }
    self->finishIfPlayedOut();
}

void SpeechSynthesizer::play(const SynthesizedSpeech &speech)
{
    if (speech.pcm.isEmpty())
        return;
    m_pending.append(speech.pcm);
    if (m_sink) {
        feed();
        return;
    }
    QAudioFormat format;
    format.setSampleRate(speech.sampleRate);
    format.setChannelCount(speech.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    m_bytesPerSecond = qint64(speech.sampleRate) * speech.channels * 2;
    // Without a parent: Qt gives the sink's backend the same parent, and the sink deletes that
    // backend itself.
    m_sink = new QAudioSink(device, format);
    m_sink->setBufferSize(qsizetype(m_bytesPerSecond * kSinkBufferMs / 1000));
    // Queued: the sink is stopped and dropped from here, which it must not be inside its own
    // signal.
    connect(
        m_sink, &QAudioSink::stateChanged, this,
        [this, sink = m_sink](QAudio::State state) {
            if (sink != m_sink)
                return;
            if (state == QAudio::IdleState)
                finishIfPlayedOut();
            else if (state == QAudio::StoppedState && m_sink->error() != QAudio::NoError)
                finishCurrent(); // the sound server went away: the reading is over
        },
        Qt::QueuedConnection);
    m_output = m_sink->start();
    if (!m_output || m_sink->error() == QAudio::OpenError
        || m_sink->error() == QAudio::FatalError) {
        finishCurrent();
        return;
    }
    feed();
    m_feeder.start();
}

qsizetype SpeechSynthesizer::pendingBytes() const
{
    return m_pending.size() - m_pendingOffset;
}

void SpeechSynthesizer::feed()
{
    if (!m_sink || !m_output)
        return;
    while (pendingBytes() > 0) {
        const qsizetype room = m_sink->bytesFree();
        if (room <= 0)
            break;
        const qint64 written = m_output->write(
            m_pending.constData() + m_pendingOffset, std::min(room, pendingBytes()));
        if (written <= 0)
            break;
        m_pendingOffset += qsizetype(written);
    }
    if (m_pendingOffset > m_pending.size() / 2) {
        m_pending.remove(0, m_pendingOffset);
        m_pendingOffset = 0;
    }
    finishIfPlayedOut();
}

void SpeechSynthesizer::finishIfPlayedOut()
{
    if (!m_current || !m_synthesisDone || pendingBytes() > 0)
        return;
    // Idle alone may be an underrun noticed before the last write; an empty buffer is the end.
    // No sink at all: every passage was silence.
    if (m_sink
        && (m_sink->state() != QAudio::IdleState || m_sink->bytesFree() < m_sink->bufferSize()))
        return;
    finishCurrent();
}

void SpeechSynthesizer::finishCurrent()
{
    const quint64 utterance = std::exchange(m_current, 0);
    releaseSink();
    if (utterance)
        announceLater(this, [this, utterance] { Q_EMIT finished(utterance); });
}

void SpeechSynthesizer::stopSpeaking()
{
    const quint64 utterance = std::exchange(m_current, 0);
    if (!utterance)
        return;
    releaseSink();
    announceLater(this, [this, utterance] { Q_EMIT cancelled(utterance); });
}

void SpeechSynthesizer::releaseSink()
{
    m_feeder.stop();
    m_pending.clear();
    m_pendingOffset = 0;
    m_synthesisDone = false;
    m_bytesPerSecond = 0;
    m_output = nullptr;
    if (!m_sink)
        return;
    QAudioSink *sink = std::exchange(m_sink, nullptr);
    sink->disconnect(this);
    // stop() drops what the sound server still holds at once. Deleting a sink runs the event loop
    // (Qt's PulseAudio sink does), so it never happens inside our own code or destructor.
    sink->stop();
    sink->deleteLater();
}
