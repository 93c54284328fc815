#include "services/tools/ToolApproval.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <coroutine>
#include <memory>

using namespace Qt::StringLiterals;

namespace ToolApproval {

namespace {

// QJsonObject keeps its keys sorted, so an indented document lists every object's keys in order.
QString indented(const QJsonDocument &document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented)).trimmed();
}

struct Wait {
    bool answered = false;
    bool answer = false;
    std::coroutine_handle<> waiter;

    // The waiting call goes on at the next turn of the event loop, not inside the button click
    // or the stop that answered: those may still be tearing down the sheet.
    void finish(bool allow)
    {
        if (answered)
            return;
        answered = true;
        answer = allow;
        if (waiter)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [handle = std::exchange(waiter, {})] { handle.resume(); }, Qt::QueuedConnection);
    }
};

struct WaitAwaiter {
    std::shared_ptr<Wait> wait;
    bool await_ready() const noexcept { return wait->answered; }
    void await_suspend(std::coroutine_handle<> handle) { wait->waiter = handle; }
    bool await_resume() const noexcept { return wait->answer; }
};

// Lives inside the question's callback: when the last copy of the question goes away without
// an answer, the wait ends with no.
class DropGuard {
public:
    explicit DropGuard(std::shared_ptr<Wait> wait)
        : m_wait(std::move(wait))
    {
    }
    DropGuard(const DropGuard &) = delete;
    DropGuard &operator=(const DropGuard &) = delete;
    ~DropGuard() { m_wait->finish(false); }

private:
    std::shared_ptr<Wait> m_wait;
};

} // namespace

QString prettyArgumentsText(const QString &argumentsText)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(argumentsText.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !(document.isObject() || document.isArray()))
        return argumentsText;
    return indented(document);
}

QString prettyArguments(const QJsonObject &arguments)
{
    return indented(QJsonDocument(arguments));
}

QCoro::Task<bool> ask(QString toolID, QString argumentsPretty, Publisher publisher)
{
    auto wait = std::make_shared<Wait>();
    {
        auto guard = std::make_shared<DropGuard>(wait);
        auto id = std::make_shared<QUuid>();
        PendingToolApproval question(
            toolID, argumentsPretty, [wait, guard, id, withdraw = publisher.withdraw](bool allow) {
                if (withdraw)
                    withdraw(*id);
                wait->finish(allow);
            });
        *id = question.id;
        if (publisher.publish)
            publisher.publish(question);
        // Leaving this block drops our copy: only the service's copies keep the question alive.
    }
    WaitAwaiter awaiter {wait};
    co_return co_await awaiter;
}

} // namespace ToolApproval
