/*
 * Looks up service base addresses in a fixed table and can divert requests to one override. url()
 * joins a base and a path and passes the result to route(), which swaps in the override's scheme,
 * host and port. The variable is read on each route() call, so a change applies from the next call
 * on.
 */
#include "core/HostTable.h"

#include <QHash>
#include <QHostAddress>

using namespace Qt::StringLiterals;

namespace HostTable {

static const QHash<QString, QString> &table()
{
    // One line per outside service; providers and web services add their hosts here.
    static const QHash<QString, QString> hosts = {
        {u"anthropic"_s, u"https://api.anthropic.com"_s},
        {u"openai"_s, u"https://api.openai.com"_s},
        {u"google"_s, u"https://generativelanguage.googleapis.com"_s},
        {u"xai"_s, u"https://api.x.ai"_s},
        {u"deepseek"_s, u"https://api.deepseek.com"_s},
        {u"mistral"_s, u"https://api.mistral.ai"_s},
        {u"kimi"_s, u"https://api.moonshot.ai"_s},
        {u"qwen"_s, u"https://dashscope-intl.aliyuncs.com"_s},
        {u"perplexity"_s, u"https://api.perplexity.ai"_s},
        {u"cerebras"_s, u"https://api.cerebras.ai"_s},
        {u"deepinfra"_s, u"https://api.deepinfra.com"_s},
        {u"serpapi"_s, u"https://serpapi.com"_s},
        {u"exa"_s, u"https://api.exa.ai"_s},
        {u"firecrawl"_s, u"https://api.firecrawl.dev"_s},
        {u"bfl"_s, u"https://api.bfl.ai"_s},
        {u"stability"_s, u"https://api.stability.ai"_s},
    };
    return hosts;
}

QUrl base(QStringView service)
{
    const QString text = table().value(service.toString());
    return text.isEmpty() ? QUrl() : QUrl(text);
}

QUrl url(QStringView service, const QString &path)
{
    QUrl u = base(service);
    if (u.isEmpty())
        return u;
    // The path counts as decoded text here: a percent sign in it becomes %25.
    u.setPath(u.path() + path);
    return route(u);
}

bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl route(const QUrl &url)
{
    const QString override = qEnvironmentVariable("TAVRINE_API_BASE");
    if (override.isEmpty() || isLoopback(url))
        return url;
    const QString scheme = url.scheme();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return url;
    const QUrl target(override);
    // An override lacking a host, such as a bare path, is ignored.
    if (!target.isValid() || target.host().isEmpty())
        return url;
    QUrl out = url;
    out.setScheme(target.scheme());
    out.setHost(target.host());
    // port() is -1 when the override names none, which clears the original port.
    out.setPort(target.port());
    out.setUserInfo({});
    QString prefix = target.path();
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    // The encoded form keeps an escaped slash (%2F) from becoming a separator. With the override
    // path "/fake/", the prefix is "/fake" and "/v1/x" becomes "/fake/v1/x".
    out.setPath(prefix + url.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    return out;
}

} // namespace HostTable
