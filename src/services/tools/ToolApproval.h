#pragma once

#include "models/AgentModels.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>
#include <optional>

//! The one-shot question of a tool call with permission "ask". The owning service (the chat
//! service in regular chat, the agent service in an agent run) publishes the question as its
//! `pendingApproval`; the approval sheet, a stop or a test answers it through `respond`.
namespace ToolApproval {

//! How regular chat shows a call's arguments: the text re-written pretty-printed with the keys
//! of every object sorted when it is a JSON object or array, else the text exactly as sent.
QString prettyArgumentsText(const QString &argumentsText);

//! How an agent run shows a call's parsed arguments: pretty-printed, keys sorted.
QString prettyArguments(const QJsonObject &arguments);

//! What the owning service lends one question. Both are called on the GUI thread.
struct Publisher {
    //! Sets the service's `pendingApproval` to the question (the sheet opens).
    std::function<void(const PendingToolApproval &)> publish;
    //! Clears the service's `pendingApproval` if it still shows the question with this id;
    //! called on the first answer, before the waiting call goes on. It should hold the service
    //! weakly: it may run after the service is gone.
    std::function<void(const QUuid &)> withdraw;
};

//! The publisher of a service that shows its question through a setter and a getter of its
//! `pendingApproval`. It holds the service weakly; `withdraw` clears only the question it names.
template <typename Service>
Publisher publisherFor(Service *service, void (Service::*set)(std::optional<PendingToolApproval>),
    std::optional<PendingToolApproval> (Service::*shown)() const)
{
    const QPointer<Service> self(service);
    Publisher publisher;
    publisher.publish = [self, set](const PendingToolApproval &question) {
        if (self)
            (self.data()->*set)(question);
    };
    publisher.withdraw = [self, set, shown](const QUuid &id) {
        if (!self)
            return;
        const std::optional<PendingToolApproval> current = (self.data()->*shown)();
        if (current && current->id == id)
            (self.data()->*set)(std::nullopt);
    };
    return publisher;
}

//! Publishes a new question for `toolID` and waits, without blocking the GUI thread, for its
//! first answer: true to run the call. There is no time limit. A question whose every copy is
//! dropped unanswered counts as answered no, so a forgotten question cannot hold a turn forever.
QCoro::Task<bool> ask(QString toolID, QString argumentsPretty, Publisher publisher);

} // namespace ToolApproval
