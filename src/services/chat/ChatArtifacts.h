#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

//! What a chat turn needs of the artifacts: a finished reply handed over for capture. The
//! artifact service implements it; the chat service holds it weakly.
class ChatArtifacts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    //! Keeps the long blocks of a stored reply as artifacts of the conversation. Returns at once.
    virtual void capture(
        const QString &assistantText, const QUuid &conversationID, const QString &conversationTitle)
        = 0;
};
