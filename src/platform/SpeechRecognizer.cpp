/*
 * Turns a stream of 16-bit audio into text with pocketsphinx, decoding on a thread of its own.
 * SpeechRecognizer picks a model folder for the locale, numbers each task and posts begin, audio
 * and cancel to the worker as queued calls, which run there in the order they were posted. The
 * worker cuts the audio into phrases at pauses and posts the text back. Both sides compare task
 * numbers, so audio or results left over from an earlier task are dropped.
 */
#include "platform/SpeechRecognizer.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <pocketsphinx.h>

using namespace Qt::StringLiterals;

namespace {

struct ModelFiles {
    QString acoustic, languageModel, dictionary;
};

// A model folder holds an acoustic model folder (with its "mdef"), a language model
// (*.lm.bin, not the phone one) and a pronunciation dictionary (*.dict).
std::optional<ModelFiles> modelFiles(const QString &folder)
{
    const QDir dir(folder);
    ModelFiles files;
    // Entries come sorted by name and the first of each kind is kept, so with a.dict and b.dict
    // the choice is a.dict on every run.
    for (const QFileInfo &entry :
        dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.isDir() && QFileInfo::exists(entry.filePath() + u"/mdef"_s)
            && files.acoustic.isEmpty())
            files.acoustic = entry.filePath();
        else if (entry.isFile() && entry.fileName().endsWith(u".lm.bin"_s)
            && !entry.fileName().contains(u"-phone"_s) && files.languageModel.isEmpty())
            files.languageModel = entry.filePath();
        else if (entry.isFile() && entry.fileName().endsWith(u".dict"_s)
            && files.dictionary.isEmpty())
            files.dictionary = entry.filePath();
    }
    if (files.acoustic.isEmpty() || files.languageModel.isEmpty() || files.dictionary.isEmpty())
        return std::nullopt;
    return files;
}

// Gives one spelling to compare: en_US becomes en-us.
QString normalisedTag(const QString &tag)
{
    return QString(tag).replace(u'_', u'-').toLower();
}

} // namespace

//! Lives on the recogniser's thread and owns the decoder there.
class RecognizerWorker : public QObject {
public:
    ~RecognizerWorker() override { unload(); }

    // Everything below runs on the worker's thread.
    void begin(quint64 task, const QString &folder)
    {
        // load() keeps the decoder when the folder is unchanged, so an utterance left open by the
        // last task must be closed here or its audio would run into the new one.
        endUtterance();
        m_task = task;
        m_leftover.clear();
        m_phrases.clear();
        m_heardSpeech = false;
        m_samplesSincePartial = 0;
        if (!load(folder)) {
            m_task = 0;
            report([](SpeechRecognizer *r) { Q_EMIT r->unavailable(); }, task);
        }
    }

    void append(quint64 task, const QByteArray &pcm)
    {
        if (task != m_task || !m_decoder)
            return;
        QByteArray samples = m_leftover + pcm;
        m_leftover.clear();
        // A chunk may end in the middle of a sample. Of 5 bytes, 4 are decoded and 1 is kept; with
        // a next chunk of 3 bytes that makes 4, again two whole samples.
        if (samples.size() % 2) {
            m_leftover = samples.right(1);
            samples.chop(1);
        }
        // The pause test looks at the voice detector between blocks, so a long stretch of audio
        // that arrives at once is decoded in small blocks.
        const auto *data = reinterpret_cast<const int16 *>(samples.constData());
        const size_t count = size_t(samples.size() / 2);
        // 2500 samples are decoded as 1024, 1024 and 452.
        for (size_t offset = 0; offset < count; offset += kBlock)
            decode(data + offset, std::min(kBlock, count - offset));
    }

    void decode(const int16 *data, size_t count)
    {
        // The first audio opens the utterance, both at the start of a task and after a pause has
        // closed the last one.
        if (!m_inUtterance) {
            ps_start_utt(m_decoder);
            m_inUtterance = true;
        }
        // The two FALSE arguments ask for the search to run now and say that this block is not the
        // whole utterance.
        ps_process_raw(m_decoder, data, count, FALSE, FALSE);
        // Silence counts too. With full blocks the limit of 4000 is reached at the fourth, at 4096
        // samples.
        m_samplesSincePartial += count;
        const bool inSpeech = ps_get_in_speech(m_decoder);
        if (inSpeech)
            m_heardSpeech = true;
        // Silence before the first speech does not end a phrase.
        if (m_heardSpeech && !inSpeech) {
            // A pause ends the phrase: keep its final text and listen for the next one.
            ps_end_utt(m_decoder);
            m_inUtterance = false;
            m_heardSpeech = false;
            const QString phrase = hypothesis();
            if (!phrase.isEmpty())
                m_phrases.append(phrase);
            // Sent even when the phrase came out empty, so that the settled text replaces the last
            // partial one.
            deliver(m_phrases.join(u' '));
        } else if (m_heardSpeech && m_samplesSincePartial >= kPartialEvery) {
            m_samplesSincePartial = 0;
            // A copy, because the partial text may still change and must not enter the settled
            // phrases.
            QStringList text = m_phrases;
            const QString partial = hypothesis();
            if (!partial.isEmpty())
                text.append(partial);
            deliver(text.join(u' '));
        }
    }

    void cancel(quint64 task)
    {
        if (task != m_task)
            return;
        // The open phrase is given up: its text is not delivered.
        endUtterance();
        m_task = 0;
        m_leftover.clear();
    }

    SpeechRecognizer *owner = nullptr;

private:
    // 64 ms of audio per decoding step, as pocketsphinx's own live decoder reads it.
    static constexpr size_t kBlock = 1024;
    // A partial result every 0.25 s of audio keeps the text moving without decoding in vain.
    static constexpr size_t kPartialEvery = 4000;

    bool load(const QString &folder)
    {
        if (m_decoder && folder == m_folder)
            return true;
        unload();
        const auto files = modelFiles(folder);
        if (!files)
            return false;
        // Named variables keep the encoded paths alive while the call below reads their pointers.
        const QByteArray hmm = QFile::encodeName(files->acoustic),
                         lm = QFile::encodeName(files->languageModel),
                         dict = QFile::encodeName(files->dictionary);
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm",
            lm.constData(), "-dict", dict.constData(), "-logfn", "/dev/null", nullptr);
        m_decoder = m_config ? ps_init(m_config) : nullptr;
        if (!m_decoder) {
            // Frees the configuration when only the decoder could not be made.
            unload();
            return false;
        }
        m_folder = folder;
        return true;
    }

    void unload()
    {
        endUtterance();
        if (m_decoder)
            ps_free(m_decoder);
        // The decoder holds its own reference to the configuration and ps_free drops that one;
        // this drops ours. Clearing the pointers below makes a second unload() harmless.
        if (m_config)
            cmd_ln_free_r(m_config);
        m_decoder = nullptr;
        m_config = nullptr;
        m_folder.clear();
    }

    void endUtterance()
    {
        if (m_decoder && m_inUtterance)
            ps_end_utt(m_decoder);
        m_inUtterance = false;
    }

    QString hypothesis()
    {
        int32 score = 0;
        const char *hyp = ps_get_hyp(m_decoder, &score);
        return hyp ? QString::fromUtf8(hyp).simplified() : QString();
    }

    // Each result carries the whole text of the task so far, not just what is new.
    void deliver(const QString &text)
    {
        report([text](SpeechRecognizer *r) { Q_EMIT r->result(text, false); }, m_task);
    }

    template <typename F> void report(F emitter, quint64 task);

    ps_decoder_t *m_decoder = nullptr;
    cmd_ln_t *m_config = nullptr;
    QString m_folder;
    quint64 m_task = 0;
    bool m_inUtterance = false;
    bool m_heardSpeech = false;
    size_t m_samplesSincePartial = 0;
    QByteArray m_leftover;
    QStringList m_phrases;
};

QString SpeechRecognizer::defaultModelRoot()
{
    return u"/usr/share/pocketsphinx/model"_s;
}

SpeechRecognizer::SpeechRecognizer(const QString &modelRoot, QObject *parent)
    : QObject(parent)
    , m_modelRoot(modelRoot)
{
}

SpeechRecognizer::~SpeechRecognizer()
{
    // Queued work still pending is dropped with the thread's event loop; the decoder goes with
    // the worker once its thread has ended.
    m_thread.quit();
    // The worker may be deleted from here only once its thread no longer runs. If begin() never
    // started the thread, this returns at once and the worker is null.
    m_thread.wait();
    delete m_worker;
}

std::optional<QString> SpeechRecognizer::modelFolder(const QString &localeTag) const
{
    const QString tag = normalisedTag(localeTag);
    const QString language = tag.section(u'-', 0, 0);
    if (language.isEmpty())
        return std::nullopt;
    const QDir root(m_modelRoot);
    // An exact match wins; otherwise the first usable folder of the same language serves, so en-GB
    // can end up with en-us.
    if (modelFiles(root.filePath(tag)))
        return root.filePath(tag);
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString candidate = name.toLower();
        // The hyphen keeps en from matching a folder such as eng.
        if ((candidate == language || candidate.startsWith(language + u'-'))
            && modelFiles(root.filePath(name)))
            return root.filePath(name);
    }
    return std::nullopt;
}

bool SpeechRecognizer::supportsLocale(const QString &localeTag) const
{
    return modelFolder(localeTag).has_value();
}

QString SpeechRecognizer::systemLocaleTag() const
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C)
        return u"en-US"_s;
    return system.name().replace(u'_', u'-');
}

void SpeechRecognizer::begin(const QString &localeTag)
{
    const std::optional<QString> folder = modelFolder(localeTag);
    if (!folder) {
        // Emitted before begin() returns, unlike a model that fails to load, which the worker
        // reports later.
        Q_EMIT unavailable();
        return;
    }
    if (!m_worker) {
        // Made without a parent, since Qt does not move an object that has one to another thread.
        m_worker = new RecognizerWorker;
        m_worker->owner = this;
        m_worker->moveToThread(&m_thread);
        m_thread.setObjectName(u"speech-recognizer"_s);
        m_thread.start();
    }
    const quint64 task = ++m_task;
    m_running = true;
    RecognizerWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, task, f = *folder] { worker->begin(task, f); }, Qt::QueuedConnection);
}

void SpeechRecognizer::appendAudio(const QByteArray &pcm)
{
    if (!m_running || !m_worker)
        return;
    RecognizerWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, task = m_task, pcm] { worker->append(task, pcm); }, Qt::QueuedConnection);
}

void SpeechRecognizer::cancel()
{
    if (!m_running)
        return;
    // Takes effect here at once, so results already queued are dropped before the worker has even
    // seen the cancel.
    m_running = false;
    RecognizerWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, task = m_task] { worker->cancel(task); }, Qt::QueuedConnection);
}

template <typename F> void RecognizerWorker::report(F emitter, quint64 task)
{
    // Back on the GUI thread, only the task still running hears about it.
    SpeechRecognizer *recognizer = owner;
    // With the recogniser as context the call runs on its thread, where m_running and m_task are
    // also changed, so they need no lock.
    QMetaObject::invokeMethod(
        recognizer,
        [recognizer, emitter, task] {
            if (recognizer->m_running && recognizer->m_task == task)
                emitter(recognizer);
        },
        Qt::QueuedConnection);
}
