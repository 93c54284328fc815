// Image generation: the three back ends' requests, replies, polling and stored files.

#include "WebFixture.h"

#include "core/AppPaths.h"
#include "services/images/ImageGenService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {

using namespace webtest;

// The expected side of comparisons through reading(). The kind given here doesn't matter to them:
// failures of kind http and parse compare equal to it below, so a test that cares about the kind
// checks it separately.
Result<QString> failure(const QString &message)
{
    return Result<QString>::failure(ServiceError::api(message));
}

// A file that can't be opened reads as empty, which then differs from the expected image bytes and
// fails the comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ImageGen : public WebTest {
protected:
    // Waits for the task with a limit. A task that doesn't finish turns into a "(hung)" error, so
    // the test fails with a readable text instead of blocking the run.
    Result<QString> outcome(QCoro::Task<Result<QString>> task)
    {
        // A job of ninety polls takes a while on a busy machine.
        return testsupport::await(std::move(task), 120s)
            .value_or(Result<QString>::failure(ServiceError::transport(u"(hung)"_s)));
    }

    // Size and quality are the same for each model, so differences between the request bodies come
    // from the service's own rules for the model.
    Result<QString> openAI(const QString &model = u"dall-e-3"_s)
    {
        return outcome(service.generate(u"a red fox"_s, model, u"1024x1024"_s, u"hd"_s));
    }
    Result<QString> flux() { return outcome(service.generateFlux(u"a red fox"_s)); }
    Result<QString> stability() { return outcome(service.generateStability(u"a red fox"_s)); }

    //! Checks a stored image: the folder, the prefix and eight upper-case hex digits, the bytes.
    void expectStored(const Result<QString> &got, const QString &prefix, const QByteArray &bytes)
    {
        // Guards the value() calls below. A failed ASSERT leaves only this helper, not the test
        // that called it.
        ASSERT_FALSE(got.error) << got.error->text.toStdString();
        const QFileInfo info(got.value());
        EXPECT_TRUE(info.isAbsolute());
        EXPECT_EQ(info.absolutePath(), tempEnv.appDataDir() + u"/images"_s);
        // The prefix goes into the pattern unescaped, so it must hold no regex characters. With
        // "img-" a name such as img-0A1B2C3D.png matches, while lower-case digits or a ninth digit
        // do not.
        EXPECT_TRUE(QRegularExpression(u"^"_s + prefix + u"[0-9A-F]{8}\\.png$"_s)
                        .match(info.fileName())
                        .hasMatch())
            << info.fileName().toStdString();
        EXPECT_EQ(readFile(got.value()), bytes);
    }

    const QByteArray png = pngBytes();
    ImageGenService service {sleeper};
};

TEST_F(ImageGen, WithoutAKeyNothingStarts)
{
    // The spy shows that the key is checked before the service turns busy: a refused call must not
    // even flicker the signal on and off.
    QSignalSpy generating(&service, &ImageGenService::isGeneratingChanged);
    EXPECT_EQ(reading(openAI()),
        reading(failure(
            u"Image generation requires an OpenAI API key (Settings \u2192 Providers)."_s)));
    EXPECT_EQ(reading(flux()),
        reading(
            failure(u"FLUX requires a Black Forest Labs API key (Settings \u2192 Providers)."_s)));
    EXPECT_EQ(reading(stability()),
        reading(
            failure(u"Stability requires a Stability AI API key (Settings \u2192 Providers)."_s)));
    EXPECT_EQ(generating.count(), 0);
    EXPECT_EQ(server.requestCount(), 0);
}

// OpenAI

TEST_F(ImageGen, OpenAIRequestAndStoredImage)
{
    storeKey(KeyStore::providerKeyID(u"openai"), u"sk-openai"_s);
    const QByteArray reply = R"({"data":[{"b64_json":")" + png.toBase64() + R"("}]})";
    // All three models are called with quality "hd", but only dall-e-3 may pass it on.
    const struct {
        QString model;
        const char *body;
    } cases[] = {
        {u"dall-e-3"_s,
            R"({"model":"dall-e-3","prompt":"a red fox","n":1,"size":"1024x1024",
             "response_format":"b64_json","quality":"hd"})"},
        {u"dall-e-2"_s,
            R"({"model":"dall-e-2","prompt":"a red fox","n":1,"size":"1024x1024",
             "response_format":"b64_json"})"},
        {u"gpt-image-1"_s,
            R"({"model":"gpt-image-1","prompt":"a red fox","n":1,"size":"1024x1024",
             "response_format":"b64_json"})"},
    };
    QStringList paths;
    for (const auto &c : cases) {
        server.enqueue(Response::json(200, reply));
        const Result<QString> got = openAI(c.model);
        expectStored(got, u"img-"_s, png);
        paths.append(got.value());
        const Request request = server.lastRequest();
        EXPECT_EQ(request.path, u"/v1/images/generations"_s);
        EXPECT_EQ(request.header("authorization"), "Bearer sk-openai");
        EXPECT_EQ(request.header("content-type"), "application/json");
        // Both sides are compared as parsed JSON, so the order of the keys and the line breaks in
        // the table don't matter.
        EXPECT_EQ(request.json(), json(c.body)) << c.model.toStdString();
    }
    // The three replies hold the same image, so three different paths show that each run gets a
    // file name of its own and overwrites nothing.
    paths.removeDuplicates();
    EXPECT_EQ(paths.size(), 3);
}

TEST_F(ImageGen, OpenAIFailures)
{
    storeKey(KeyStore::providerKeyID(u"openai"), u"sk-openai"_s);
    using Kind = ServiceError::Kind;
    // The cases pin an order of precedence. A body that is not JSON is reported as unreadable even
    // with status 500; otherwise a status other than 200 gives the server's message, or "HTTP 429"
    // when there is none; only a 200 is searched for image data.
    const struct {
        const char *name;
        Response response;
        QString message;
        Kind kind;
    } cases[] = {
        {"400 with a message", reply(R"({"error":{"message":"Your prompt was rejected."}})", 400),
            u"Image generation: Your prompt was rejected."_s, Kind::http},
        {"500 HTML", Response::text(500, "<html>oops</html>", "text/html"),
            u"Image API returned an unreadable response."_s, Kind::parse},
        {"429 without error", reply(R"({"detail":"slow"})", 429), u"Image generation: HTTP 429"_s,
            Kind::http},
        {"201 counts as an error status", reply(R"({"data":[]})", 201),
            u"Image generation: HTTP 201"_s, Kind::http},
        {"no data", reply(R"({"data":[]})"), u"Image generation returned no image data."_s,
            Kind::parse},
        {"data not a text", reply(R"({"data":[{"b64_json":5}]})"),
            u"Image generation returned no image data."_s, Kind::parse},
        {"not Base64", reply(R"({"data":[{"b64_json":"not base64!"}]})"),
            u"Image generation returned no image data."_s, Kind::parse},
    };
    QSignalSpy generating(&service, &ImageGenService::isGeneratingChanged);
    for (const auto &c : cases) {
        server.enqueue(c.response);
        const Result<QString> got = openAI();
        EXPECT_EQ(reading(got), reading(failure(c.message))) << c.name;
        // The default error stands in when a case wrongly succeeds, so the check fails without
        // reading an empty optional.
        EXPECT_EQ(got.error.value_or(ServiceError {}).kind, c.kind) << c.name;
        EXPECT_FALSE(service.isGenerating());
    }
    // Each request switches the state on and off once, also when it fails: seven cases give 14
    // signals.
    EXPECT_EQ(generating.count(), 2 * std::size(cases));
    // QDir also reports a folder that does not exist as empty, so this holds whether or not the
    // service made the folder.
    EXPECT_TRUE(QDir(tempEnv.appDataDir() + u"/images"_s).isEmpty());
}

// Images are allowed far more than a JSON reply, but not an endless body.
TEST_F(ImageGen, AnEndlessReplyIsStoppedAtTheImageBound)
{
    storeKey(KeyStore::providerKeyID(u"openai"), u"sk-openai"_s);
    // The reply begins like a good one, and 'A' is a legal Base64 character, so nothing but the
    // size can end it. With chunks of 4 MB the bound is passed after about sixteen of them.
    server.enqueue(Response::text(200, R"({"data":[{"b64_json":")", "application/json")
                       .repeatForever(QByteArray(4 * 1024 * 1024, 'A'), 2));
    EXPECT_EQ(reading(openAI()),
        reading(failure(u"The server sent more than 64 MB; the reply was stopped (127.0.0.1)."_s)));
    EXPECT_FALSE(service.isGenerating());
    // The client has to drop the connection, not just stop reading. The close may reach the server
    // a little after the result is there, hence the wait.
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.openConnections() == 0; }));
    EXPECT_TRUE(QDir(tempEnv.appDataDir() + u"/images"_s).isEmpty());
}

TEST_F(ImageGen, KeysNeverReachTheTexts)
{
    storeKey(KeyStore::providerKeyID(u"openai"), u"sk-openai-secret"_s);
    server.enqueue(
        reply(R"({"error":{"message":"Incorrect API key provided: sk-openai-secret."}})", 401));
    // The server's message repeats the stored key. Only the key itself is replaced; the words
    // around it and the full stop stay.
    EXPECT_EQ(reading(openAI()),
        reading(failure(u"Image generation: Incorrect API key provided: [key removed]."_s)));
}

TEST_F(ImageGen, AWriteFailureIsReported)
{
    storeKey(KeyStore::providerKeyID(u"openai"), u"sk-openai"_s);
    // A file where the images folder belongs: the folder cannot exist, the write fails.
    QFile blocker(AppPaths::dataDir() + u"/images"_s);
    // Opening for writing creates the empty file. Without it the image would be stored and the
    // test would say nothing about failed writes, so this is an ASSERT.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    server.enqueue(Response::json(200, R"({"data":[{"b64_json":")" + png.toBase64() + R"("}]})"));
    const Result<QString> got = openAI();
    ASSERT_TRUE(got.error);
    EXPECT_FALSE(got.error->text.isEmpty());
    // The reply itself was good, so the kind must point to the disk and not to the network or the
    // parser.
    EXPECT_EQ(got.error->kind, ServiceError::Kind::io);
    EXPECT_FALSE(service.isGenerating());
}

// FLUX: submit, poll, download. The service's addresses are the real ones; the routing of the
// test environment sends each to the fake, path and query kept.
class Flux : public ImageGen {
protected:
    void SetUp() override
    {
        ImageGen::SetUp();
        storeKey(QString::fromUtf16(KeyStore::imageGenBflKeyID), u"bfl-key"_s);
    }

    //! The job's polls answer the `statuses` in turn (the last repeats); the image is at
    //! https://delivery.example.com/fox.png.
    void script(QList<QByteArray> statuses,
        const QByteArray &submit
        = R"({"id":"job-1","polling_url":"https://api.bfl.ai/v1/get_result?id=job-1"})")
    {
        // Starts the script at its first status again, so a test can call script() once for each
        // of its cases.
        m_polls = 0;
        // The statuses and the submit reply are copied, because the handler outlives this call.
        // The poll counter and m_download are reached through `this`, so the download reply is the
        // one set when the request comes in.
        server.setHandler([this, statuses, submit](const Request &r) -> std::optional<Response> {
            // The order sorts the requests: any POST is the submit, two paths are special, and
            // everything else counts as a poll whatever its path. A poll to an unexpected address
            // is thus still answered, and the test finds it in the request list.
            if (r.method == "POST")
                return Response::json(200, submit);
            if (r.path == u"/fox.png"_s)
                return m_download;
            // The address that refused polling URLs point to. It is answered without raising the
            // poll counter, and tests look for requests to it by path.
            if (r.path == u"/steal"_s)
                return Response::json(200, R"({"status":"Ready"})");
            // With three statuses the polls read the indexes 0, 1, 2, 2 and so on, while the
            // counter keeps rising. The list must not be empty, or the index would be -1.
            const qsizetype index = std::min<qsizetype>(m_polls++, statuses.size() - 1);
            // An empty status is the script's sign for a connection closed without an answer.
            if (statuses[index].isEmpty()) {
                Response dropped;
                dropped.dropConnection = true;
                return dropped;
            }
            return Response::json(200, statuses[index]);
        });
    }

    QList<Request> requestsTo(const QString &path) const
    {
        QList<Request> out;
        for (const Request &r : server.requests())
            if (r.path == path)
                out.append(r);
        return out;
    }

    // Counts what the fake answered since the last script(), not the service's attempts; the two
    // can differ when Qt repeats a GET.
    int polls() const { return m_polls; }

    static constexpr const char *kReady
        = R"({"status":"Ready","result":{"sample":"https://delivery.example.com/fox.png"}})";

    // The reply to the download of the finished image. Tests replace it to make that last step
    // fail.
    Response m_download = Response::text(200, pngBytes(), "image/png");

private:
    int m_polls = 0;
};

TEST_F(Flux, SubmitPollDownload)
{
    script({R"({"status":"Pending"})", R"({"status":"Pending"})", kReady});
    const Result<QString> got = flux();
    expectStored(got, u"flux-"_s, png);

    const Request submit = server.requests().first();
    EXPECT_EQ(submit.path, u"/v1/flux-2-pro"_s);
    EXPECT_EQ(submit.header("x-key"), "bfl-key");
    EXPECT_EQ(submit.json(),
        json(R"({"prompt":"a red fox","output_format":"png","width":1024,"height":1024})"));
    const QList<Request> pollRequests = requestsTo(u"/v1/get_result"_s);
    ASSERT_EQ(pollRequests.size(), 3);
    EXPECT_EQ(pollRequests[0].query.queryItemValue(u"id"_s), u"job-1"_s);
    EXPECT_EQ(pollRequests[0].header("x-key"), "bfl-key");
    // Three polls and three pauses: the service pauses before each poll, the first included, and
    // not before the download.
    EXPECT_EQ(sleeper.pauses(1500ms), 3);
    const QList<Request> download = requestsTo(u"/fox.png"_s);
    ASSERT_EQ(download.size(), 1);
    // The key goes to the submit and the polls, but not to the host that delivers the image.
    EXPECT_EQ(download[0].header("x-key"), "");
    EXPECT_FALSE(service.isGenerating());
}

TEST_F(Flux, UltraModelsAskForASquareInstead)
{
    set(SettingsKeys::fluxModel, u"flux-pro-1.1-ultra"_s);
    // The job is Ready at the first poll, since only the submit request matters here.
    script({kReady});
    (void)flux();
    // The model name becomes the last part of the path. In the body, aspect_ratio takes the place
    // of width and height.
    EXPECT_EQ(server.requests().first().path, u"/v1/flux-pro-1.1-ultra"_s);
    EXPECT_EQ(server.requests().first().json(),
        json(R"({"prompt":"a red fox","output_format":"png","aspect_ratio":"1:1"})"));
}

// Where the polls go: the service's own address when it is https on the FLUX host or below it,
// else the fixed result address with the job id.
TEST_F(Flux, PollingAddress)
{
    // The refused addresses differ in one point each. In the case with user info, the text before
    // the @ looks like the FLUX host, but the host of that URL is evil.example.
    const struct {
        const char *name;
        QByteArray submit;
        QString path;
    } cases[] = {
        {"none given", R"({"id":"job-1"})", u"/v1/get_result"_s},
        {"a subdomain of the host",
            R"({"id":"job-1","polling_url":"https://eu.api.bfl.ai/v1/poll?id=job-1"})",
            u"/v1/poll"_s},
        {"plain http", R"({"id":"job-1","polling_url":"http://api.bfl.ai/steal"})",
            u"/v1/get_result"_s},
        {"another host", R"({"id":"job-1","polling_url":"https://evil.example/steal"})",
            u"/v1/get_result"_s},
        {"a look-alike host",
            R"({"id":"job-1","polling_url":"https://api.bfl.ai.evil.example/steal"})",
            u"/v1/get_result"_s},
        {"user info in front",
            R"({"id":"job-1","polling_url":"https://api.bfl.ai@evil.example/steal"})",
            u"/v1/get_result"_s},
        {"this machine", R"({"id":"job-1","polling_url":"https://127.0.0.1/steal"})",
            u"/v1/get_result"_s},
        {"not a text", R"({"id":"job-1","polling_url":7})", u"/v1/get_result"_s},
    };
    for (const auto &c : cases) {
        server.setHandler({});
        const qsizetype before = server.requestCount();
        script({kReady}, c.submit);
        expectStored(flux(), u"flux-"_s, png);
        const QList<Request> requests = server.requests().mid(before);
        // Submit, poll and download, in this order, so index 1 is the poll. The ASSERT protects
        // that index.
        ASSERT_EQ(requests.size(), 3) << c.name;
        EXPECT_EQ(requests[1].path, c.path) << c.name;
        // The fixed address is built from the job id alone; nothing of a refused polling URL may
        // show up in it.
        if (c.path == u"/v1/get_result"_s) {
            EXPECT_EQ(requests[1].target, "/v1/get_result?id=job-1") << c.name;
        }
        // Looks through the requests of all rounds so far, not just this one.
        EXPECT_TRUE(requestsTo(u"/steal"_s).isEmpty()) << c.name;
    }
}

TEST_F(Flux, SubmitFailures)
{
    // FLUX puts its message in "detail", either as a text or as a list whose entries have a "msg";
    // without either, the status is shown. A job id is required even when a polling URL is given,
    // and one with slashes or a question mark is refused, as it would change the path and query of
    // the result address.
    const struct {
        const char *name;
        int status;
        QByteArray body;
        QString message;
    } cases[] = {
        {"detail text", 402, R"({"detail":"Insufficient credits"})",
            u"FLUX: Insufficient credits"_s},
        {"detail list", 422, R"({"detail":[{"loc":["body"],"msg":"field required"}]})",
            u"FLUX: field required"_s},
        {"detail list without msg", 422, R"({"detail":[{"loc":["body"]}]})", u"FLUX: HTTP 422"_s},
        {"not JSON", 502, "<html>bad gateway</html>", u"BFL returned an unreadable response."_s},
        {"no id", 200, R"({"polling_url":"https://api.bfl.ai/v1/get_result?id=x"})",
            u"FLUX: no job id returned."_s},
        {"an id that is no id", 200, R"({"id":"../../v1/other?x=1"})",
            u"FLUX: the service returned an invalid job id."_s},
    };
    for (const auto &c : cases) {
        server.enqueue(Response::json(c.status, c.body));
        EXPECT_EQ(reading(flux()), reading(failure(c.message))) << c.name;
    }
    // One request per case: each of these failures ends the job at the submit, before any poll.
    EXPECT_EQ(server.requestCount(), qsizetype(std::size(cases)));
}

TEST_F(Flux, JobEndsWithAFailureStatus)
{
    for (const char *status :
        {"Content Moderated", "Request Moderated", "Error", "Task not found"}) {
        server.setHandler({});
        // The sleeper counts over the whole test, so each status is measured as a difference.
        const int pausesBefore = sleeper.pauses(1500ms);
        script({R"({"status":"Pending"})", R"({"status":")" + QByteArray(status) + R"("})"});
        EXPECT_EQ(reading(flux()), reading(failure(u"FLUX: "_s + QString::fromLatin1(status))));
        // One pause before the Pending poll and one before the poll that brings the end status.
        // More would mean that the service goes on polling a job that is over.
        EXPECT_EQ(sleeper.pauses(1500ms) - pausesBefore, 2) << status;
    }
}

// None of the odd replies ends the job; each just uses up an attempt. The last status, "Queued",
// then repeats until the limit. The pauses add up to 90 × 1.5 s = 135 s, more than the 120 s that
// outcome() allows, so the test relies on a sleeper that doesn't really wait.
TEST_F(Flux, GivesUpAfterNinetyAttemptsCountingFailedPolls)
{
    // Pending, a dropped connection, a reply that is no object, a status that is no text.
    script(
        {R"({"status":"Pending"})", "", R"(["x"])", R"({"status":1})", R"({"status":"Queued"})"});
    EXPECT_EQ(reading(flux()), reading(failure(u"FLUX: generation timed out."_s)));
    // One attempt per pause. (Qt itself sends a GET again once when its connection closed
    // unanswered, so the server may count one request more than attempts.)
    EXPECT_EQ(sleeper.pauses(1500ms), 90);
    EXPECT_GE(polls(), 90);
    EXPECT_FALSE(service.isGenerating());
}

TEST_F(Flux, Download)
{
    const auto ready = [](const QByteArray &sample) {
        return R"({"status":"Ready","result":{"sample":")" + sample + R"("}})";
    };
    // The flag `fetched` parts two groups: the first two cases download and reject what they get,
    // the others must be refused by the address alone, before a request goes out. Their empty
    // download reply is never served.
    const struct {
        const char *name;
        QByteArray ready;
        Response download;
        QString message;
        bool fetched;
    } cases[] = {
        {"403", kReady, Response::text(403, "denied"),
            u"FLUX: the image download failed (HTTP 403)."_s, true},
        {"not an image", kReady, Response::text(200, "<html>login</html>", "text/html"),
            u"FLUX: the downloaded file is not an image."_s, true},
        {"plain http", ready("http://delivery.example.com/fox.png"), {},
            u"FLUX: result had no image URL."_s, false},
        {"loopback", ready("https://127.0.0.1/fox.png"), {}, u"FLUX: result had no image URL."_s,
            false},
        {"localhost", ready("https://localhost/fox.png"), {}, u"FLUX: result had no image URL."_s,
            false},
        {"private network", ready("https://192.168.1.20/fox.png"), {},
            u"FLUX: result had no image URL."_s, false},
        {"link-local", ready("https://[fe80::1]/fox.png"), {}, u"FLUX: result had no image URL."_s,
            false},
        {"no sample", R"({"status":"Ready","result":{}})", {}, u"FLUX: result had no image URL."_s,
            false},
        {"not an address", ready("::not a url::"), {}, u"FLUX: result had no image URL."_s, false},
    };
    for (const auto &c : cases) {
        server.setHandler({});
        // The server's request list also holds the earlier rounds, so only the difference belongs
        // to this case.
        const qsizetype before = requestsTo(u"/fox.png"_s).size();
        m_download = c.download;
        script({c.ready});
        EXPECT_EQ(reading(flux()), reading(failure(c.message))) << c.name;
        EXPECT_EQ(requestsTo(u"/fox.png"_s).size() - before, c.fetched ? 1 : 0) << c.name;
    }
    // Neither a refused address nor a rejected download may leave a file behind.
    EXPECT_TRUE(QDir(tempEnv.appDataDir() + u"/images"_s).isEmpty());
}

TEST_F(Flux, CancellingEndsThePolling)
{
    script({R"({"status":"Pending"})"});
    // Has to be set before the job starts, so that its first pause stays open until the test
    // cancels.
    sleeper.hold(true);
    CancelToken cancel;
    auto task = service.generateFlux(u"a red fox"_s, cancel);
    // A waiting sleeper means that the submit has been answered and the job stands in the pause
    // before its first poll. That is a fixed point for cancelling, with no race against the
    // replies.
    ASSERT_TRUE(testsupport::waitUntil([&] { return sleeper.waiting() == 1; }));
    EXPECT_TRUE(service.isGenerating());
    cancel.cancel();
    const Result<QString> got = outcome(std::move(task));
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->text.startsWith(u"The request was cancelled"_s))
        << got.error->text.toStdString();
    EXPECT_EQ(got.error->kind, ServiceError::Kind::cancelled);
    // The cancel ends the pause itself, and the job doesn't send one more poll on its way out.
    EXPECT_EQ(polls(), 0);
    EXPECT_FALSE(service.isGenerating());
}

// Stability

TEST_F(ImageGen, StabilityMultipartRequest)
{
    storeKey(QString::fromUtf16(KeyStore::imageGenStabilityKeyID), u"st-key"_s);
    // Only sd3 needs a model field, because core and ultra are chosen by the path alone. The order
    // of the fields matters, as the body is compared byte by byte.
    const struct {
        QString endpoint;
        QList<std::pair<QByteArray, QByteArray>> fields;
    } cases[] = {
        {u"core"_s, {{"prompt", "a red fox"}, {"output_format", "png"}}},
        {u"ultra"_s, {{"prompt", "a red fox"}, {"output_format", "png"}}},
        {u"sd3"_s, {{"prompt", "a red fox"}, {"output_format", "png"}, {"model", "sd3.5-large"}}},
    };
    for (const auto &c : cases) {
        set(SettingsKeys::stabilityEndpoint, c.endpoint);
        server.enqueue(Response::text(200, png, "image/png"));
        expectStored(stability(), u"stability-"_s, png);

        const Request request = server.lastRequest();
        EXPECT_EQ(request.path, u"/v2beta/stable-image/generate/"_s + c.endpoint);
        EXPECT_EQ(request.header("authorization"), "Bearer st-key");
        EXPECT_EQ(request.header("accept"), "image/*");
        const QByteArray type = request.header("content-type");
        ASSERT_TRUE(type.startsWith("multipart/form-data; boundary=Tavrine-"))
            << type.toStdString();
        // The boundary differs from request to request, so it is read from the header and the
        // expected body is built around it. This also proves that header and body use the same
        // one.
        const QByteArray boundary = type.mid(type.indexOf('=') + 1);
        // The part after the prefix has the shape of a UUID in upper case, with groups of 8, 4, 4,
        // 4 and 12 hex digits and no braces.
        EXPECT_TRUE(QRegularExpression(u"^Tavrine-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s)
                        .match(QString::fromLatin1(boundary))
                        .hasMatch());
        QByteArray expected;
        for (const auto &[name, value] : c.fields)
            expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name
                + "\"\r\n\r\n" + value + "\r\n";
        // The closing boundary has two more hyphens at its end, which is how multipart marks the
        // end of the body.
        expected += "--" + boundary + "--\r\n";
        EXPECT_EQ(request.body, expected) << c.endpoint.toStdString();
    }
}

TEST_F(ImageGen, StabilityFailures)
{
    storeKey(QString::fromUtf16(KeyStore::imageGenStabilityKeyID), u"st-key"_s);
    // The message is looked for in steps: the "errors" list joined with "; ", then "message", then
    // the HTTP status. One entry that is not a text rules out the whole list, so ["a",1] gives
    // "Forbidden" and not "a". The "name" field is not shown.
    const struct {
        const char *name;
        Response response;
        QString message;
    } cases[] = {
        {"two errors",
            reply(R"({"errors":["prompt: too long","seed: invalid"],"message":"m"})", 400),
            u"Stability: prompt: too long; seed: invalid"_s},
        {"errors not all texts", reply(R"({"errors":["a",1],"message":"Forbidden"})", 403),
            u"Stability: Forbidden"_s},
        {"HTML page", Response::text(500, "<html>down</html>", "text/html"),
            u"Stability: HTTP 500"_s},
        {"moderated, no JSON message", reply(R"({"name":"content_moderation"})", 403),
            u"Stability: HTTP 403"_s},
    };
    for (const auto &c : cases) {
        server.enqueue(c.response);
        EXPECT_EQ(reading(stability()), reading(failure(c.message))) << c.name;
    }
}

TEST_F(ImageGen, IsGeneratingWhileTheRequestRuns)
{
    storeKey(QString::fromUtf16(KeyStore::imageGenStabilityKeyID), u"st-key"_s);
    // The delay keeps the reply back after the request has arrived, which leaves time to see the
    // busy state.
    server.enqueue(Response::text(200, png, "image/png").delayFirst(200));
    auto task = service.generateStability(u"a red fox"_s);
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(service.isGenerating());
    EXPECT_FALSE(outcome(std::move(task)).error);
    // By the time the caller has its result, the busy state is already off.
    EXPECT_FALSE(service.isGenerating());
}

} // namespace
