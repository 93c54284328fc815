#pragma once

#include "models/ArtifactModels.h"
#include "services/ArtifactText.h"
#include "services/ChatArtifacts.h"

#include <QList>
#include <QPointer>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AIChatService;
class Clock;

//! Every artifact of every conversation, kept in `artifacts.json` of the application-support
//! folder, with the canvas's view state (open, selected artifact, AI edit running). The file is
//! read once, at creation (a damaged one is kept aside and reads as empty); afterwards the list
//! in memory is the truth and every change rewrites the whole file. A failed write is not
//! reported: the list keeps the change and the next change writes it again.
class ArtifactService : public ChatArtifacts {
    Q_OBJECT
public:
    explicit ArtifactService(QObject *parent = nullptr);
    ArtifactService(const Clock &clock, QObject *parent);

    static QString fileName();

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
        std::function<QCoro::Task<std::optional<QString>>(
            QString providerID, QString model, QString prompt, int maxTokens)>
            ask;
    };
    static ModelLink modelLink(AIChatService *chat);

    //! Revises the selection (a non-empty one) or the whole current version by instruction to
    //! the conversation's model, as a new version. The range of the replaced text in the new
    //! version, or nothing when nothing changed.
    QCoro::Task<std::optional<TextRange>> aiEdit(
        QUuid artifactID, std::optional<TextRange> selection, QString instruction, ModelLink link);

Q_SIGNALS:
    void artifactsChanged();
    void isOpenChanged();
    void selectedArtifactIDChanged();
    void isEditingWithAIChanged();

private:
    qsizetype indexOf(const QUuid &id) const;
    void appendVersion(qsizetype index, const QString &content, const QString &note);
    void upsert(const ArtifactText::Piece &piece, const QUuid &conversationID,
        const QString &conversationTitle);
    void setEditingWithAI(bool editing);
    void persist();

    const Clock &m_clock;
    QList<Artifact> m_artifacts;
    bool m_isOpen = false;
    std::optional<QUuid> m_selectedArtifactID;
    bool m_isEditingWithAI = false;
};
