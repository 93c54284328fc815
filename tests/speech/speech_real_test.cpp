// The real microphone, recogniser and synthesiser. Recognition of a recorded voice runs
// everywhere; the sound-server tests run in the full test environment (a PulseAudio null sink
// and a pipe microphone) and fail there when something is broken.

#include "TestSupport.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "platform/FliteVoice.h"
#include "platform/MicrophoneInput.h"
#include "platform/SpeechRecognizer.h"
#include "platform/SpeechSynthesizer.h"
#include "services/speech/SpeechService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

using testsupport::spin;
using testsupport::TempEnvTest;
using testsupport::waitUntil;

const QString kWeather = u"what is the weather today"_s;

// The PCM samples of a WAV file (the payload of its "data" chunk).
QByteArray wavSamples(const QByteArray &wav)
{
    qsizetype pos = 12; // "RIFF" size "WAVE"
    while (pos + 8 <= wav.size()) {
        const QByteArray id = wav.mid(pos, 4);
        const quint32 size = quint32(uchar(wav[pos + 4])) | quint32(uchar(wav[pos + 5])) << 8
            | quint32(uchar(wav[pos + 6])) << 16 | quint32(uchar(wav[pos + 7])) << 24;
        if (id == "data")
            return wav.mid(pos + 8, qsizetype(size));
        pos += 8 + qsizetype(size) + (size & 1);
    }
    return {};
}

// 16 kHz mono s16le speech made by flite's kal16 voice; empty when flite is missing.
QByteArray fliteSpeech(const QString &text)
{
    const QString flite = QStandardPaths::findExecutable(u"flite"_s);
    if (flite.isEmpty())
        return {};
    QTemporaryDir dir;
    const QString out = dir.filePath(u"speech.wav"_s);
    QProcess process;
    process.start(flite, {u"-voice"_s, u"kal16"_s, u"-t"_s, text, u"-o"_s, out});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? wavSamples(file.readAll()) : QByteArray();
}

QByteArray silence(double seconds)
{
    return QByteArray(qsizetype(seconds * 16000) * 2, '\0');
}

// Something the test needs from the machine: missing fails the full environment, else skips.
#define REQUIRE_OR_SKIP(condition, what)                                                           \
    if (!(condition)) {                                                                            \
        if (testsupport::fullEnvironment())                                                        \
            FAIL() << what;                                                                        \
        GTEST_SKIP() << what;                                                                      \
    }

// --- The recogniser alone ---------------------------------------------------------------------

TEST(SpeechRecognizerTest, FindsModelsByLocaleAndLanguage)
{
    SpeechRecognizer system;
    REQUIRE_OR_SKIP(QDir(SpeechRecognizer::defaultModelRoot() + u"/en-us"_s).exists(),
        "pocketsphinx-en-us missing");
    EXPECT_TRUE(system.supportsLocale(u"en-US"_s));
    EXPECT_TRUE(system.supportsLocale(u"en_GB"_s)) << "any English model serves English";
    EXPECT_FALSE(system.supportsLocale(u"fr-FR"_s));
    EXPECT_FALSE(system.supportsLocale(QString()));

    // A folder that lacks a part of the model is no model.
    QTemporaryDir root;
    QDir(root.path()).mkpath(u"en-us/en-us"_s);
    QFile(root.filePath(u"en-us/en-us/mdef"_s)).open(QIODevice::WriteOnly);
    QFile(root.filePath(u"en-us/en-us.lm.bin"_s)).open(QIODevice::WriteOnly);
    SpeechRecognizer incomplete(root.path());
    EXPECT_FALSE(incomplete.supportsLocale(u"en-US"_s));
    QSignalSpy unavailable(&incomplete, &SpeechRecognizer::unavailable);
    incomplete.begin(u"en-US"_s);
    EXPECT_EQ(unavailable.count(), 1);
}

TEST(SpeechRecognizerTest, RecognisesRecordedSpeechAndStartsAfreshForTheNextTask)
{
    const QByteArray weather = fliteSpeech(kWeather);
    const QByteArray hello = fliteSpeech(u"hello world"_s);
    REQUIRE_OR_SKIP(!weather.isEmpty() && !hello.isEmpty(), "flite missing");
    SpeechRecognizer recognizer;
    REQUIRE_OR_SKIP(recognizer.supportsLocale(u"en-US"_s), "pocketsphinx-en-us missing");

    QString text;
    QStringList results;
    QObject::connect(&recognizer, &SpeechRecognizer::result, [&](const QString &t, bool) {
        text = t;
        results.append(t);
    });
    const auto feed = [&](const QByteArray &pcm) {
        // Odd-sized pieces, as a sound server hands them over.
        for (qsizetype pos = 0; pos < pcm.size(); pos += 1023)
            recognizer.appendAudio(pcm.mid(pos, 1023));
    };
    // A sound server may also hand over seconds of audio at once, pause included.
    recognizer.begin(u"en-US"_s);
    recognizer.appendAudio(silence(0.3) + weather + silence(1.0));
    EXPECT_TRUE(waitUntil([&] { return text == kWeather; }, 60s)) << text.toStdString();
    EXPECT_GT(results.size(), 1) << "partial results come before the phrase ends";

    // Two phrases with a pause between them make one text.
    recognizer.cancel();
    text.clear();
    recognizer.begin(u"en-US"_s);
    feed(hello + silence(1.0) + weather + silence(1.0));
    EXPECT_TRUE(waitUntil([&] { return text == u"hello world "_s + kWeather; }, 60s))
        << text.toStdString();

    // After cancel, audio of the old task is not decoded into anything reported.
    recognizer.cancel();
    text.clear();
    feed(hello + silence(1.0));
    testsupport::spin(500ms);
    EXPECT_TRUE(text.isEmpty()) << text.toStdString();
}

// --- With a sound server ----------------------------------------------------------------------

// Writes `pcm` into the pipe microphone without blocking for ever.
bool writeToMicrophone(const QByteArray &pcm)
{
    const QByteArray path = qgetenv("TAVRINE_TEST_MIC_FIFO");
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    QElapsedTimer clock;
    clock.start();
    while (written < pcm.size() && clock.elapsed() < 20000) {
        pollfd p {fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::write(fd, pcm.constData() + written, size_t(pcm.size() - written));
        if (n > 0)
            written += n;
    }
    ::close(fd);
    return written == pcm.size();
}

bool soundServerReady()
{
    for (int i = 0; i < 50; ++i) {
        if (QProcess::execute(u"pactl"_s, {u"info"_s}) == 0)
            return true;
        testsupport::spin(100ms);
    }
    return false;
}

// How long a reading of `text` plays at the normal pace.
qint64 spokenLengthMs(const QString &text)
{
    qint64 total = 0;
    for (const QString &passage : FliteVoice::passages(SpeechService::readAloudText(text)))
        total += FliteVoice::synthesize(passage, 0.5).durationMs();
    return total;
}

// From the first to the last 20 ms of 16 kHz mono audio that is not silence; 0 when all is.
qint64 audibleSpanMs(const QByteArray &pcm)
{
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype windows = pcm.size() / 2 / 320;
    qsizetype first = -1, last = -1;
    for (qsizetype w = 0; w < windows; ++w) {
        const bool loud = std::any_of(
            samples + w * 320, samples + (w + 1) * 320, [](qint16 s) { return std::abs(s) > 300; });
        if (loud) {
            if (first < 0)
                first = w;
            last = w;
        }
    }
    return first < 0 ? 0 : (last - first + 1) * 20;
}

// Records what the sound server plays (the monitor of its default output) as 16 kHz mono.
class PlaybackRecording {
public:
    bool start()
    {
        const QString parec = QStandardPaths::findExecutable(u"parec"_s);
        if (parec.isEmpty())
            return false;
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
            [this] { m_pcm += m_process.readAllStandardOutput(); });
        m_process.start(parec,
            {u"-d"_s, u"@DEFAULT_MONITOR@"_s, u"--raw"_s, u"--format=s16le"_s, u"--rate=16000"_s,
                u"--channels=1"_s, u"--latency-msec=20"_s});
        // Recording has begun once the first silence comes in.
        return m_process.waitForStarted(5000)
            && waitUntil([&] { return m_pcm.size() >= 3200; }, 10s);
    }
    QByteArray stop()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
        m_pcm += m_process.readAllStandardOutput();
        return m_pcm;
    }
    const QByteArray &soFar() const { return m_pcm; }

private:
    QProcess m_process;
    QByteArray m_pcm;
};

class SoundServerTest : public TempEnvTest {
protected:
    void SetUp() override
    {
        if (!testsupport::fullEnvironment())
            GTEST_SKIP() << "needs the test environment's sound server";
        ASSERT_TRUE(soundServerReady()) << "PulseAudio is not answering";
        UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"en"_s);
    }
};

TEST_F(SoundServerTest, PipeMicrophoneDeliversWhatIsWritten)
{
    MicrophoneInput microphone;
    ASSERT_TRUE(microphone.hasInputDevice());
    QByteArray captured;
    QObject::connect(
        &microphone, &MicrophoneInput::audio, [&](const QByteArray &pcm) { captured += pcm; });
    QString error;
    ASSERT_TRUE(microphone.start(&error)) << error.toStdString();
    testsupport::spin(300ms);
    const QByteArray tone = QByteArray(32000, '\x11');
    bool written = false;
    std::thread writer([&] { written = writeToMicrophone(tone); });
    const bool all = waitUntil(
        [&] { return captured.contains(tone.left(4000)) && captured.size() >= tone.size(); }, 20s);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(all) << captured.size();
    microphone.stop();
}

TEST_F(SoundServerTest, DictationFromThePipeMicrophoneIsRecognised)
{
    const QByteArray weather = fliteSpeech(kWeather);
    ASSERT_FALSE(weather.isEmpty()) << "flite missing";
    SpeechService speech;
    QStringList transcripts;
    QObject::connect(&speech, &SpeechService::transcriptChanged, [&] {
        if (speech.isRecording())
            transcripts.append(speech.transcript());
    });
    speech.startRecording();
    ASSERT_TRUE(
        waitUntil([&] { return speech.isRecording() || !speech.lastIssue().isEmpty(); }, 10s));
    ASSERT_TRUE(speech.isRecording()) << speech.lastIssue().toStdString();
    testsupport::spin(300ms); // the capture stream is running

    bool written = false;
    std::thread writer([&] { written = writeToMicrophone(silence(0.3) + weather + silence(1.5)); });
    const bool heard = waitUntil([&] { return speech.transcript() == kWeather; }, 60s);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(heard) << "transcript: " << speech.transcript().toStdString();
    EXPECT_TRUE(speech.isRecording()) << "a pause does not end the dictation";
    EXPECT_TRUE(speech.lastIssue().isEmpty()) << speech.lastIssue().toStdString();
    // The text grew while recording, as a window copying it into the input field sees it.
    EXPECT_FALSE(transcripts.isEmpty());
    EXPECT_EQ(transcripts.last(), kWeather);

    speech.stopRecording();
    EXPECT_FALSE(speech.isRecording());
    EXPECT_EQ(speech.transcript(), kWeather);
}

TEST_F(SoundServerTest, ReadAloudSpeaksUntilTheEngineIsDone)
{
    SpeechService speech;
    const QUuid message = QUuid::createUuid();
    const QString reply
        = u"Hello world. This sentence takes a moment to say.\n```python\nprint(1)\n```"_s;
    const qint64 length = spokenLengthMs(reply);
    QElapsedTimer clock;
    clock.start();
    speech.speak(reply, message);
    EXPECT_TRUE(speech.isSpeaking());
    EXPECT_EQ(speech.speakingMessageID(), message);
    ASSERT_TRUE(waitUntil([&] { return !speech.isSpeaking(); }, 30s));
    // A failed playback ends at once; real speech of this sentence lasts seconds, and the reading
    // ends only once all of it has played.
    EXPECT_GT(clock.elapsed(), 1000);
    EXPECT_GE(clock.elapsed(), length);
    EXPECT_TRUE(speech.speakingMessageID().isNull());

    // A reply that is all code leaves only the pause mark to read, and still comes to an end.
    speech.speak(u"```bash\nls\n```"_s, message);
    EXPECT_TRUE(waitUntil([&] { return !speech.isSpeaking(); }, 15s));
}

TEST_F(SoundServerTest, ASecondReadingInterruptsTheFirstAndRunsToItsOwnEnd)
{
    const QString firstReply
        = u"This first reply is long enough to be interrupted while it is being read. It "
          u"goes on about nothing in particular for a good while longer. Nobody should hear "
          u"this last sentence of it, since the second reply replaces it."_s;
    const QString secondReply = u"The second reply is read to its end."_s;
    const qint64 firstLength = spokenLengthMs(firstReply);
    const qint64 secondLength = spokenLengthMs(secondReply);
    const qint64 secondAudible = audibleSpanMs(FliteVoice::synthesize(secondReply, 0.5).pcm);
    PlaybackRecording recording;
    REQUIRE_OR_SKIP(recording.start(), "parec cannot record the sound server's output");

    SpeechService speech;
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
    speech.speak(firstReply, first);
    // Interrupted while it is heard.
    ASSERT_TRUE(waitUntil([&] { return audibleSpanMs(recording.soFar()) > 0; }, 15s));
    spin(300ms);
    ASSERT_TRUE(speech.isSpeaking());
    QElapsedTimer clock;
    clock.start();
    speech.speak(secondReply, second);
    spin(400ms);
    EXPECT_TRUE(speech.isSpeaking()) << "the first reading's end did not clear the second";
    EXPECT_EQ(speech.speakingMessageID(), second);
    ASSERT_TRUE(waitUntil([&] { return !speech.isSpeaking(); }, 30s));
    EXPECT_GE(clock.elapsed(), secondLength);
    spin(300ms);

    // From the first reading's first sound to the second's last: a little of the first, then all
    // of the second. Had the first played on, its own length alone would show.
    const qint64 heard = audibleSpanMs(recording.stop());
    EXPECT_GE(heard, secondAudible - 100) << "the second reading was cut short";
    EXPECT_LT(heard, firstLength - 3000)
        << "the first reading played on after it was interrupted (" << firstLength << " ms long)";

    // Stopping ends the reading at once.
    speech.speak(u"Stopped before long."_s, first);
    testsupport::spin(300ms);
    speech.stopSpeaking();
    EXPECT_FALSE(speech.isSpeaking());
    testsupport::spin(300ms);
    EXPECT_FALSE(speech.isSpeaking());
}

// Stop and replace at every stage of a reading (synthesising, starting the sink, playing): each
// utterance ends exactly once, never inside the call that ended it, and a late synthesis of an
// interrupted one does not disturb the next.
TEST_F(SoundServerTest, InterruptionsAtAnyMomentEndEachUtteranceOnce)
{
    const QString longText
        = u"A reading that is interrupted at some moment. It would last quite a while."_s;
    struct Interruption {
        const char *name;
        std::chrono::milliseconds after;
        bool stop; // else the next reading replaces it
    };
    const Interruption interruptions[] = {
        {"ReplacedAtOnce", 0ms, false},
        {"StoppedAtOnce", 0ms, true},
        {"ReplacedEarly", 5ms, false},
        {"StoppedWhileStarting", 60ms, true},
        {"ReplacedWhileStarting", 150ms, false},
        {"StoppedWhilePlaying", 900ms, true},
        {"ReplacedWhilePlaying", 1200ms, false},
    };
    SpeechSynthesizer synthesizer;
    QList<std::pair<quint64, QString>> ends;
    QObject::connect(&synthesizer, &SpeechSynthesizer::finished, [&](quint64 u) {
        ends.append({u, u"finished"_s});
    });
    QObject::connect(&synthesizer, &SpeechSynthesizer::cancelled, [&](quint64 u) {
        ends.append({u, u"cancelled"_s});
    });

    QList<std::pair<quint64, QString>> expected;
    for (const Interruption &step : interruptions) {
        const qsizetype before = ends.size();
        const quint64 utterance = synthesizer.speak(longText, u"en-US"_s, 0.5);
        EXPECT_EQ(ends.size(), before) << step.name << ": told inside speak";
        spin(step.after);
        if (step.stop) {
            const qsizetype beforeStop = ends.size();
            synthesizer.stopSpeaking();
            EXPECT_EQ(ends.size(), beforeStop) << step.name << ": told inside stopSpeaking";
        }
        expected.append({utterance, u"cancelled"_s});
    }
    const quint64 last = synthesizer.speak(u"The last one is heard."_s, u"en-US"_s, 0.5);
    expected.append({last, u"finished"_s});
    ASSERT_TRUE(waitUntil([&] { return !ends.isEmpty() && ends.last().first == last; }, 30s));
    spin(500ms); // nothing more comes
    EXPECT_EQ(ends, expected);
}

// Deleting the synthesiser (the application quitting) while it synthesises or plays.
TEST_F(SoundServerTest, TheSynthesizerCanGoAtAnyMoment)
{
    for (const auto after : {0ms, 60ms, 800ms}) {
        for (const bool stopFirst : {false, true}) { // the speech service stops a reading first
            auto synthesizer = std::make_unique<SpeechSynthesizer>();
            synthesizer->speak(
                u"Cut off by the application quitting, at some moment."_s, u"en-US"_s, 0.5);
            spin(after);
            if (stopFirst)
                synthesizer->stopSpeaking();
            synthesizer.reset();
            spin(300ms); // a synthesis still running ends into nothing
        }
    }
}

// --- Without a sound server -------------------------------------------------------------------

// Runs in a child process whose PulseAudio address leads nowhere (see below).
class WithoutSoundServer : public TempEnvTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("TAVRINE_SPEECH_NO_SOUND") != u"1"_s)
            GTEST_SKIP() << "runs inside the child started by NoSoundServer";
    }
};

TEST_F(WithoutSoundServer, DictationReportsTheMissingDevice)
{
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"en"_s);
    SpeechService speech;
    speech.startRecording();
    ASSERT_TRUE(waitUntil([&] { return !speech.lastIssue().isEmpty(); }, 10s));
    EXPECT_EQ(speech.lastIssue(), u"No audio input device detected."_s);
    EXPECT_FALSE(speech.isRecording());
}

TEST_F(WithoutSoundServer, ReadAloudEndsCleanly)
{
    SpeechService speech;
    for (int i = 0; i < 2; ++i) { // the engine recovers for the next reading
        speech.speak(u"Nobody will hear this."_s, QUuid::createUuid());
        EXPECT_TRUE(waitUntil([&] { return !speech.isSpeaking(); }, 10s)) << "reading " << i;
        EXPECT_TRUE(speech.speakingMessageID().isNull());
    }
}

TEST(NoSoundServer, DictationAndReadingAloudFailCleanlyAndSayWhy)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PULSE_SERVER"_s, u"unix:/nonexistent/pulse/native"_s);
    env.insert(u"TAVRINE_SPEECH_NO_SOUND"_s, u"1"_s);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(), {u"--gtest_filter=WithoutSoundServer.*"_s});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 2 tests"_s)) << output.toStdString();
}

} // namespace
