/*
 * Keeps the versioned artifacts of all conversations in memory and saves them to one JSON file. A
 * reply enters through capture(), is cut into pieces by ArtifactText, and upsert() turns a piece
 * into a new artifact or a further version of a matching one. Manual and AI edits also go through
 * appendVersion(), which marks the saver dirty and leaves the change signal to its callers. Until
 * finishLoading() has taken the worker's result, captures queue up and the saver is held.
 */
#include "services/artifacts/ArtifactService.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Clock.h"
#include "core/DataFileNotices.h"
#include "core/SettingsKeys.h"
#include "models/JsonRecords.h"
#include "services/AIChatService.h"
#include "services/store/ConversationStore.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace Qt::StringLiterals;

ArtifactService::ArtifactService(QObject *parent)
    : ArtifactService(Clock::system(), parent)
{
}

ArtifactService::ArtifactService(const Clock &clock, QObject *parent)
    : ChatArtifacts(parent)
    , m_clock(clock)
    , m_saver(AppPaths::dataFile(fileName()), DataFileSaver::records(m_artifacts))
{
    startLoading();
}

ArtifactService::~ArtifactService()
{
    flush();
}

QString ArtifactService::fileName()
{
    return u"artifacts.json"_s;
}

// ---- loading and saving

void ArtifactService::startLoading()
{
    // exists() is false for a dangling link, so the link itself is asked about too. With neither,
    // m_loading stays false: isLoaded() is true from the start and loaded() is not emitted.
    const QString path = AppPaths::dataFile(fileName());
    // Nothing to wait for: a first start has no file.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return;
    m_loading = true;
    // Written before the file is read, the list would replace what the file holds.
    m_saver.setHeld(true);
    // The worker gets the path only: the service may be gone by the time it ends.
    m_load = QtConcurrent::run([path] {
        // artifacts stays unset when reading or decoding fails; exists and keptAside then tell
        // finishLoading() whether a file is still in the way.
        Loaded out;
        if (const std::optional<QByteArray> bytes = AtomicFile::read(path, &out.exists))
            out.artifacts = JsonRecords::decode<Artifact>(*bytes);
        // Moved aside at once, so the user hears of it at start.
        if (!out.artifacts && out.exists)
            out.keptAside = !DataFileNotices::keepAside(path).isEmpty();
        return out;
    });
    // Connected before setFuture(), so a load that ends very quickly still reaches the slot.
    connect(&m_loadWatcher, &QFutureWatcher<Loaded>::finished, this, [this] {
        // flush() may have taken it already.
        if (m_loading)
            finishLoading();
    });
    m_loadWatcher.setFuture(m_load);
}

// Runs once per load, on the service's side: the watcher's slot and flush() both check m_loading,
// and the first to come clears it.
void ArtifactService::finishLoading()
{
    m_loading = false;
    Loaded result = m_load.result();
    if (result.artifacts)
        m_artifacts = std::move(*result.artifacts);
    else if (result.exists && !result.keptAside)
        m_saver.moveAsideBeforeNextWrite(); // tried again before the first overwrite
    const QList<WaitingCapture> waiting = std::exchange(m_waitingCaptures, {});
    if (!m_artifacts.isEmpty())
        Q_EMIT artifactsChanged();
    for (const WaitingCapture &capture : waiting)
        applyCapture(capture);
    // A change made while loading (a removal) was kept back until now.
    m_saver.setHeld(false);
    Q_EMIT loaded();
}

void ArtifactService::flush()
{
    if (m_loading) {
        // Blocks the calling thread. The watcher's signal needs the event loop, so the result is
        // taken here directly; if the signal still comes, m_loading is false and it does nothing.
        m_load.waitForFinished();
        finishLoading();
    }
    m_saver.flush();
}

quint64 ArtifactService::writeCount() const
{
    return m_saver.writeCount();
}

// ---- the list

QList<Artifact> ArtifactService::artifacts(std::optional<QUuid> conversationID) const
{
    QList<Artifact> found;
    if (!conversationID)
        return found;
    for (const Artifact &a : m_artifacts)
        if (a.conversationID == *conversationID)
            found.append(a);
    return found;
}

std::optional<Artifact> ArtifactService::selected(std::optional<QUuid> conversationID) const
{
    const QList<Artifact> list = artifacts(conversationID);
    if (list.isEmpty())
        return std::nullopt;
    // A selection from another conversation finds no match here and falls through to the last
    // artifact.
    if (m_selectedArtifactID) {
        for (const Artifact &a : list)
            if (a.id == *m_selectedArtifactID)
                return a;
    }
    return list.last();
}

std::optional<Artifact> ArtifactService::artifact(const QUuid &id) const
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_artifacts.at(index);
}

void ArtifactService::setOpen(bool open)
{
    if (open == m_isOpen)
        return;
    m_isOpen = open;
    Q_EMIT isOpenChanged();
}

void ArtifactService::setSelectedArtifactID(std::optional<QUuid> id)
{
    if (id == m_selectedArtifactID)
        return;
    m_selectedArtifactID = id;
    Q_EMIT selectedArtifactIDChanged();
}

void ArtifactService::setEditingWithAI(bool editing)
{
    if (editing == m_isEditingWithAI)
        return;
    m_isEditingWithAI = editing;
    Q_EMIT isEditingWithAIChanged();
}

qsizetype ArtifactService::indexOf(const QUuid &id) const
{
    const auto it = std::find_if(
        m_artifacts.cbegin(), m_artifacts.cend(), [&](const Artifact &a) { return a.id == id; });
    return it == m_artifacts.cend() ? -1 : it - m_artifacts.cbegin();
}

void ArtifactService::commitManualEdit(const QUuid &artifactID, const QString &content)
{
    const qsizetype index = indexOf(artifactID);
    if (index < 0)
        return;
    // An unchanged text must stop here: appendVersion() would cut off the versions newer than the
    // one on show.
    const std::optional<ArtifactVersion> current = m_artifacts.at(index).current();
    if (current && current->content == content)
        return;
    appendVersion(index, content, u"manual edit"_s, m_clock.timestamp());
    Q_EMIT artifactsChanged();
}

// Only moves currentIndex; newer versions stay in the list until the next appendVersion() drops
// them.
void ArtifactService::goToVersion(const QUuid &artifactID, qsizetype index)
{
    const qsizetype at = indexOf(artifactID);
    if (at < 0 || index < 0 || index >= m_artifacts.at(at).versions.size())
        return;
    m_artifacts[at].currentIndex = index;
    m_saver.markDirty();
    Q_EMIT artifactsChanged();
}

// An unknown id still marks the list dirty and signals. artifactsChanged is also how a running
// aiEdit() notices that its artifact is gone.
void ArtifactService::remove(const QUuid &id)
{
    m_artifacts.removeIf([&](const Artifact &a) { return a.id == id; });
    if (m_selectedArtifactID == id)
        setSelectedArtifactID(std::nullopt);
    m_saver.markDirty();
    Q_EMIT artifactsChanged();
}

// Callers pass a valid index and emit artifactsChanged themselves, so several versions can share
// one signal. With five versions and currentIndex 1, the list is cut to two, the new version
// becomes the third and currentIndex 2.
void ArtifactService::appendVersion(
    qsizetype index, const QString &content, const QString &note, const Timestamp &date)
{
    Artifact &a = m_artifacts[index];
    // Like an undo history: what was newer than the version on show goes.
    if (a.currentIndex >= 0 && a.currentIndex < a.versions.size() - 1)
        a.versions.resize(a.currentIndex + 1);
    a.versions.append({QUuid::createUuid(), content, date, note});
    a.currentIndex = a.versions.size() - 1;
    m_saver.markDirty();
}

void ArtifactService::capture(
    const QString &assistantText, const QUuid &conversationID, const QString &conversationTitle)
{
    // A missing or non-boolean setting counts as enabled; only a stored false stops the capture.
    const QJsonValue enabled = UserDefaults::standard().value(SettingsKeys::canvasEnabled.name);
    if (enabled.isBool() && !enabled.toBool())
        return;
    // Pieces and time are taken now, so a capture that waits for the load keeps the date of its
    // reply.
    WaitingCapture capture {ArtifactText::capturedPieces(assistantText), conversationID,
        conversationTitle, m_clock.timestamp()};
    if (capture.pieces.isEmpty())
        return;
    // Its blocks may be versions of artifacts still in the file.
    if (m_loading) {
        m_waitingCaptures.append(std::move(capture));
        return;
    }
    applyCapture(capture);
}

void ArtifactService::applyCapture(const WaitingCapture &capture)
{
    // Observers hear of a reply's blocks once, however many there are.
    std::optional<QUuid> selection;
    // The last piece that changed something wins the selection; a piece equal to the current
    // version leaves it alone.
    for (const ArtifactText::Piece &piece : capture.pieces) {
        if (std::optional<QUuid> changed
            = upsert(piece, capture.conversationID, capture.conversationTitle, capture.date))
            selection = changed;
    }
    if (selection) {
        Q_EMIT artifactsChanged();
        setSelectedArtifactID(selection);
    }
    setOpen(true);
}

std::optional<QUuid> ArtifactService::upsert(const ArtifactText::Piece &piece,
    const QUuid &conversationID, const QString &conversationTitle, const Timestamp &date)
{
    // The match is conversation, kind and language: two different long python blocks in one reply
    // become one artifact, the second block a newer version over the first.
    const auto it = std::find_if(m_artifacts.cbegin(), m_artifacts.cend(), [&](const Artifact &a) {
        return a.conversationID == conversationID && a.kind == piece.kind
            && a.language == piece.language;
    });
    if (it != m_artifacts.cend()) {
        const std::optional<ArtifactVersion> current = it->current();
        if (current && current->content == piece.content)
            return std::nullopt;
        // Copied before appendVersion(), whose non-const access may detach the list and invalidate
        // the iterator.
        const QUuid id = it->id;
        appendVersion(it - m_artifacts.cbegin(), piece.content, u"generated"_s, date);
        return id;
    }
    Artifact a;
    a.id = QUuid::createUuid();
    a.conversationID = conversationID;
    a.title = ArtifactText::title(piece.content, piece.language, piece.kind, conversationTitle);
    a.language = piece.language;
    a.kind = piece.kind;
    a.versions.append({QUuid::createUuid(), piece.content, date, u"generated"_s});
    a.currentIndex = 0;
    m_artifacts.append(a);
    m_saver.markDirty();
    return a.id;
}

ArtifactService::ModelLink ArtifactService::modelLink(ConversationStore *store, AIChatService *chat)
{
    const QPointer<AIChatService> service(chat);
    ModelLink link;
    // The store is held weakly and asked when the edit starts, so the link may outlive it and uses
    // the model the conversation has then.
    link.model = [store = QPointer<ConversationStore>(store)](
                     const QUuid &id) -> std::optional<std::pair<QString, QString>> {
        if (!store)
            return std::nullopt;
        const std::optional<ChatConversation> c = store->conversation(id);
        if (!c)
            return std::nullopt;
        return std::pair {c->provider, c->model};
    };
    link.ask = OneShot::ask;
    return link;
}

QCoro::Task<std::optional<TextRange>> ArtifactService::aiEdit(
    QUuid artifactID, std::optional<TextRange> selection, QString instruction, ModelLink link)
{
    static constexpr int kMaxTokens = 8000;
    const std::optional<Artifact> artifact = this->artifact(artifactID);
    if (!artifact)
        co_return std::nullopt;
    const std::optional<ArtifactVersion> current = artifact->current();
    if (!current)
        co_return std::nullopt;
    const std::optional<std::pair<QString, QString>> model
        = link.model ? link.model(artifact->conversationID) : std::nullopt;
    if (!model || !link.ask)
        co_return std::nullopt;
    const QString document = current->content;
    const bool selectionEdit = selection && selection->length > 0;
    // An empty selection, such as a bare cursor, means the whole document: for 200 characters the
    // range is {0, 200}.
    const TextRange range = selectionEdit ? *selection : TextRange {0, document.size()};
    if (range.location < 0 || range.length < 0 || range.end() > document.size())
        co_return std::nullopt;
    const QString passage = document.mid(range.location, range.length);
    const QString prompt
        = ArtifactText::editPrompt(*artifact, document, passage, selectionEdit, instruction);

    // Set only after the checks above, so their early returns need not reset it; each exit below
    // does, unless the service is gone.
    setEditingWithAI(true);
    const QPointer<ArtifactService> self(this);
    // Ends unanswered when the service goes or the artifact is removed.
    OneShot::Question question(m_oneShots.token());
    // The signal fires for changes to other artifacts too, so the lambda cancels only when this
    // one is missing.
    connect(this, &ArtifactService::artifactsChanged, question.context(),
        [this, artifactID, token = question.token()] {
            if (indexOf(artifactID) < 0)
                token.cancel();
        });
    auto asking = link.ask(model->first, model->second, prompt, kMaxTokens, question.token());
    const Result<QString> answer = co_await asking;
    // The coroutine may resume after the destructor has run; then no member may be touched, not
    // even the editing flag.
    if (!self)
        co_return std::nullopt;
    const std::optional<QString> cleaned
        = answer.ok() ? ArtifactText::cleanedAnswer(answer.value()) : std::nullopt;
    // Found again: the list may have changed during the wait.
    const qsizetype index = indexOf(artifactID);
    if (!cleaned || index < 0) {
        setEditingWithAI(false);
        co_return std::nullopt;
    }
    // Built on the text read before the wait, the one the range was checked against, so the
    // replacement fits even if the current version has changed since.
    QString revised = document;
    revised.replace(range.location, range.length, *cleaned);
    appendVersion(index, revised, ArtifactText::editNote(instruction), m_clock.timestamp());
    Q_EMIT artifactsChanged();
    setEditingWithAI(false);
    // Five characters at 10 replaced by eight give {10, 8}, the new text's place in the revised
    // version.
    co_return TextRange {range.location, cleaned->size()};
}
