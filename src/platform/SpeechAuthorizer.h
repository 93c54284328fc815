#pragma once

#include <QString>

#include <functional>

//! The answer to a question for microphone or speech-recognition access.
enum class SpeechAuthorizationStatus { notDetermined, restricted, denied, authorized };

//! Access to the microphone and to speech recognition. A Linux desktop asks no such questions
//! (sound servers and the offline recogniser need no grant), so this answers "authorised"; the
//! dictation flow still goes through it, in the order a permission-asking platform needs.
class SpeechAuthorizer {
public:
    virtual ~SpeechAuthorizer() = default;

    virtual SpeechAuthorizationStatus microphoneStatus() const;
    //! Asks for the microphone; `answer` runs later on the GUI thread.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> answer);
    //! Asks for speech recognition; `answer` runs later on the GUI thread.
    virtual void requestRecognitionAuthorization(
        std::function<void(SpeechAuthorizationStatus)> answer);
    //! Opens the desktop's privacy settings at `pane` ("Privacy_Microphone",
    //! "Privacy_SpeechRecognition") when the desktop has such a page; false when nothing opened.
    virtual bool openPrivacySettings(const QString &pane);
};
