/*
 * Drives SpeechService against the fakes bundled in FakeSpeech, so dictation and read-aloud are
 * checked without a microphone, a speech model or a sound server. A dictation passes through the
 * microphone question, the recognition question, the choice of a locale, the opening of the
 * microphone and then the recogniser, and the tests stop it at these stages in turn. The fakes
 * record what they were asked in a shared log and in counters, which the tests compare with the
 * service's own state. Answers and cancel notices arrive on later turns of the event loop, so a
 * test has to run the loop before it judges an outcome. Reading aloud is tracked by utterance
 * number, which lets a late notice be told apart from one about the current reading.
 */
#include "SpeechFakes.h"
#include "TestSupport.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"

#include <QSignalSpy>

namespace {

using namespace speechtest;
using testsupport::spin;
using testsupport::TempEnvTest;
using testsupport::waitUntil;
using Status = SpeechAuthorizationStatus;

// Compared as a whole with lastIssue(), so a change of wording or punctuation in the service has
// to be repeated here.
const QString kMicDenied
    = u"Microphone access is denied. Enable Tavrine in the desktop's settings \u2192 Privacy & Security \u2192 Microphone."_s;
const QString kRecognitionDenied
    = u"Speech Recognition access is denied. Enable Tavrine in the desktop's settings "
      u"\u2192 Privacy & Security \u2192 Speech Recognition."_s;
const QString kPending
    = u"Speech recognition permission pending \u2014 try the mic button again."_s;

//! Runs the event loop until the dictation just asked for has started or been refused: the fakes
//! answer each question on a later turn of the loop, one after the other.
bool startSettles(FakeSpeech &speech)
{
    // True for a refusal as well as for a start, so callers still check isRecording(). An issue
    // left from an earlier attempt would end the wait at once; that does not happen because
    // startRecording() clears the issue before it returns.
    return waitUntil(
        [&] { return speech.service->isRecording() || !speech.service->lastIssue().isEmpty(); });
}

// --- Access questions -------------------------------------------------------------------------

struct AccessCase {
    const char *name;
    Status micStatus;
    // Matters where micStatus is notDetermined. The denied and restricted rows set it to true and
    // still expect a refusal, because the question is not put again.
    bool micAnswer;
    // There is no separate status for recognition: the question is asked even when access was
    // already granted, and its answer decides.
    Status recognitionAnswer;
    // The complete log in order, including the settings pages opened after a refusal, so an extra
    // or swapped step fails the case.
    QStringList questions;
    QString issue;
    // Expected authorizationDenied(). It is not the same as having an issue: a pending recognition
    // answer leaves a message but is no denial.
    bool denied;
    bool recording;
};

// Example: in the first-use row the microphone status is notDetermined, so the microphone is asked
// for; the answer true leads on to the recognition question, and authorized there starts the
// recording with no issue. With the answer false the flow ends at the microphone settings page and
// recognition is never asked.
const AccessCase kAccessCases[] = {
    {"BothGrantedStartsWithoutPrompt", Status::authorized, true, Status::authorized,
        {u"microphone status"_s, u"ask recognition"_s}, {}, false, true},
    {"FirstUseAsksMicrophoneThenRecognition", Status::notDetermined, true, Status::authorized,
        {u"microphone status"_s, u"ask microphone"_s, u"ask recognition"_s}, {}, false, true},
    {"RefusedMicrophoneNeverAsksRecognition", Status::notDetermined, false, Status::authorized,
        {u"microphone status"_s, u"ask microphone"_s, u"open Privacy_Microphone"_s}, kMicDenied,
        true, false},
    {"DeniedMicrophoneOpensSettingsWithoutAsking", Status::denied, true, Status::authorized,
        {u"microphone status"_s, u"open Privacy_Microphone"_s}, kMicDenied, true, false},
    {"RestrictedMicrophoneCountsAsDenied", Status::restricted, true, Status::authorized,
        {u"microphone status"_s, u"open Privacy_Microphone"_s}, kMicDenied, true, false},
    {"DeniedRecognition", Status::authorized, true, Status::denied,
        {u"microphone status"_s, u"ask recognition"_s, u"open Privacy_SpeechRecognition"_s},
        kRecognitionDenied, true, false},
    {"RestrictedRecognition", Status::authorized, true, Status::restricted,
        {u"microphone status"_s, u"ask recognition"_s, u"open Privacy_SpeechRecognition"_s},
        kRecognitionDenied, true, false},
    {"UndeterminedRecognitionIsPending", Status::authorized, true, Status::notDetermined,
        {u"microphone status"_s, u"ask recognition"_s}, kPending, false, false},
};

class SpeechAccessTest : public TempEnvTest, public ::testing::WithParamInterface<AccessCase> { };

TEST_P(SpeechAccessTest, AsksInOrderAndReportsRefusals)
{
    const AccessCase &c = GetParam();
    FakeSpeech speech;
    speech.authorizer->micStatus = c.micStatus;
    speech.authorizer->micAnswer = c.micAnswer;
    speech.authorizer->recognitionAnswer = c.recognitionAnswer;
    speech.service->startRecording();
    // The answers come later; the denial of a known refusal does not wait for one.
    if (c.micStatus == Status::denied || c.micStatus == Status::restricted) {
        // Checked before the event loop has run again, which proves that the sentence is set
        // inside startRecording() itself.
        EXPECT_EQ(speech.service->lastIssue(), c.issue);
    }
    // The result is ignored on purpose: after a timeout the expectations below show which part
    // differs, which a single false would not.
    waitUntil([&] {
        return speech.log == c.questions && speech.service->lastIssue() == c.issue
            && speech.service->isRecording() == c.recording;
    });
    EXPECT_EQ(speech.log, c.questions);
    EXPECT_EQ(speech.service->lastIssue(), c.issue);
    EXPECT_EQ(speech.service->authorizationDenied(), c.denied);
    EXPECT_EQ(speech.service->isRecording(), c.recording);
    // Capture runs exactly when a dictation does, so a refusal at either question must not leave
    // the microphone open.
    EXPECT_EQ(speech.microphone->running, c.recording);
}

// GoogleTest builds the test names from these, so a new row needs a unique name made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Flows, SpeechAccessTest, ::testing::ValuesIn(kAccessCases),
    [](const auto &info) { return std::string(info.param.name); });

using SpeechAccessLifetimeTest = TempEnvTest;

TEST_F(SpeechAccessLifetimeTest, DenialStaysSetAndAnswersAfterTheServiceIsGoneAreDropped)
{
    {
        FakeSpeech speech;
        speech.authorizer->micStatus = Status::denied;
        speech.service->startRecording();
        // The same service is used again with access now granted: the second start clears the
        // message and records, while the denied flag keeps its value.
        speech.authorizer->micStatus = Status::authorized;
        speech.service->startRecording();
        EXPECT_TRUE(startSettles(speech));
        EXPECT_TRUE(speech.service->isRecording());
        EXPECT_TRUE(speech.service->lastIssue().isEmpty());
        EXPECT_TRUE(speech.service->authorizationDenied()) << "never reset";
    }
    // The service is destroyed while its questions wait for an answer.
    FakeSpeech speech;
    // Leaves the microphone question open, so an answer is still due when the service is
    // destroyed.
    speech.authorizer->micStatus = Status::notDetermined;
    speech.service->startRecording();
    // No turn of the loop may come between the start and this reset, or the answer would reach a
    // living service and the test would prove nothing.
    speech.service.reset();
    // Gives the late answers their turn. There is no expectation here; the test passes by getting
    // through this without touching the destroyed service.
    spin(20ms);
}

// --- Starting a dictation ---------------------------------------------------------------------

struct LocaleCase {
    const char *name;
    const char16_t *appLanguage;
    // The locales for which the fake recogniser claims to have a model.
    QStringList supported;
    // Consulted for French when fr-FR has no model. The English and German rows set de-DE here and
    // still get en-US.
    const char16_t *systemTag;
    QString begun; // empty: no dictation starts
};

// French tries fr-FR, then the system locale, and then gives up: with a system tag of fr-CA and
// only an en-US model nothing starts, although English could be recognised. Other values go
// straight to en-US. The comparison is case-sensitive, so "FR" gets en-US even with a French model
// present.
const LocaleCase kLocaleCases[] = {
    {"FrenchUsesFrenchWhenAModelExists", u"fr", {u"fr-FR"_s, u"en-US"_s}, u"en-US", u"fr-FR"_s},
    {"FrenchFallsBackToTheSystemLocale", u"fr", {u"en-US"_s}, u"en-US", u"en-US"_s},
    {"FrenchWithoutAnyModelIsUnavailable", u"fr", {u"en-US"_s}, u"fr-CA", {}},
    {"EnglishUsesUsEnglish", u"en", {u"en-US"_s}, u"de-DE", u"en-US"_s},
    {"OtherLanguageUsesUsEnglish", u"de", {u"en-US"_s}, u"de-DE", u"en-US"_s},
    {"UpperCaseFrIsNotFrench", u"FR", {u"fr-FR"_s, u"en-US"_s}, u"en-US", u"en-US"_s},
    {"NoModelAtAll", u"en", {}, u"en-US", {}},
};

class SpeechLocaleTest : public TempEnvTest, public ::testing::WithParamInterface<LocaleCase> { };

TEST_P(SpeechLocaleTest, ChoosesTheRecognitionLocale)
{
    const LocaleCase &c = GetParam();
    // Written before the service is built, so the test holds whether the language is read at
    // construction or at the start of a dictation.
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, QString::fromUtf16(c.appLanguage));
    FakeSpeech speech;
    speech.recognizer->supported = c.supported;
    speech.recognizer->systemTag = QString::fromUtf16(c.systemTag);
    speech.service->startRecording();
    EXPECT_TRUE(startSettles(speech));
    if (c.begun.isEmpty()) {
        EXPECT_TRUE(speech.recognizer->begun.isEmpty());
        // The locale is settled before capture begins, so a missing model never opens the
        // microphone.
        EXPECT_EQ(speech.microphone->starts, 0);
        EXPECT_FALSE(speech.service->isRecording());
        EXPECT_EQ(speech.service->lastIssue(), SpeechService::recognizerUnavailableText());
    } else {
        // Comparing the whole list also proves that the recogniser was begun once and that no
        // other locale was tried first.
        EXPECT_EQ(speech.recognizer->begun, QStringList {c.begun});
        EXPECT_TRUE(speech.service->isRecording());
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, SpeechLocaleTest, ::testing::ValuesIn(kLocaleCases),
    [](const auto &info) { return std::string(info.param.name); });

using SpeechDictationTest = TempEnvTest;

TEST_F(SpeechDictationTest, HardwareProblemsLeaveTheServiceIdleWithTheirSentence)
{
    {
        FakeSpeech speech;
        speech.microphone->device = false;
        speech.service->startRecording();
        EXPECT_TRUE(startSettles(speech));
        EXPECT_EQ(speech.service->lastIssue(), u"No audio input device detected."_s);
        // A missing device is noticed before any attempt to open it.
        EXPECT_EQ(speech.microphone->starts, 0);
        EXPECT_FALSE(speech.service->isRecording());
    }
    {
        FakeSpeech speech;
        speech.microphone->startError = u"The audio device could not be opened."_s;
        speech.service->startRecording();
        EXPECT_TRUE(startSettles(speech));
        EXPECT_EQ(speech.service->lastIssue(),
            u"Could not start the microphone: The audio device could not be opened."_s);
        EXPECT_FALSE(speech.service->isRecording());
        // At least one stop, not exactly one: the test requires the release after a failed start
        // but leaves open how often it is requested.
        EXPECT_GE(speech.microphone->stops, 1) << "capture released";
        // The recogniser is begun after the microphone has started, so a failed start leaves no
        // recognition task behind.
        EXPECT_TRUE(speech.recognizer->begun.isEmpty());
    }
}

TEST_F(SpeechDictationTest, TranscriptFollowsResultsWhileRecordingAndStaysAfterwards)
{
    FakeSpeech speech;
    // Connected before the first start so that both changes are counted: one on starting and one
    // on stopping. The late result and the second stop must add none, hence the 2 below.
    QSignalSpy recording(speech.service.get(), &SpeechService::isRecordingChanged);
    speech.service->startRecording();
    EXPECT_TRUE(startSettles(speech));
    speech.recognizer->deliver(u"what is"_s);
    speech.microphone->sendAudio(QByteArray(640, '\x01'));
    EXPECT_EQ(speech.recognizer->heard.size(), 640) << "the microphone feeds the recogniser";
    // A result carries the whole text so far and replaces the transcript; appending would give
    // "what iswhat is the weather".
    speech.recognizer->deliver(u"what is the weather"_s);
    EXPECT_EQ(speech.service->transcript(), u"what is the weather"_s);

    // Pressing the button again stops; the text stays.
    speech.service->stopRecording();
    EXPECT_FALSE(speech.service->isRecording());
    EXPECT_FALSE(speech.microphone->running);
    EXPECT_FALSE(speech.recognizer->running);
    EXPECT_EQ(speech.service->transcript(), u"what is the weather"_s);
    // A late result of the stopped dictation changes nothing.
    speech.recognizer->deliver(u"what is the weather today"_s);
    EXPECT_EQ(speech.service->transcript(), u"what is the weather"_s);
    speech.service->stopRecording(); // harmless when idle
    EXPECT_EQ(recording.count(), 2);

    // The next dictation starts from an empty transcript.
    QSignalSpy transcript(speech.service.get(), &SpeechService::transcriptChanged);
    speech.service->startRecording();
    EXPECT_TRUE(startSettles(speech));
    EXPECT_TRUE(speech.service->isRecording());
    EXPECT_EQ(speech.service->transcript(), QString());
    // Clearing the old text is announced once, so a view bound to the transcript empties as well.
    EXPECT_EQ(transcript.count(), 1);
}

TEST_F(SpeechDictationTest, FinalResultOrFailureEndsTheDictationWithoutAMessage)
{
    const struct {
        const char *name;
        // Ends the running dictation from outside the service, each case through a different fake.
        std::function<void(FakeSpeech &)> end;
        QString issue;
    } cases[] = {
        {"final result", [](FakeSpeech &s) { s.recognizer->deliver(u"hello world"_s, true); }, {}},
        {"microphone failure", [](FakeSpeech &s) { s.microphone->breakDown(); }, {}},
        {"model fails to load", [](FakeSpeech &s) { s.recognizer->failToLoad(); },
            SpeechService::recognizerUnavailableText()},
    };
    for (const auto &c : cases) {
        FakeSpeech speech;
        speech.service->startRecording();
        EXPECT_TRUE(startSettles(speech));
        // Puts text in place first, so that its survival can be checked after each kind of end.
        speech.recognizer->deliver(u"hello"_s);
        c.end(speech);
        EXPECT_FALSE(speech.service->isRecording()) << c.name;
        EXPECT_FALSE(speech.microphone->running) << c.name;
        // Exactly one cancel, even when the recogniser itself ended the dictation with a final
        // result or a load failure.
        EXPECT_EQ(speech.recognizer->cancels, 1) << c.name;
        EXPECT_EQ(speech.service->lastIssue(), c.issue) << c.name;
        // A prefix, because the final result extends the text to "hello world" while the two
        // failures leave "hello".
        EXPECT_TRUE(speech.service->transcript().startsWith(u"hello"_s)) << c.name;
    }
}

TEST_F(SpeechDictationTest, StartingAgainWhileRecordingOnlyClearsTheIssue)
{
    FakeSpeech speech;
    speech.service->startRecording();
    EXPECT_TRUE(startSettles(speech));
    speech.recognizer->deliver(u"keep this"_s);
    speech.service->setLastIssue(u"something earlier"_s);
    // Drops the questions of the first start, so the log below holds those of the second alone.
    speech.log.clear();
    speech.service->startRecording();
    EXPECT_TRUE(speech.service->lastIssue().isEmpty());
    // A fixed wait, since startSettles() would return at once while the dictation is already
    // recording.
    spin(20ms);
    // Access is asked for again although a dictation is running; the counts below show that the
    // answers do not start a second one.
    EXPECT_EQ(speech.log, (QStringList {u"microphone status"_s, u"ask recognition"_s}));
    EXPECT_EQ(speech.recognizer->begun.size(), 1);
    EXPECT_EQ(speech.microphone->starts, 1);
    EXPECT_EQ(speech.service->transcript(), u"keep this"_s);
    EXPECT_TRUE(speech.service->isRecording());
}

// --- Read-aloud -------------------------------------------------------------------------------

TEST(ReadAloudTextTest, LeavesOutFencedCode)
{
    const struct {
        const char16_t *text;
        const char16_t *spoken;
    } cases[] = {
        {u"Just a sentence.", u"Just a sentence."},
        {u"First.\n```swift\nlet x = 1\n```\nSecond.", u"First.\n \u2026 \nSecond."},
        {u"Odd fences.\n```\ncode never closed", u"Odd fences.\n"},
        {u"A ```x``` B ```y``` C", u"A  \u2026  B  \u2026  C"},
        {u"```only code```", u" \u2026 "},
        {u"**Bold** and `inline` stay", u"**Bold** and `inline` stay"},
        {u"", u""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            SpeechService::readAloudText(QString::fromUtf16(c.text)), QString::fromUtf16(c.spoken));
}

using SpeechReadAloudTest = TempEnvTest;

TEST_F(SpeechReadAloudTest, SpeaksWithTheInterfaceLocaleAtNormalPace)
{
    for (const auto &[language, locale] : {std::pair {u"fr"_s, u"fr-FR"_s},
             std::pair {u"en"_s, u"en-US"_s}, std::pair {u"de"_s, u"en-US"_s}}) {
        UserDefaults::standard().setValue(SettingsKeys::appLanguage, language);
        FakeSpeech speech;
        speech.service->speak(u"Bonjour"_s, QUuid::createUuid());
        // Has to be an ASSERT: the lines below index the first entry, which would be out of range
        // if nothing was spoken.
        ASSERT_EQ(speech.synthesizer->spoken.size(), 1);
        EXPECT_EQ(speech.synthesizer->spoken[0].locale, locale) << language.toStdString();
        // The same rate value that the real-engine tests use for the normal pace.
        EXPECT_EQ(speech.synthesizer->spoken[0].rate, 0.5);
        EXPECT_EQ(speech.synthesizer->spoken[0].text, u"Bonjour"_s);
    }
}

TEST_F(SpeechReadAloudTest, SpeakingStateFollowsTheUtterance)
{
    FakeSpeech speech;
    SpeechService &service = *speech.service;
    QStringList order;
    // Records the order of the two signals: the message ID is announced before the speaking state,
    // so a listener reacting to isSpeakingChanged can already look up which message is read.
    QObject::connect(
        &service, &SpeechService::speakingMessageIDChanged, [&] { order.append(u"id"_s); });
    QObject::connect(
        &service, &SpeechService::isSpeakingChanged, [&] { order.append(u"speaking"_s); });
    const QUuid message = QUuid::createUuid();
    service.speak(u"Hello"_s, message);
    EXPECT_TRUE(service.isSpeaking());
    EXPECT_EQ(service.speakingMessageID(), message);
    EXPECT_EQ(order, (QStringList {u"id"_s, u"speaking"_s}));

    speech.synthesizer->finish(speech.synthesizer->current);
    EXPECT_FALSE(service.isSpeaking());
    EXPECT_TRUE(service.speakingMessageID().isNull());

    service.speak(u"Again"_s, message);
    service.stopSpeaking();
    EXPECT_FALSE(service.isSpeaking()) << "stops at once";
    // The count is 1 after two readings: the first ended by itself, and starting a reading while
    // idle does not stop the synthesiser.
    EXPECT_EQ(speech.synthesizer->stops, 1);
    spin(20ms); // the cancel notice arrives and changes nothing
    EXPECT_FALSE(service.isSpeaking());
}

TEST_F(SpeechReadAloudTest, SecondMessageInterruptsTheFirstAndSurvivesItsCancelNotice)
{
    FakeSpeech speech;
    SpeechService &service = *speech.service;
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
    service.speak(u"First reply"_s, first);
    // Kept now, because the fake's current number moves on with the second speak() and the first
    // could no longer be named.
    const quint64 firstUtterance = speech.synthesizer->current;
    service.speak(u"Second reply"_s, second);
    EXPECT_EQ(speech.synthesizer->stops, 1) << "the first is stopped at once";
    EXPECT_EQ(speech.synthesizer->spoken.size(), 2);

    // The interrupted utterance's cancel (and even a stray finish) arrives after the second began.
    spin(20ms);
    // The service must compare the utterance number and ignore this one. If it took any finish as
    // the end of the current reading, the second message would lose its speaking state while still
    // being read.
    speech.synthesizer->finish(firstUtterance);
    EXPECT_TRUE(service.isSpeaking());
    EXPECT_EQ(service.speakingMessageID(), second);

    // The matching number does end the reading, which shows that the notices above were dropped
    // for their number and not because notices are ignored altogether.
    speech.synthesizer->finish(speech.synthesizer->current);
    EXPECT_FALSE(service.isSpeaking());
    EXPECT_TRUE(service.speakingMessageID().isNull());
}

} // namespace
