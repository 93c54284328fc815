/*
 * Makes a picture from a prompt through one of three web services and writes it to the images
 * folder, giving back the path or an error. Each public request first fetches its key, then hands
 * a work coroutine to flagged(), which holds the busy flag while it runs. OpenAI returns the
 * picture inside JSON and Stability as the raw body, while FLUX answers with a job that is polled
 * and whose picture is then downloaded. All three end in store(), and a setting that becomes part
 * of a URL path is checked before the request is built.
 */
#include "services/images/ImageGenService.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/HostTable.h"
#include "core/Http.h"
#include "core/JsonUtil.h"
#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/attachments/AttachmentService.h"
#include "services/keys/KeyStore.h"
#include "services/web/WebReplyFields.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace WebReplyFields;

namespace {

constexpr int kGenerateTimeoutMs = 180'000;
constexpr int kFluxTimeoutMs = 60'000;
// With a pause of 1.5 s before each poll, 90 attempts make 135 s of pauses; the time the polls
// themselves take comes on top.
constexpr int kFluxAttempts = 90;
constexpr std::chrono::milliseconds kFluxPause {1500};

Result<QString> failed(ServiceError error)
{
    return Result<QString>::failure(std::move(error));
}

// Writes a generated image as "<prefix>XXXXXXXX.png" in the images folder.
Result<QString> store(const QString &prefix, const QByteArray &bytes)
{
    const QString path = ImageGenService::imagesDir() + u'/' + prefix
        + JsonUtil::uuidText(QUuid::createUuid()).left(8) + u".png"_s;
    const AtomicFile::Result written = AtomicFile::write(path, bytes);
    if (!written)
        return failed(*written.error);
    return Result<QString>::success(path);
}

QString setting(const SettingKey &key)
{
    return UserDefaults::standard().stringValue(key);
}

// A setting that becomes a path segment must be one plain segment.
bool isPathSegment(const QString &text)
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9._-]+$"_s);
    // The pattern lets dots through, so "." and ".." need their own test: either would change the
    // path instead of naming a segment. "a/b" already fails on its slash.
    return pattern.match(text).hasMatch() && text != u"."_s && text != u".."_s;
}

QNetworkRequest jsonRequest(const QUrl &url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    return request;
}

QByteArray jsonBody(const QJsonObject &body)
{
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// OpenAI

QCoro::Task<Result<QString>> openAIWork(
    QString prompt, QString model, QString size, QString quality, QString key)
{
    QJsonObject body {
        {u"model"_s, model},
        {u"prompt"_s, prompt},
        {u"n"_s, 1},
        {u"size"_s, size},
        {u"response_format"_s, u"b64_json"_s},
    };
    if (model == u"dall-e-3"_s)
        body.insert(u"quality"_s, quality);
    QNetworkRequest request
        = jsonRequest(HostTable::url(u"openai", u"/v1/images/generations"_s), kGenerateTimeoutMs);
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    // The image comes inside the JSON.
    auto fetch = Http::fetch(request, "POST", jsonBody(body), {}, Http::kImageBodyLimit);
    const Http::Response response = co_await fetch;
    if (response.error)
        co_return failed(*response.error);

    // Parsed before the status is looked at, because a refusal carries its message in the same
    // JSON. A body that is not an object therefore ends as a parse failure whatever the status.
    const std::optional<QJsonObject> json = JsonUtil::parseObject(response.body);
    if (!json)
        co_return failed(ServiceError::parse(u"Image API returned an unreadable response."_s));
    if (response.status != 200)
        co_return failed(ServiceError::http(response.status,
            u"Image generation: "_s
                + text(objectOrEmpty(*json, u"error"_s), u"message"_s,
                    u"HTTP %1"_s.arg(response.status)),
            key));
    const auto data = JsonUtil::asObjectList(json->value(u"data"_s));
    const std::optional<QString> encoded
        = data && !data->isEmpty() ? optText(data->first(), u"b64_json"_s) : std::nullopt;
    if (!encoded)
        co_return failed(ServiceError::parse(u"Image generation returned no image data."_s));
    // By default Qt skips characters that are not Base64 and decodes the rest; this option makes a
    // damaged text fail instead of being stored as a broken picture.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        encoded->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        co_return failed(ServiceError::parse(u"Image generation returned no image data."_s));
    co_return store(u"img-"_s, *decoded);
}

// FLUX

// The failure text of a refused submission: the service's `detail`, or its first `msg`.
QString fluxDetail(const QJsonObject &json, int status)
{
    // The field comes in two shapes: {"detail": "No credit"} gives its text and {"detail":
    // [{"msg": "Too long"}]} gives "Too long". With neither, a status of 422 gives "HTTP 422".
    if (const std::optional<QString> detail = optText(json, u"detail"_s))
        return *detail;
    const auto details = JsonUtil::asObjectList(json.value(u"detail"_s));
    if (details && !details->isEmpty())
        if (const std::optional<QString> message = optText(details->first(), u"msg"_s))
            return *message;
    return u"HTTP %1"_s.arg(status);
}

// The job's key goes only to the FLUX API host itself or one of its subdomains, over https.
bool isFluxHost(const QUrl &url)
{
    const QString api = HostTable::base(u"bfl").host();
    const QString host = url.host();
    // The added dot makes endsWith() accept whole labels only; without it a foreign host whose
    // name merely ends in the same letters would match.
    return url.isValid() && url.scheme() == u"https"_s
        && (host == api || host.endsWith(u'.' + api));
}

bool isLocalAddress(const QHostAddress &address)
{
    static const QList<std::pair<QHostAddress, int>> privateNets {
        {QHostAddress(u"0.0.0.0"_s), 8},
        {QHostAddress(u"10.0.0.0"_s), 8},
        {QHostAddress(u"100.64.0.0"_s), 10},
        {QHostAddress(u"169.254.0.0"_s), 16},
        {QHostAddress(u"172.16.0.0"_s), 12},
        {QHostAddress(u"192.168.0.0"_s), 16},
        {QHostAddress(u"fc00::"_s), 7},
    };
    if (!address.isGlobal() || address.isLinkLocal())
        return true;
    for (const auto &net : privateNets)
        if (address.isInSubnet(net))
            return true;
    return false;
}

// The image is fetched only over https from a host outside this machine and its network.
bool isRemoteHTTPS(const QUrl &url)
{
    if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty())
        return false;
    if (HostTable::isLoopback(url))
        return false;
    const QString host = url.host();
    if (host.endsWith(u".localhost"_s) || host.endsWith(u".local"_s))
        return false;
    // Only a literal address parses. A host name gives a null QHostAddress and is accepted, having
    // passed the name tests above.
    const QHostAddress address(host);
    return address.isNull() || !isLocalAddress(address);
}

// imageFormat() recognises the format from the bytes themselves, whatever the server called them,
// and gives an empty name when it knows none. It does not decode the whole picture.
bool isImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return !QImageReader::imageFormat(&buffer).isEmpty();
}

// Where a job is asked for when its own polling address is missing or not on the FLUX host. The
// path is appended to that of the base, so a base with a path of its own keeps it.
QUrl resultAddress(const QString &jobID)
{
    QUrl url = HostTable::base(u"bfl");
    url.setPath(url.path() + u"/v1/get_result"_s);
    return Http::withQuery(url, {{u"id"_s, jobID}});
}

QCoro::Task<Result<QString>> downloadFlux(QJsonObject ready)
{
    const std::optional<QString> sample = optText(objectOrEmpty(ready, u"result"_s), u"sample"_s);
    const QUrl address = sample ? QUrl(*sample, QUrl::StrictMode) : QUrl();
    // Checked as the service gave it; only then routed (tests send it to their fake).
    if (!isRemoteHTTPS(address))
        co_return failed(ServiceError::parse(u"FLUX: result had no image URL."_s));
    // No key is set on this request: the address has passed isRemoteHTTPS() but not isFluxHost(),
    // so the picture may lie on a host other than the API's.
    QNetworkRequest request(HostTable::route(address));
    request.setTransferTimeout(kFluxTimeoutMs);
    auto fetch = Http::fetch(request, "GET", {}, {}, Http::kImageBodyLimit);
    const Http::Response response = co_await fetch;
    if (response.error)
        co_return failed(*response.error);
    if (response.status < 200 || response.status > 299)
        co_return failed(ServiceError::http(
            response.status, u"FLUX: the image download failed (HTTP %1)."_s.arg(response.status)));
    if (!isImage(response.body))
        co_return failed(ServiceError::parse(u"FLUX: the downloaded file is not an image."_s));
    co_return store(u"flux-"_s, response.body);
}

// Submits a job, polls until it is finished and downloads its picture. `sleeper` is held by
// reference across the waits, so it must outlive the job; the other arguments are copies in the
// coroutine's own frame.
QCoro::Task<Result<QString>> fluxWork(
    QString prompt, QString key, Sleeper &sleeper, CancelToken cancel)
{
    const QString model = setting(SettingsKeys::fluxModel);
    if (!isPathSegment(model))
        co_return failed(
            ServiceError::notConfigured(u"FLUX: the model setting is not a model name."_s));
    QJsonObject body {
        {u"prompt"_s, prompt},
        {u"output_format"_s, u"png"_s},
    };
    if (model.contains(u"ultra"_s)) {
        body.insert(u"aspect_ratio"_s, u"1:1"_s);
    } else {
        body.insert(u"width"_s, 1024);
        body.insert(u"height"_s, 1024);
    }
    QNetworkRequest submit = jsonRequest(HostTable::url(u"bfl", u"/v1/"_s + model), kFluxTimeoutMs);
    submit.setRawHeader("x-key", key.toUtf8());
    auto submitted = Http::fetch(submit, "POST", jsonBody(body), cancel);
    const Http::Response response = co_await submitted;
    if (response.error)
        co_return failed(*response.error);
    const std::optional<QJsonObject> job = JsonUtil::parseObject(response.body);
    if (!job)
        co_return failed(ServiceError::parse(u"BFL returned an unreadable response."_s));
    if (response.status != 200)
        co_return failed(ServiceError::http(
            response.status, u"FLUX: "_s + fluxDetail(*job, response.status), key));
    const std::optional<QString> jobID = optText(*job, u"id"_s);
    if (!jobID)
        co_return failed(ServiceError::parse(u"FLUX: no job id returned."_s));
    static const QRegularExpression idPattern(u"^[A-Za-z0-9_-]{1,128}$"_s);
    if (!idPattern.match(*jobID).hasMatch())
        co_return failed(ServiceError::parse(u"FLUX: the service returned an invalid job id."_s));

    const std::optional<QString> offered = optText(*job, u"polling_url"_s);
    QUrl polling = offered ? QUrl(*offered, QUrl::StrictMode) : QUrl();
    // The polls carry the key, so the offered address is used only when isFluxHost() accepts it.
    // The test comes before route(), which may send the request to another host.
    if (!isFluxHost(polling))
        polling = resultAddress(*jobID);
    QNetworkRequest poll(HostTable::route(polling));
    poll.setTransferTimeout(kFluxTimeoutMs);
    poll.setRawHeader("x-key", key.toUtf8());

    static const QStringList failures {
        u"Error"_s, u"Content Moderated"_s, u"Request Moderated"_s, u"Task not found"_s};
    // Each round pauses, polls and reads the status. "Ready" goes on to the download, whose
    // failure ends the request without another poll. A status listed in `failures` ends it as
    // well, and any other status just costs one attempt.
    for (int attempt = 0; attempt < kFluxAttempts; ++attempt) {
        auto pause = sleeper.sleep(kFluxPause, cancel);
        const bool waited = co_await pause;
        if (!waited || cancel.isCancelled())
            co_return failed(ServiceError::cancelled(
                Http::transportErrorText(QNetworkReply::OperationCanceledError, poll.url())));
        auto fetch = Http::fetch(poll, "GET", {}, cancel);
        const Http::Response answer = co_await fetch;
        // A poll that fails in any way only uses up its attempt.
        if (answer.error)
            continue;
        const std::optional<QJsonObject> state = JsonUtil::parseObject(answer.body);
        const std::optional<QString> status = state ? optText(*state, u"status"_s) : std::nullopt;
        if (!status)
            continue;
        if (*status == u"Ready"_s) {
            auto download = downloadFlux(*state);
            co_return co_await download;
        }
        if (failures.contains(*status))
            co_return failed(ServiceError::api(u"FLUX: "_s + *status, key));
    }
    co_return failed(ServiceError::transport(u"FLUX: generation timed out."_s));
}

// Stability

QByteArray formBody(const QByteArray &boundary, const QList<std::pair<QString, QString>> &fields)
{
    // With a boundary B, a field is the line --B, the disposition line, an empty line and the
    // value, and --B-- closes the form. Values are copied in unescaped, so `boundary` must not
    // occur in one of them, and a field name must hold no quote.
    QByteArray body;
    for (const auto &[name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name.toUtf8()
            + "\"\r\n\r\n" + value.toUtf8() + "\r\n";
    body += "--" + boundary + "--\r\n";
    return body;
}

QCoro::Task<Result<QString>> stabilityWork(QString prompt, QString key)
{
    const QString endpoint = setting(SettingsKeys::stabilityEndpoint);
    if (!isPathSegment(endpoint))
        co_return failed(ServiceError::notConfigured(
            u"Stability: the endpoint setting is not an endpoint name."_s));
    QList<std::pair<QString, QString>> fields {
        {u"prompt"_s, prompt}, {u"output_format"_s, u"png"_s}};
    if (endpoint == u"sd3"_s)
        fields.append({u"model"_s, setting(SettingsKeys::stabilityModel)});
    // formBody() relies on the boundary not occurring in a prompt; a fresh UUID for each request
    // makes that a matter of course.
    const QByteArray boundary = "Tavrine-" + JsonUtil::uuidText(QUuid::createUuid()).toLatin1();

    QNetworkRequest request(
        HostTable::url(u"stability", u"/v2beta/stable-image/generate/"_s + endpoint));
    request.setTransferTimeout(kGenerateTimeoutMs);
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    // Asks for the bare picture as the body, so a 200 reply is stored as it came, while a refusal
    // is read as JSON below.
    request.setRawHeader("Accept", "image/*");
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    auto fetch
        = Http::fetch(request, "POST", formBody(boundary, fields), {}, Http::kImageBodyLimit);
    const Http::Response response = co_await fetch;
    if (response.error)
        co_return failed(*response.error);
    if (response.status == 0)
        co_return failed(ServiceError::transport(u"Stability: no response."_s));
    if (response.status == 200)
        co_return store(u"stability-"_s, response.body);

    // A body that is not JSON becomes an empty object, so both lookups find nothing and the text
    // falls back to the status: 502 gives "Stability: HTTP 502". An `errors` list of "a" and "b"
    // gives "Stability: a; b".
    const QJsonObject json = JsonUtil::parseObject(response.body).value_or(QJsonObject {});
    std::optional<QString> message;
    if (const auto errors = JsonUtil::asStringList(json.value(u"errors"_s)))
        message = errors->join(u"; "_s);
    if (!message)
        message = optText(json, u"message"_s);
    co_return failed(ServiceError::http(response.status,
        u"Stability: "_s + message.value_or(u"HTTP %1"_s.arg(response.status)), key));
}

} // namespace

ImageGenService::ImageGenService(Sleeper &sleeper, QObject *parent)
    : QObject(parent)
    , m_sleeper(sleeper)
{
}

QString ImageGenService::imagesDir()
{
    const QString folder = AttachmentService::imagesDir();
    AppPaths::ensureDir(folder);
    return folder;
}

void ImageGenService::setGenerating(bool generating)
{
    if (m_isGenerating == generating)
        return;
    m_isGenerating = generating;
    Q_EMIT isGeneratingChanged();
}

// Takes a function instead of a task because QCoro tasks start running at once, and the flag has
// to be set before the first step of the work. The service may be destroyed during the wait, so
// the flag is cleared through a QPointer; the result is returned either way.
QCoro::Task<Result<QString>> ImageGenService::flagged(
    std::function<QCoro::Task<Result<QString>>()> start)
{
    QPointer<ImageGenService> self(this);
    setGenerating(true);
    auto work = start();
    Result<QString> result = co_await work;
    if (self)
        self->setGenerating(false);
    co_return result;
}

QCoro::Task<Result<QString>> ImageGenService::generate(
    QString prompt, QString model, QString size, QString quality)
{
    // The key is read before flagged(), so waiting for the keyring does not count as generating.
    // When there is no key, unknown() separates a store that could not tell from one that holds
    // none, and so picks the sentence.
    auto fetching = KeyStore::fetch(KeyStore::providerKeyID(u"openai"));
    const KeyStore::KeyRead read = co_await fetching;
    const std::optional<QString> key = read.key;
    if (!key)
        co_return failed(ServiceError::notConfigured(read.unknown()
                ? KeyStore::unknownSentence(read)
                : u"Image generation requires an OpenAI API key (Settings \u2192 Providers)."_s));
    auto work = flagged([=] { return openAIWork(prompt, model, size, quality, *key); });
    co_return co_await work;
}

QCoro::Task<Result<QString>> ImageGenService::generateFlux(QString prompt, CancelToken cancel)
{
    auto fetching = KeyStore::fetch(QString::fromUtf16(KeyStore::imageGenBflKeyID));
    const KeyStore::KeyRead read = co_await fetching;
    const std::optional<QString> key = read.key;
    if (!key)
        co_return failed(ServiceError::notConfigured(read.unknown()
                ? KeyStore::unknownSentence(read)
                : u"FLUX requires a Black Forest Labs API key (Settings \u2192 Providers)."_s));
    Sleeper &sleeper = m_sleeper;
    // Captures the sleeper by reference and not `this`, so the running job never touches the
    // service, which may be gone by then.
    auto work = flagged([=, &sleeper] { return fluxWork(prompt, *key, sleeper, cancel); });
    co_return co_await work;
}

QCoro::Task<Result<QString>> ImageGenService::generateStability(QString prompt)
{
    auto fetching = KeyStore::fetch(QString::fromUtf16(KeyStore::imageGenStabilityKeyID));
    const KeyStore::KeyRead read = co_await fetching;
    const std::optional<QString> key = read.key;
    if (!key)
        co_return failed(ServiceError::notConfigured(read.unknown()
                ? KeyStore::unknownSentence(read)
                : u"Stability requires a Stability AI API key (Settings \u2192 Providers)."_s));
    auto work = flagged([=] { return stabilityWork(prompt, *key); });
    co_return co_await work;
}
