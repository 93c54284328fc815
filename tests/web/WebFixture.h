/*
 * Runs web services against a fake HTTP server and turns their coroutine results into values a
 * test can compare. The fixture sets the base address before the test body runs. A test then
 * stores a key, queues a reply, runs a task through result() and reads the recorded request. The
 * free helpers build replies, expected results and sample data, and decode the query of a request.
 */
#pragma once

// The web services against FakeHttpServer: TAVRINE_API_BASE sends every outside host to it.

#include "ResultReading.h"
#include "TestSupport.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/keys/KeyStore.h"
#include "services/web/WebToolsService.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <ostream>

// GoogleTest finds printers by argument-dependent lookup, so this one stands outside webtest. A
// failed comparison then shows the text and whether it was an error.
inline void PrintTo(const Result<QString> &r, std::ostream *os)
{
    if (r.error)
        *os << "error \"" << r.error->text.toStdString() << '"';
    else
        *os << "value \"" << r.value().toStdString() << '"';
}

namespace webtest {

using namespace Qt::StringLiterals;
using testsupport::FakeHttpServer;
using testsupport::reading;
using Response = FakeHttpServer::Response;
using Request = FakeHttpServer::Request;

// Malformed text, or a top level that is not an object, gives an empty object without an error.
inline QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

inline Response reply(const char *jsonText, int status = 200)
{
    return Response::json(status, QByteArray(jsonText));
}

// A task still unfinished after 30 seconds becomes a "(hung)" failure, so a stuck call fails its
// comparison instead of blocking the run.
inline Result<QString> result(QCoro::Task<Result<QString>> task)
{
    return testsupport::await(std::move(task), 30s)
        .value_or(Result<QString>::failure(ServiceError::transport(u"(hung)"_s)));
}

inline Result<QString> text(const QString &t)
{
    return Result<QString>::success(t);
}

inline Result<QString> error(const QString &message)
{
    // The tests compare what the model reads (`reading`); the kind is pinned where it matters.
    return Result<QString>::failure(ServiceError::api(message));
}

//! The query items of a request as a server reads them: "+" is a space, then %-decoding.
inline QList<std::pair<QString, QString>> formItems(const Request &request)
{
    QList<std::pair<QString, QString>> items;
    const qsizetype mark = request.target.indexOf('?');
    if (mark < 0)
        return items;
    for (QByteArray part : request.target.mid(mark + 1).split('&')) {
        // Plus signs are replaced before the %-decoding: "a+b" reads as "a b", while "a%2Bb" keeps
        // its plus.
        part.replace('+', ' ');
        const qsizetype eq = part.indexOf('=');
        items.append({QUrl::fromPercentEncoding(part.left(eq)),
            QUrl::fromPercentEncoding(eq < 0 ? QByteArray() : part.mid(eq + 1))});
    }
    return items;
}

//! A small real PNG image.
inline QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

//! A text of `count` characters: "0123456789" repeated.
inline QString digits(qsizetype count)
{
    // A shorter text is a prefix of a longer one: digits(3000).left(2500) equals digits(2500),
    // which makes cut texts easy to expect.
    QString out;
    for (qsizetype i = 0; i < count; ++i)
        out.append(QChar(char16_t(u'0' + i % 10)));
    return out;
}

class WebTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override { tempEnv.env().set("TAVRINE_API_BASE", server.base()); }

    // A failed assertion here leaves only this helper; the calling test goes on.
    static void storeKey(const QString &id, const QString &key)
    {
        ASSERT_TRUE(KeyStore::setKey(key, id));
    }
    static void storeKey(WebToolKind kind, const QString &key)
    {
        storeKey(KeyStore::webToolKeyID(rawValue(kind)), key);
    }
    static void set(const SettingKey &key, const QJsonValue &value)
    {
        UserDefaults::standard().setValue(key, value);
    }

    FakeHttpServer server;
    // Base members are built before and destroyed after those of a derived fixture, so a service
    // held there can refer to this sleeper.
    testsupport::FastSleeper sleeper;
};

} // namespace webtest
