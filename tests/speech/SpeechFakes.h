/*
 * Test doubles that record what a service asks of its platform and let a test play the platform's
 * part. Calls from the service leave traces in counters, lists and flags, while helpers such as
 * sendAudio(), deliver() and finish() emit signals the way a device or engine would. Answers to
 * access requests and the cancellation after a stop need a running event loop to arrive; the
 * helpers emit at once. FakeSpeech builds the four fakes, hands over their ownership and keeps
 * plain pointers for the test.
 */
#pragma once

// Stand-ins for the microphone, the recogniser, the synthesiser and the access questions, so the
// service's state machine can be driven without hardware.

#include "platform/MicrophoneInput.h"
#include "platform/SpeechAuthorizer.h"
#include "platform/SpeechRecognizer.h"
#include "platform/SpeechSynthesizer.h"
#include "services/speech/SpeechService.h"

#include <QStringList>
#include <QTimer>

#include <optional>

namespace speechtest {

//! Records every question in `log` and answers it on the next event-loop turn.
class FakeAuthorizer : public SpeechAuthorizer {
public:
    SpeechAuthorizationStatus micStatus = SpeechAuthorizationStatus::authorized;
    bool micAnswer = true;
    SpeechAuthorizationStatus recognitionAnswer = SpeechAuthorizationStatus::authorized;
    // Borrowed, and must point to a live list before the first call, since every method here
    // appends through it.
    QStringList *log = nullptr;

    SpeechAuthorizationStatus microphoneStatus() const override
    {
        log->append(QStringLiteral("microphone status"));
        return micStatus;
    }
    void requestMicrophoneAccess(std::function<void(bool)> answer) override
    {
        log->append(QStringLiteral("ask microphone"));
        // Both the callback and the present value of micAnswer are copied, so changing micAnswer
        // afterwards does not alter a question already asked.
        QTimer::singleShot(0, [answer, granted = micAnswer] { answer(granted); });
    }
    void requestRecognitionAuthorization(
        std::function<void(SpeechAuthorizationStatus)> answer) override
    {
        log->append(QStringLiteral("ask recognition"));
        QTimer::singleShot(0, [answer, status = recognitionAnswer] { answer(status); });
    }
    bool openPrivacySettings(const QString &pane) override
    {
        log->append(QStringLiteral("open ") + pane);
        return true;
    }
};

class FakeMicrophone : public MicrophoneInput {
public:
    bool device = true;
    // While set, start() fails with this text and leaves running as it was, though the attempt
    // still counts in starts.
    std::optional<QString> startError;
    bool running = false;
    int starts = 0;
    int stops = 0;

    bool hasInputDevice() const override { return device; }
    bool start(QString *errorText) override
    {
        ++starts;
        if (startError) {
            *errorText = *startError;
            return false;
        }
        running = true;
        return true;
    }
    void stop() override
    {
        ++stops;
        running = false;
    }
    void sendAudio(const QByteArray &pcm) { Q_EMIT audio(pcm); }
    void breakDown() { Q_EMIT failed(QStringLiteral("unplugged")); }
};

class FakeRecognizer : public SpeechRecognizer {
public:
    FakeRecognizer()
        : SpeechRecognizer(QString())
    {
    }

    QStringList supported {QStringLiteral("en-US")};
    QString systemTag = QStringLiteral("en-US");
    QStringList begun;
    int cancels = 0;
    // Neither begin() nor cancel() clears this, so audio from successive sessions runs together.
    QByteArray heard;
    bool running = false;

    bool supportsLocale(const QString &tag) const override { return supported.contains(tag); }
    QString systemLocaleTag() const override { return systemTag; }
    void begin(const QString &tag) override
    {
        begun.append(tag);
        running = true;
    }
    void appendAudio(const QByteArray &pcm) override { heard += pcm; }
    void cancel() override
    {
        ++cancels;
        running = false;
    }
    void deliver(const QString &text, bool isFinal = false) { Q_EMIT result(text, isFinal); }
    void failToLoad() { Q_EMIT unavailable(); }
};

//! Like the real synthesiser, the end of an utterance is told on a later event-loop turn.
class FakeSynthesizer : public SpeechSynthesizer {
public:
    struct Utterance {
        quint64 id;
        QString text, locale;
        double rate;
    };
    QList<Utterance> spoken;
    int stops = 0;
    quint64 current = 0;

    quint64 speak(const QString &text, const QString &locale, double rate) override
    {
        // Ids follow the list size: the first is 0 + 1 = 1, the next 2, which leaves 0 free to
        // mean that nothing is current.
        current = quint64(spoken.size() + 1);
        spoken.append({current, text, locale, rate});
        return current;
    }
    void stopSpeaking() override
    {
        ++stops;
        // The id is captured by value because current is zeroed before the timer fires. A second
        // stop in a row counts in stops but schedules no further cancellation. With this as
        // context, the timer is dropped if the fake is destroyed first.
        if (current)
            QTimer::singleShot(0, this, [this, id = current] { Q_EMIT cancelled(id); });
        current = 0;
    }
    void finish(quint64 id) { Q_EMIT finished(id); }
    void cancel(quint64 id) { Q_EMIT cancelled(id); }
};

//! A service over fakes, with the fakes at hand.
struct FakeSpeech {
    // Declared before service so that it is destroyed after it. The authorizer holds this member's
    // address, so the object must stay where it was built.
    QStringList log;
    FakeAuthorizer *authorizer;
    FakeMicrophone *microphone;
    FakeRecognizer *recognizer;
    FakeSynthesizer *synthesizer;
    std::unique_ptr<SpeechService> service;

    FakeSpeech()
    {
        auto a = std::make_unique<FakeAuthorizer>();
        auto m = std::make_unique<FakeMicrophone>();
        auto r = std::make_unique<FakeRecognizer>();
        auto s = std::make_unique<FakeSynthesizer>();
        // The plain pointers have to be taken before the moves below, which leave the unique_ptrs
        // empty.
        authorizer = a.get();
        authorizer->log = &log;
        microphone = m.get();
        recognizer = r.get();
        synthesizer = s.get();
        service = std::make_unique<SpeechService>(
            SpeechService::Platform {std::move(a), std::move(m), std::move(r), std::move(s)},
            nullptr);
    }
};

} // namespace speechtest
