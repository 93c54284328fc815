#include "services/tools/BuiltinTools.h"

#include "core/JsonUtil.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "core/UserDefaults.h"
#include "services/tools/FileTools.h"
#include "services/tools/SystemTools.h"
#include "services/tools/ToolArguments.h"
#include "services/tools/WebTools.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace BuiltinTools {

namespace {

using WebFunction = QCoro::Task<Result<QString>> (WebTools::*)(QJsonObject, CancelToken);

// The eight richer web tools each hand the whole arguments object to one function of the
// web-search service, which reads and checks its own parameters.
WebFunction webFunction(const QString &toolID)
{
    static const QHash<QString, WebFunction> functions {
        {u"serp_search"_s, &WebTools::serpAgentSearch},
        {u"exa_search"_s, &WebTools::exaAgentSearch},
        {u"exa_get_contents"_s, &WebTools::exaContents},
        {u"exa_answer"_s, &WebTools::exaAnswer},
        {u"firecrawl_scrape"_s, &WebTools::firecrawlAgentScrape},
        {u"firecrawl_search"_s, &WebTools::firecrawlAgentSearch},
        {u"firecrawl_crawl"_s, &WebTools::firecrawlCrawl},
        {u"firecrawl_map"_s, &WebTools::firecrawlMap},
    };
    return functions.value(toolID, nullptr);
}

using SystemTool = QCoro::Task<QString> (*)(QJsonObject, CancelToken);

SystemTool systemTool(const QString &toolID)
{
    static const QHash<QString, SystemTool> tools {
        {u"run_shell"_s, &runShell},
        {u"run_applescript"_s, &runAppleScript},
        {u"run_shortcut"_s, &runShortcut},
    };
    return tools.value(toolID, nullptr);
}

ToolOutput fromWeb(const Result<QString> &result)
{
    if (result.error)
        return {u"Error: "_s + result.error->text, true};
    return {result.value(), false};
}

ToolOutput noRuntime()
{
    return {kNoRuntimeText.toString(), true};
}

// The user's chosen service, else SerpAPI; when that one has no key, the first that has one.
// It searches even while the composer's web search is off.
WebToolKind webSearchKind(const WebTools &web)
{
    WebToolKind kind = fromRawValue<WebToolKind>(
        UserDefaults::standard().stringValue(SettingsKeys::webToolSelected))
                           .value_or(WebToolKind::serpapi);
    if (kind == WebToolKind::off)
        kind = WebToolKind::serpapi;
    if (web.hasKey(kind))
        return kind;
    for (WebToolKind keyed : WebTools::keyedKinds())
        if (web.hasKey(keyed))
            return keyed;
    return kind;
}

QCoro::Task<ToolOutput> webSearch(QJsonObject arguments, WebTools *web, CancelToken cancel)
{
    if (!web)
        co_return noRuntime();
    auto run = web->run(webSearchKind(*web), stringArgument(arguments, u"query"_s), cancel);
    const Result<QString> result = co_await run;
    co_return fromWeb(result);
}

QCoro::Task<ToolOutput> richWebTool(
    WebFunction function, QJsonObject arguments, WebTools *web, CancelToken cancel)
{
    if (!web)
        co_return noRuntime();
    auto call = (web->*function)(arguments, cancel);
    const Result<QString> result = co_await call;
    co_return fromWeb(result);
}

QCoro::Task<ToolOutput> fileTool(QString toolID, QJsonObject arguments)
{
    // The grant list is read here, on the calling thread; only the disk work moves.
    QFuture<ToolOutput> work = QtConcurrent::run([toolID, arguments, folders = grantedFolders()] {
        return runFileTool(toolID, arguments, folders);
    });
    co_return co_await work;
}

QCoro::Task<ToolOutput> run(
    QString toolID, QJsonObject arguments, WebTools *web, CancelToken cancel)
{
    if (toolID == u"web_search") {
        auto search = webSearch(arguments, web, cancel);
        co_return co_await search;
    }
    if (const WebFunction function = webFunction(toolID)) {
        auto call = richWebTool(function, arguments, web, cancel);
        co_return co_await call;
    }
    if (isFileTool(toolID)) {
        auto work = fileTool(toolID, arguments);
        co_return co_await work;
    }
    if (const SystemTool tool = systemTool(toolID)) {
        // The text tells the model what happened, failures included; only a command the
        // user's stop ended is an error.
        auto process = tool(arguments, cancel);
        QString text = co_await process;
        co_return ToolOutput {std::move(text), cancel.isCancelled()};
    }
    co_return ToolOutput {u"Error: unknown builtin tool '%1'."_s.arg(toolID), true};
}

} // namespace

QCoro::Task<ToolCallRecord> execute(
    QString toolID, QJsonObject arguments, WebTools *webTools, CancelToken cancel)
{
    const QString argumentsText = JsonUtil::compact(arguments);
    auto work = run(toolID, arguments, webTools, cancel);
    const ToolOutput output = co_await work;
    co_return ToolCallRecord {
        toolID, argumentsText, TextUtil::graphemePrefix(output.text, kResultLimit), output.isError};
}

} // namespace BuiltinTools
