/*
 * Drives dictation and read-aloud over four platform objects and publishes their state through
 * setters that signal only on a change. Dictation passes the microphone permission, then the
 * recognition permission, then the checks in beginRecognition(); a refusal or failed check ends it
 * with a text in the last issue. Once it runs, results replace the transcript until a final one or
 * a stop. Read-aloud remembers the number of its current utterance, so that the late end of an
 * older one can be told apart.
 */
#include "services/speech/SpeechService.h"

#include "core/L10n.h"
#include "platform/MicrophoneInput.h"
#include "platform/SpeechAuthorizer.h"
#include "platform/SpeechRecognizer.h"
#include "platform/SpeechSynthesizer.h"

#include <QPointer>

using namespace Qt::StringLiterals;

SpeechService::Platform SpeechService::systemPlatform()
{
    return {std::make_unique<SpeechAuthorizer>(), std::make_unique<MicrophoneInput>(),
        std::make_unique<SpeechRecognizer>(), std::make_unique<SpeechSynthesizer>()};
}

SpeechService::SpeechService(QObject *parent)
    : SpeechService(systemPlatform(), parent)
{
}

SpeechService::SpeechService(Platform platform, QObject *parent)
    : QObject(parent)
    , m_platform(std::move(platform))
{
    // The microphone feeds the recogniser directly; the service only hears the results.
    connect(m_platform.microphone.get(), &MicrophoneInput::audio, m_platform.recognizer.get(),
        &SpeechRecognizer::appendAudio);
    connect(
        m_platform.microphone.get(), &MicrophoneInput::failed, this, [this] { stopRecording(); });
    connect(m_platform.recognizer.get(), &SpeechRecognizer::result, this,
        &SpeechService::onRecognitionResult);
    connect(m_platform.recognizer.get(), &SpeechRecognizer::unavailable, this, [this] {
        // A report that arrives after the dictation has ended must not put up an error for it.
        if (!m_isRecording)
            return;
        stopRecording();
        setLastIssue(recognizerUnavailableText());
    });
    connect(m_platform.synthesizer.get(), &SpeechSynthesizer::finished, this,
        &SpeechService::onUtteranceEnded);
    connect(m_platform.synthesizer.get(), &SpeechSynthesizer::cancelled, this,
        &SpeechService::onUtteranceEnded);
}

SpeechService::~SpeechService()
{
    // Done in the body because the platform objects are members and are still alive here.
    stopRecording();
    if (m_isSpeaking)
        m_platform.synthesizer->stopSpeaking();
}

// --- Texts ------------------------------------------------------------------------------------

QString SpeechService::deniedText(const QString &what)
{
    return what
        + u" access is denied. Enable Tavrine in the desktop's settings \u2192 Privacy & Security \u2192 "_s
        + what + u"."_s;
}

QString SpeechService::permissionPendingText()
{
    return u"Speech recognition permission pending \u2014 try the mic button again."_s;
}

QString SpeechService::recognizerUnavailableText()
{
    return u"Speech recognizer unavailable for this language \u2014 check the installed dictation "
           u"languages "
           u"(pocketsphinx language models)."_s;
}

QString SpeechService::noInputDeviceText()
{
    return u"No audio input device detected."_s;
}

QString SpeechService::microphoneStartFailedText(const QString &reason)
{
    return u"Could not start the microphone: "_s + reason;
}

QString SpeechService::speechLocale()
{
    return L10n::language() == u"fr"_s ? u"fr-FR"_s : u"en-US"_s;
}

QString SpeechService::readAloudText(const QString &text)
{
    // Pieces at even positions lie outside fences; odd ones are code (with its language tag).
    const QStringList pieces = text.split(u"```"_s);
    QStringList spoken;
    // "a ```py x``` b" splits into "a ", "py x" and " b", and pieces 0 and 2 are read. After a
    // fence that is never closed, the remaining text is an odd piece and is left out.
    for (qsizetype i = 0; i < pieces.size(); i += 2)
        spoken.append(pieces[i]);
    return spoken.join(u" \u2026 "_s);
}

// --- Published state --------------------------------------------------------------------------

void SpeechService::setLastIssue(const QString &issue)
{
    if (m_lastIssue == issue)
        return;
    m_lastIssue = issue;
    Q_EMIT lastIssueChanged();
}

void SpeechService::setRecording(bool recording)
{
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged();
}

void SpeechService::setTranscript(const QString &text)
{
    if (m_transcript == text)
        return;
    m_transcript = text;
    Q_EMIT transcriptChanged();
}

void SpeechService::setSpeaking(bool speaking, const QUuid &messageID)
{
    // The message id first, then the flag, as readers of both expect.
    if (m_speakingMessageID != messageID) {
        m_speakingMessageID = messageID;
        Q_EMIT speakingMessageIDChanged();
    }
    if (m_isSpeaking != speaking) {
        m_isSpeaking = speaking;
        Q_EMIT isSpeakingChanged();
    }
}

// --- Dictation --------------------------------------------------------------------------------

void SpeechService::startRecording()
{
    // Without this, the same problem twice in a row would go unsignalled, since setLastIssue()
    // ignores an equal text.
    setLastIssue({});
    SpeechAuthorizer &authorizer = *m_platform.authorizer;
    switch (authorizer.microphoneStatus()) {
    case SpeechAuthorizationStatus::restricted:
    case SpeechAuthorizationStatus::denied:
        reportDenied(u"Microphone"_s, u"Privacy_Microphone"_s);
        return;
    case SpeechAuthorizationStatus::notDetermined: {
        // The answer may come after the service is gone; the guarded pointer is null by then,
        // where a captured this would dangle.
        QPointer<SpeechService> self(this);
        authorizer.requestMicrophoneAccess([self](bool granted) {
            if (!self)
                return;
            if (granted)
                self->requestSpeechAuthorization();
            else
                self->reportDenied(u"Microphone"_s, u"Privacy_Microphone"_s);
        });
        return;
    }
    case SpeechAuthorizationStatus::authorized:
        requestSpeechAuthorization();
        return;
    }
}

void SpeechService::requestSpeechAuthorization()
{
    QPointer<SpeechService> self(this);
    m_platform.authorizer->requestRecognitionAuthorization(
        [self](SpeechAuthorizationStatus status) {
            if (!self)
                return;
            switch (status) {
            case SpeechAuthorizationStatus::notDetermined:
                self->setLastIssue(permissionPendingText());
                break;
            case SpeechAuthorizationStatus::authorized:
                self->beginRecognition();
                break;
            case SpeechAuthorizationStatus::denied:
            case SpeechAuthorizationStatus::restricted:
                self->reportDenied(u"Speech Recognition"_s, u"Privacy_SpeechRecognition"_s);
                break;
            }
        });
}

void SpeechService::reportDenied(const QString &what, const QString &pane)
{
    // The flag is raised and signalled once, while the text and the privacy settings are brought
    // up at each refusal.
    if (!m_authorizationDenied) {
        m_authorizationDenied = true;
        Q_EMIT authorizationDeniedChanged();
    }
    setLastIssue(deniedText(what));
    m_platform.authorizer->openPrivacySettings(pane);
}

void SpeechService::beginRecognition()
{
    // Two starts can both be waiting for permission; the second to arrive here must not restart
    // the microphone or clear the running transcript.
    if (m_isRecording)
        return;
    SpeechRecognizer &recognizer = *m_platform.recognizer;
    QString locale = speechLocale();
    // The interface language is tried first, then the system's. If "fr-FR" is not supported but a
    // system tag "de-DE" is, dictation runs in "de-DE"; only when both fail is the problem
    // reported.
    if (!recognizer.supportsLocale(locale))
        locale = recognizer.systemLocaleTag();
    if (!recognizer.supportsLocale(locale)) {
        setLastIssue(recognizerUnavailableText());
        return;
    }
    MicrophoneInput &microphone = *m_platform.microphone;
    if (!microphone.hasInputDevice()) {
        setLastIssue(noInputDeviceText());
        return;
    }
    QString error;
    if (!microphone.start(&error)) {
        // The recording flag is still down here, so a failed start signals no recording change.
        microphone.stop();
        setLastIssue(microphoneStartFailedText(error));
        return;
    }
    // Cleared only once the microphone runs, so a failed attempt leaves the previous transcript in
    // place.
    setTranscript({});
    // The flag goes up before begin(), because results and unavailable reports are dropped while
    // it is down; one sent from inside begin() would be lost.
    setRecording(true);
    recognizer.begin(locale);
}

void SpeechService::onRecognitionResult(const QString &text, bool isFinal)
{
    // A result that comes in after the stop must not alter the transcript the user was left with.
    if (!m_isRecording)
        return;
    // Each result replaces the whole transcript and is not added to it. It is set before the stop,
    // so whoever reacts to the end of recording already finds the final text.
    setTranscript(text);
    if (isFinal)
        stopRecording();
}

void SpeechService::stopRecording()
{
    // Runs without looking at the flag, so the platform objects are told to stop even when no
    // dictation is on; setRecording() then signals nothing.
    m_platform.microphone->stop();
    m_platform.recognizer->cancel();
    setRecording(false);
}

// --- Read-aloud -------------------------------------------------------------------------------

void SpeechService::speak(const QString &text, const QUuid &messageID)
{
    // Listeners see the old reading end, with a null message id, before the new one begins.
    if (m_isSpeaking)
        stopSpeaking();
    setSpeaking(true, messageID);
    // 0.5 is the normal pace on the synthesiser's scale of 0 to 1.
    m_currentUtterance = m_platform.synthesizer->speak(readAloudText(text), speechLocale(), 0.5);
}

void SpeechService::stopSpeaking()
{
    // If the synthesiser signals the cancellation from inside this call, onUtteranceEnded() has
    // already reset the state and the lines below change nothing.
    m_platform.synthesizer->stopSpeaking();
    // With 0 here, a late end of the stopped utterance, say number 7, no longer matches and is
    // ignored.
    m_currentUtterance = 0;
    setSpeaking(false, QUuid());
}

void SpeechService::onUtteranceEnded(quint64 utterance)
{
    // The end of an utterance that a newer one replaced leaves the newer one's state alone.
    if (utterance != m_currentUtterance)
        return;
    m_currentUtterance = 0;
    setSpeaking(false, QUuid());
}
