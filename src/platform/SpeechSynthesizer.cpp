#include "platform/SpeechSynthesizer.h"

#include <QLocale>
#include <QTextToSpeech>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

const QString kEngine = u"flite"_s;

} // namespace

SpeechSynthesizer::SpeechSynthesizer(QObject *parent)
    : QObject(parent)
{
}

SpeechSynthesizer::~SpeechSynthesizer()
{
    if (m_engine)
        m_engine->stop(QTextToSpeech::BoundaryHint::Immediate);
}

QTextToSpeech *SpeechSynthesizer::engine()
{
    // An engine that failed (a playback error, for one) stays failed: it is made afresh for the
    // next utterance. The old one goes first, since two flite engines at once corrupt each other.
    if (m_engine && m_engine->state() == QTextToSpeech::Error) {
        delete m_engine;
        m_engine = nullptr;
    }
    if (!m_engine && QTextToSpeech::availableEngines().contains(kEngine)) {
        m_engine = new QTextToSpeech(kEngine, this);
        connect(m_engine, &QTextToSpeech::stateChanged, this,
                [this](QTextToSpeech::State state) { onStateChanged(int(state)); });
    }
    return m_engine && m_engine->state() != QTextToSpeech::Error ? m_engine : nullptr;
}

quint64 SpeechSynthesizer::speak(const QString &text, const QString &localeTag, double rate)
{
    if (m_current)
        stopSpeaking();
    const quint64 utterance = ++m_lastUtterance;
    QTextToSpeech *tts = engine();
    if (!tts) {
        QTimer::singleShot(0, this, [this, utterance] { Q_EMIT finished(utterance); });
        return utterance;
    }
    const QLocale wanted(QString(localeTag).replace(u'-', u'_'));
    const QList<QLocale> locales = tts->availableLocales();
    if (locales.contains(wanted) && tts->locale() != wanted)
        tts->setLocale(wanted);
    // Qt's scale runs from -1 to 1 around the normal pace.
    tts->setRate(std::clamp((rate - 0.5) * 2.0, -1.0, 1.0));
    m_current = utterance;
    m_currentStarted = false;
    if (tts->state() == QTextToSpeech::Ready) {
        tts->say(text);
        return utterance;
    }
    // Still winding down an interrupted utterance: saying now would either go unannounced (the
    // engine is already Speaking) or be ended by the old utterance's Ready. Say it once the
    // engine is Ready, or after a grace if it never says so.
    m_pendingText = text;
    tts->stop(QTextToSpeech::BoundaryHint::Immediate);
    QTimer::singleShot(2000, this, [this, utterance] {
        if (m_current == utterance)
            sayPending();
    });
    return utterance;
}

void SpeechSynthesizer::sayPending()
{
    if (!m_pendingText || !m_engine)
        return;
    const QString text = *std::exchange(m_pendingText, std::nullopt);
    m_engine->say(text);
}

void SpeechSynthesizer::onStateChanged(int state)
{
    if (!m_current)
        return;
    switch (QTextToSpeech::State(state)) {
    case QTextToSpeech::Speaking:
        if (!m_pendingText)
            m_currentStarted = true;
        break;
    case QTextToSpeech::Ready:
        if (m_pendingText) {
            sayPending();
            break;
        }
        // A Ready left over from the utterance stopped before this one is not its end.
        if (m_currentStarted)
            finishCurrent();
        break;
    case QTextToSpeech::Error:
        finishCurrent();
        break;
    case QTextToSpeech::Paused:
        break;
    }
}

void SpeechSynthesizer::finishCurrent()
{
    m_pendingText.reset();
    const quint64 utterance = m_current;
    m_current = 0;
    m_currentStarted = false;
    // Told on the next turn, outside the engine's own signal, so a listener may speak again.
    QTimer::singleShot(0, this, [this, utterance] { Q_EMIT finished(utterance); });
}

void SpeechSynthesizer::stopSpeaking()
{
    if (!m_current)
        return;
    const quint64 utterance = m_current;
    m_current = 0;
    m_currentStarted = false;
    m_pendingText.reset();
    if (m_engine)
        m_engine->stop(QTextToSpeech::BoundaryHint::Immediate);
    QTimer::singleShot(0, this, [this, utterance] { Q_EMIT cancelled(utterance); });
}
