#pragma once

#include "core/CancelToken.h"
#include "core/ServiceError.h"
#include "models/AIProviderCatalog.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

//! The quick-chat panel's own streaming client: one question, no history, no system prompt, no
//! tools, streamed into `answer()` as it arrives. Failures end the answer with an italic error
//! line; a stopped request keeps what arrived and adds nothing. Nothing is stored.
class QuickChatClient : public QObject {
    Q_OBJECT
public:
    //! How long a request may stay idle.
    static constexpr std::chrono::seconds kTimeout {120};

    explicit QuickChatClient(QObject *parent = nullptr);

    QString answer() const { return m_answer; }
    bool isRunning() const { return m_running; }

    //! Clears the answer and streams the reply to `prompt` from the provider and model given.
    //! Does nothing while a request runs.
    void ask(const QString &providerID, const QString &model, const QString &prompt);
    //! Ends the running request; the answer keeps what arrived.
    void stop();

    //! The request body for `prompt` in the provider's dialect.
    static QJsonObject body(
        const AIProviderSpec &spec, bool useResponses, const QString &model, const QString &prompt);
    //! The error text of a reply with `status`: "HTTP ", the status, ": " and the first 200
    //! bytes of the body as UTF-8, without a character the cut broke and without `apiKey`.
    static QString httpErrorText(int status, const QByteArray &body, const QString &apiKey);

Q_SIGNALS:
    void answerChanged();
    void runningChanged();

private:
    QCoro::Task<> run(QString providerID, QString model, QString prompt, CancelToken token);
    //! Streams one answer; why it failed, if it did.
    QCoro::Task<std::optional<ServiceError>> stream(
        QString providerID, QString model, QString prompt, CancelToken token);
    void append(QStringView piece);
    void setAnswer(const QString &text);
    void setRunning(bool running);

    QString m_answer;
    bool m_running = false;
    CancelToken m_token;
};
