#pragma once

#include "models/ArtifactModels.h"
#include "services/artifacts/ArtifactText.h"
#include "services/chat/ChatArtifacts.h"
#include "services/chat/OneShot.h"
#include "services/files/DataFileSaver.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QPointer>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AIChatService;
class ConversationStore;
class Clock;

//! Every artifact of every conversation, kept in `artifacts.json` of the application-support
//! folder, with the canvas's view state (open, selected artifact, AI edit running).
//!
//! The file is read once, on a worker, starting at creation: the list is empty until `loaded`
//! (a damaged file is kept aside and reads as empty). A capture arriving meanwhile waits and is
//! applied to the loaded list. Afterwards the list in memory is the truth: every change marks it
//! dirty and one save runs at the end of the event-loop turn, the whole list encoded and written
//! on a worker (`DataFileSaver`). A failed write is told once through `saver().failed`: the list
//! keeps the change and the next change writes it again.
class ArtifactService : public ChatArtifacts {
    Q_OBJECT
public:
    explicit ArtifactService(QObject *parent = nullptr);
    ArtifactService(const Clock &clock, QObject *parent);
    //! Waits for the load and writes what is pending: nothing the user changed is dropped.
    ~ArtifactService() override;

    static QString fileName();

    //! The file has been read (or there was none); before, the list is empty.
    bool isLoaded() const { return !m_loading; }
    //! Waits for the load, then writes what is pending now and waits (quit, tests).
    void flush();
    //! Completed writes of the file (tests).
    quint64 writeCount() const;
    DataFileSaver &saver() { return m_saver; }

    //! In creation order.
    const QList<Artifact> &artifacts() const { return m_artifacts; }
    //! The artifacts of a conversation in stored order (none: none).
    QList<Artifact> artifacts(std::optional<QUuid> conversationID) const;
    //! The conversation's artifact named by `selectedArtifactID`, else its last one.
    std::optional<Artifact> selected(std::optional<QUuid> conversationID) const;
    std::optional<Artifact> artifact(const QUuid &id) const;

    bool isOpen() const { return m_isOpen; }
    void setOpen(bool open);
    std::optional<QUuid> selectedArtifactID() const { return m_selectedArtifactID; }
    void setSelectedArtifactID(std::optional<QUuid> id);
    bool isEditingWithAI() const { return m_isEditingWithAI; }

    //! A new version noted "manual edit", unless `content` is the current version's text.
    void commitManualEdit(const QUuid &artifactID, const QString &content);
    //! Shows the version at `index`; an index outside the versions changes nothing.
    void goToVersion(const QUuid &artifactID, qsizetype index);
    //! Drops the artifact (and the selection when it named it).
    void remove(const QUuid &id);

    void capture(const QString &assistantText, const QUuid &conversationID,
        const QString &conversationTitle) override;

    //! What an AI edit needs of the chat: the conversation's provider and model, and the
    //! one-shot request.
    struct ModelLink {
        //! Provider id and model id of a conversation; none when it is gone.
        std::function<std::optional<std::pair<QString, QString>>(const QUuid &conversationID)>
            model;
        OneShot::Function ask;
    };
    //! The conversation's model from `store`, the request through `chat`'s one-shot.
    static ModelLink modelLink(ConversationStore *store, AIChatService *chat);

    //! Revises the selection (a non-empty one) or the whole current version by instruction to
    //! the conversation's model, as a new version. The range of the replaced text in the new
    //! version, or nothing when nothing changed. The question ends unanswered when the service
    //! goes or the artifact is removed.
    QCoro::Task<std::optional<TextRange>> aiEdit(
        QUuid artifactID, std::optional<TextRange> selection, QString instruction, ModelLink link);

Q_SIGNALS:
    void artifactsChanged();
    void isOpenChanged();
    void selectedArtifactIDChanged();
    void isEditingWithAIChanged();
    //! The file's artifacts are in the list (emitted once, after `artifactsChanged`).
    void loaded();

private:
    struct Loaded {
        std::optional<QList<Artifact>> artifacts;
        bool exists = false;
        bool keptAside = false;
    };
    //! A capture that came while the file was still being read.
    struct WaitingCapture {
        QList<ArtifactText::Piece> pieces;
        QUuid conversationID;
        QString conversationTitle;
        Timestamp date;
    };

    void startLoading();
    void finishLoading();
    qsizetype indexOf(const QUuid &id) const;
    void appendVersion(
        qsizetype index, const QString &content, const QString &note, const Timestamp &date);
    void applyCapture(const WaitingCapture &capture);
    //! The artifact to select when the piece changed the list, else none.
    std::optional<QUuid> upsert(const ArtifactText::Piece &piece, const QUuid &conversationID,
        const QString &conversationTitle, const Timestamp &date);
    void setEditingWithAI(bool editing);

    const Clock &m_clock;
    QList<Artifact> m_artifacts;
    // After the list its snapshot reads.
    DataFileSaver m_saver;
    QFuture<Loaded> m_load;
    QFutureWatcher<Loaded> m_loadWatcher;
    bool m_loading = false;
    QList<WaitingCapture> m_waitingCaptures;
    bool m_isOpen = false;
    std::optional<QUuid> m_selectedArtifactID;
    bool m_isEditingWithAI = false;
    // AI edits still waiting end with the service.
    OneShot::Owner m_oneShots;
};
