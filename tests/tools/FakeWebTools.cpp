/*
 * Stands in for the web tools in tests: a call is noted in `calls` and then answered by the test's
 * `answer` function, or by a default text when there is none. run() first settles kinds that are
 * off or have no key, while the functions generated by the macro go straight to record().
 */
#include "FakeWebTools.h"

#include "core/Clock.h"

#include <QTimer>

#include <qcoro6/qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;

QCoro::Task<Result<QString>> FakeWebTools::record(Call call, CancelToken cancel)
{
    // Noted before the first suspension, so a test can see the call while it is still unanswered.
    calls.append(call);
    // Waits for an hour or until cancelled, and reports a cancellation either way.
    if (hangs) {
        auto wait = Sleeper::system().sleep(std::chrono::hours(1), cancel);
        co_await wait;
        co_return Result<QString>::failure(
            ServiceError::cancelled(u"The request was cancelled (fake)."_s));
    }
    // Answers come from the event loop, as a real request's would.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
    co_return answer ? answer(call) : Result<QString>::success(call.function + u" result"_s);
}

QCoro::Task<Result<QString>> FakeWebTools::run(WebToolKind kind, QString query, CancelToken cancel)
{
    // The real service's answer for a service without a key.
    if (kind == WebToolKind::off)
        co_return Result<QString>::success({});
    // A refused call is still recorded, unlike one whose kind is off.
    if (!hasKey(kind)) {
        calls.append({u"run"_s, {{u"kind"_s, rawValue(kind)}, {u"query"_s, query}}});
        co_return Result<QString>::failure(ServiceError::notConfigured(
            u"No API key configured for "_s + displayName(kind) + u'.'));
    }
    auto answer = record({u"run"_s, {{u"kind"_s, rawValue(kind)}, {u"query"_s, query}}}, cancel);
    co_return co_await answer;
}

// Records the method's own name, so firecrawlMap answers "firecrawlMap result" by default.
#define FAKE_WEB_FUNCTION(name)                                                                    \
    QCoro::Task<Result<QString>> FakeWebTools::name(QJsonObject arguments, CancelToken cancel)     \
    {                                                                                              \
        auto answer = record({QString::fromLatin1(#name), arguments}, cancel);                     \
        co_return co_await answer;                                                                 \
    }

FAKE_WEB_FUNCTION(serpAgentSearch)
FAKE_WEB_FUNCTION(exaAgentSearch)
FAKE_WEB_FUNCTION(exaContents)
FAKE_WEB_FUNCTION(exaAnswer)
FAKE_WEB_FUNCTION(firecrawlAgentScrape)
FAKE_WEB_FUNCTION(firecrawlAgentSearch)
FAKE_WEB_FUNCTION(firecrawlCrawl)
FAKE_WEB_FUNCTION(firecrawlMap)
