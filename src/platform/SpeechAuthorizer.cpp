/*
 * Grants both kinds of access without asking, and opens the microphone page of GNOME Settings
 * where that program is installed.
 */
#include "platform/SpeechAuthorizer.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

using namespace Qt::StringLiterals;

SpeechAuthorizationStatus SpeechAuthorizer::microphoneStatus() const
{
    return SpeechAuthorizationStatus::authorized;
}

void SpeechAuthorizer::requestMicrophoneAccess(std::function<void(bool)> answer)
{
    // The zero timer lets this call return before the answer runs, so the caller is not re-entered
    // from within its own request.
    QTimer::singleShot(0, [answer = std::move(answer)] { answer(true); });
}

void SpeechAuthorizer::requestRecognitionAuthorization(
    std::function<void(SpeechAuthorizationStatus)> answer)
{
    QTimer::singleShot(
        0, [answer = std::move(answer)] { answer(SpeechAuthorizationStatus::authorized); });
}

bool SpeechAuthorizer::openPrivacySettings(const QString &pane)
{
    // GNOME Settings has a microphone page; speech recognition has no page on any Linux desktop.
    if (pane != u"Privacy_Microphone"_s)
        return false;
    // The path is empty when the program is not found.
    const QString program = QStandardPaths::findExecutable(u"gnome-control-center"_s);
    return !program.isEmpty() && QProcess::startDetached(program, {u"microphone"_s});
}
