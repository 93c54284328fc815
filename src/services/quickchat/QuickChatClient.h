#pragma once

#include "core/CancelToken.h"
#include "core/ServiceError.h"

#include <QObject>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

//! The quick-chat panel's own streaming client: one question, no history, no system prompt, no
//! tools, streamed into `answer()` as it arrives, through the route of a `quickChat` request.
//! What is not set up (no key, no local server) becomes the answer in italics; a failed request
//! ends the answer with an italic error line; a stopped request keeps what arrived and adds
//! nothing. Nothing is stored.
class QuickChatClient : public QObject {
    Q_OBJECT
public:
    explicit QuickChatClient(QObject *parent = nullptr);

    QString answer() const { return m_answer; }
    bool isRunning() const { return m_running; }

    //! Clears the answer and streams the reply to `prompt` from the provider and model given.
    //! Does nothing while a request runs.
    void ask(const QString &providerID, const QString &model, const QString &prompt);
    //! Ends the running request; the answer keeps what arrived.
    void stop();

Q_SIGNALS:
    void answerChanged();
    void runningChanged();

private:
    QCoro::Task<> run(QString providerID, QString model, QString prompt, CancelToken token);
    //! Streams one answer, or says in it what is not set up; why a request failed, if one did.
    QCoro::Task<std::optional<ServiceError>> stream(
        QString providerID, QString model, QString prompt, CancelToken token);
    void append(QStringView piece);
    void setAnswer(const QString &text);
    void setRunning(bool running);

    QString m_answer;
    bool m_running = false;
    CancelToken m_token;
};
