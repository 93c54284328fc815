#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

class MicrophoneInput;
class SpeechAuthorizer;
class SpeechRecognizer;
class SpeechSynthesizer;

//! Dictation (microphone → text for the input field) and read-aloud (a reply read with the
//! system voice). One long-lived service; all published state changes on the GUI thread.
//!
//! Dictation: `startRecording()` asks for the microphone, then for speech recognition, then
//! starts recording; `transcript` follows the recognised text while `isRecording` is true and
//! keeps it afterwards. Every problem ends in `lastIssue`, a sentence for the user.
//! Read-aloud: `speak()` reads a message (fenced code left out), `stopSpeaking()` stops it;
//! `isSpeaking` / `speakingMessageID` name the message being read.
class SpeechService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)
    Q_PROPERTY(QUuid speakingMessageID READ speakingMessageID NOTIFY speakingMessageIDChanged)
    Q_PROPERTY(bool authorizationDenied READ authorizationDenied NOTIFY authorizationDeniedChanged)
    Q_PROPERTY(QString lastIssue READ lastIssue WRITE setLastIssue NOTIFY lastIssueChanged)

public:
    //! The platform pieces the service drives; tests hand in stand-ins.
    struct Platform {
        std::unique_ptr<SpeechAuthorizer> authorizer;
        std::unique_ptr<MicrophoneInput> microphone;
        std::unique_ptr<SpeechRecognizer> recognizer;
        std::unique_ptr<SpeechSynthesizer> synthesizer;
    };
    //! The real microphone, pocketsphinx and flite.
    static Platform systemPlatform();

    explicit SpeechService(QObject *parent = nullptr);
    SpeechService(Platform platform, QObject *parent);
    ~SpeechService() override;

    bool isRecording() const { return m_isRecording; }
    QString transcript() const { return m_transcript; }
    bool isSpeaking() const { return m_isSpeaking; }
    //! The message being read aloud; null when none.
    QUuid speakingMessageID() const { return m_speakingMessageID; }
    //! Set once microphone or speech-recognition access was refused; never reset.
    bool authorizationDenied() const { return m_authorizationDenied; }
    //! The last dictation problem; empty when none.
    QString lastIssue() const { return m_lastIssue; }
    //! The message list clears it (an empty text) when the user dismisses it.
    void setLastIssue(const QString &issue);

    //! Asks for access and starts a dictation; returns at once, the outcome shows in the state.
    void startRecording();
    //! Stops the dictation; `transcript` keeps its text. Harmless when none runs.
    void stopRecording();
    //! Reads `text` aloud for message `messageID`, stopping any reading first.
    void speak(const QString &text, const QUuid &messageID);
    void stopSpeaking();

    //! The locale of dictation and read-aloud: "fr-FR" when the interface is French, else "en-US".
    static QString speechLocale();
    //! What is read of a message: the text outside fenced code blocks, pieces joined by " … ".
    static QString readAloudText(const QString &text);

    // The sentences of the problems dictation reports.
    static QString deniedText(const QString &what);
    static QString permissionPendingText();
    static QString recognizerUnavailableText();
    static QString noInputDeviceText();
    static QString microphoneStartFailedText(const QString &reason);

Q_SIGNALS:
    void isRecordingChanged();
    void transcriptChanged();
    void isSpeakingChanged();
    void speakingMessageIDChanged();
    void authorizationDeniedChanged();
    void lastIssueChanged();

private:
    void requestSpeechAuthorization();
    void reportDenied(const QString &what, const QString &pane);
    void beginRecognition();
    void onRecognitionResult(const QString &text, bool isFinal);
    void onUtteranceEnded(quint64 utterance);

    void setRecording(bool recording);
    void setTranscript(const QString &text);
    void setSpeaking(bool speaking, const QUuid &messageID);

    Platform m_platform;
    bool m_isRecording = false;
    QString m_transcript;
    bool m_isSpeaking = false;
    QUuid m_speakingMessageID;
    bool m_authorizationDenied = false;
    QString m_lastIssue;
    quint64 m_currentUtterance = 0;
};
