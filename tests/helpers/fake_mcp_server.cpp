// Stand-in for an MCP server, for the failure modes the reference servers never show. Speaks
// newline-delimited JSON-RPC on its standard streams; its behaviour comes from its arguments:
//   --slow-start=MS      wait before reading anything
//   --exit-at-start      end at once with status 1
//   --init=MODE          initialize: ok | error (a JSON-RPC error) | none (no reply) | huge
//   --list=MODE          tools/list: ok | error | empty | none | odd (unnamed and bare entries)
//                        | not-objects (a tools list holding a number)
//   --tools=a,b          the names listed (default: every tool below)
//   --noise              before every reply: a non-JSON line, an empty line, a JSON array, a
//                        notification, a request of ours with the same id, a reply to an id
//                        nobody asked for, and the reply itself split over two writes
//   --huge-bytes=N       size of the enormous line of --init=huge and of the tool "huge"
//   --log=FILE           append every line received to FILE
//   --pgid-file=FILE     write the process group id to FILE at start
// Tools (arguments in parentheses): echo(message), argv, env(name), mixed, fail(count, unit),
// fail_empty, rpc_error, rpc_error_nomsg, no_result, empty, long(count, unit), slow(ms, message),
// die, hang, huge, spawn (starts a sleeping grandchild in the same group, returns its pid),
// string_id.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Held for a whole message, because the slow tool replies from its own thread while the main loop
// may be sending too. writeRaw does not take it; send and sendHuge do, so neither may be called
// with it already held.
std::mutex g_outMutex;
// Holds the arguments without the program name. main fills it before the first lookup, and option
// and flag search it afresh on every call.
QStringList g_args;
bool g_noise = false;
qint64 g_hugeBytes = 2 * 1024 * 1024;

// Returns what follows "--name=" in the first match, so a later duplicate is ignored. With
// "--list=odd" the prefix is 7 characters long and "odd" is returned. "--list=" gives an empty
// string, not the fallback.
QString option(const QString &name, const QString &fallback = {})
{
    const QString prefix = u"--"_s + name + u'=';
    for (const QString &arg : std::as_const(g_args)) {
        if (arg.startsWith(prefix))
            return arg.mid(prefix.size());
    }
    return fallback;
}

// Matches the whole argument, so "--noise=1" does not switch noise on.
bool flag(const QString &name)
{
    return g_args.contains(u"--"_s + name);
}

// Writes straight to the descriptor, so each call leaves the process without waiting in a stdio
// buffer. The loop is needed because write may accept only part of the bytes.
void writeRaw(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        // The remaining bytes are dropped and the caller is not told.
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
}

// Compact output has no line breaks of its own, so the newline added here is the only one and
// marks the end of the message.
QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

void send(const QJsonObject &reply)
{
    std::lock_guard lock(g_outMutex);
    const QByteArray bytes = line(reply);
    if (!g_noise) {
        writeRaw(bytes);
        return;
    }
    // The ping request below reuses this id, so a reader that matches replies by id alone would
    // take the request for the answer.
    const QJsonValue id = reply.value(u"id"_s);
    writeRaw("this is not json\n\n[1,2,3]\n");
    writeRaw(
        line({{u"jsonrpc"_s, u"2.0"_s}, {u"method"_s, u"notifications/tools/list_changed"_s}}));
    writeRaw(line({{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, id}, {u"method"_s, u"ping"_s}}));
    writeRaw(line({{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, 99999}, {u"result"_s, QJsonObject()}}));
    // Splits by bytes: a line of 101 bytes goes out as 50 and then 51. The first half has no
    // newline, so the reader has to keep it until the rest comes.
    const qsizetype half = bytes.size() / 2;
    writeRaw(bytes.left(half));
    // The pause makes it likely that the halves arrive in separate reads. The lock stays held, so
    // no other reply can land between them.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    writeRaw(bytes.mid(half));
}

// The id goes back with the JSON type it came with; string_id changes the type before calling
// this.
QJsonObject reply(const QJsonValue &id, const QJsonObject &result)
{
    return {{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, id}, {u"result"_s, result}};
}

QJsonObject errorReply(const QJsonValue &id, const QJsonObject &error)
{
    return {{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, id}, {u"error"_s, error}};
}

QJsonObject textResult(const QString &text, bool isError = false)
{
    QJsonObject result {
        {u"content"_s, QJsonArray {QJsonObject {{u"type"_s, u"text"_s}, {u"text"_s, text}}}}};
    // A successful result leaves the key out rather than setting it to false.
    if (isError)
        result.insert(u"isError"_s, true);
    return result;
}

// Builds the JSON by hand and writes it in pieces, so the full line is never held in memory. It
// bypasses send, so noise does not apply here.
void sendHuge(const QJsonValue &id)
{
    std::lock_guard lock(g_outMutex);
    const QByteArray head = "{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(id.toInteger())
        + ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"";
    writeRaw(head);
    const QByteArray chunk(64 * 1024, 'x');
    // The size is rounded up to whole chunks: 100000 requested bytes become two chunks, 131072
    // bytes. Zero or less writes no chunk and leaves the text empty.
    for (qint64 sent = 0; sent < g_hugeBytes; sent += chunk.size())
        writeRaw(chunk);
    writeRaw("\"}]}}\n");
}

// Serves only as the default listing. callTool compares names itself, so a new tool needs an entry
// here and a branch there.
const QStringList kAllTools {u"echo"_s, u"argv"_s, u"env"_s, u"mixed"_s, u"fail"_s, u"fail_empty"_s,
    u"rpc_error"_s, u"rpc_error_nomsg"_s, u"no_result"_s, u"empty"_s, u"long"_s, u"slow"_s,
    u"die"_s, u"hang"_s, u"huge"_s, u"spawn"_s, u"string_id"_s};

void listTools(const QJsonValue &id)
{
    const QString mode = option(u"list"_s, u"ok"_s);
    if (mode == u"none")
        return;
    if (mode == u"error") {
        send(errorReply(id, {{u"code"_s, -32601}, {u"message"_s, u"Method not found"_s}}));
        return;
    }
    // Stays empty for the mode "empty", which still gets a regular reply with an empty array.
    QJsonArray tools;
    if (mode == u"odd") {
        tools.append(QJsonObject {{u"name"_s, u"bare"_s}});
        tools.append(QJsonObject {{u"description"_s, u"has no name"_s}});
        tools.append(QJsonObject {{u"name"_s, u"described"_s}, {u"description"_s, u"Says hello."_s},
            {u"inputSchema"_s,
                QJsonObject {{u"type"_s, u"object"_s}, {u"required"_s, QJsonArray {u"x"_s}}}}});
        // Both optional fields are present but of the wrong JSON type: a number and a string.
        tools.append(QJsonObject {
            {u"name"_s, u"odd_types"_s}, {u"description"_s, 7}, {u"inputSchema"_s, u"none"_s}});
    } else if (mode == u"not-objects") {
        tools.append(QJsonObject {{u"name"_s, u"fine"_s}});
        tools.append(3);
    } else if (mode != u"empty") {
        // An empty "--tools=" counts as not given. Any unrecognised list mode also ends up in this
        // branch and behaves like "ok".
        const QString names = option(u"tools"_s);
        const QStringList list = names.isEmpty() ? kAllTools : names.split(u',');
        for (const QString &name : list) {
            tools.append(
                QJsonObject {{u"name"_s, name}, {u"description"_s, u"The "_s + name + u" tool."_s},
                    {u"inputSchema"_s,
                        QJsonObject {{u"type"_s, u"object"_s}, {u"properties"_s, QJsonObject()}}}});
        }
    }
    send(reply(id, {{u"tools"_s, tools}}));
}

// Missing params or arguments turn into empty objects, so each tool falls back to empty strings
// and zero counts.
void callTool(const QJsonValue &id, const QJsonObject &params)
{
    const QString name = params.value(u"name"_s).toString();
    const QJsonObject args = params.value(u"arguments"_s).toObject();
    if (name == u"echo") {
        send(reply(id, textResult(u"Echo: "_s + args.value(u"message"_s).toString())));
    } else if (name == u"argv") {
        send(reply(id, textResult(g_args.join(u'\n'))));
    } else if (name == u"env") {
        const QByteArray var = args.value(u"name"_s).toString().toUtf8();
        // A null pointer means the variable is not set, which is reported differently from one set
        // to an empty value.
        const char *value = std::getenv(var.constData());
        send(reply(id, textResult(value ? QString::fromUtf8(value) : u"(unset)"_s)));
    } else if (name == u"mixed") {
        send(reply(id,
            {{u"content"_s,
                QJsonArray {QJsonObject {{u"type"_s, u"text"_s}, {u"text"_s, u"one"_s}},
                    QJsonObject {{u"type"_s, u"image"_s}, {u"data"_s, u"iVBORw0KGgo="_s},
                        {u"mimeType"_s, u"image/png"_s}},
                    QJsonObject {{u"type"_s, u"text"_s}, {u"text"_s, u"two"_s}}}}}));
    } else if (name == u"fail") {
        // With count 3 and unit "ab" the error text is "ababab"; a missing or zero count gives the
        // fixed text.
        const int count = args.value(u"count"_s).toInt();
        send(reply(id,
            textResult(
                count > 0 ? args.value(u"unit"_s).toString().repeated(count) : u"it failed"_s,
                true)));
    } else if (name == u"fail_empty") {
        send(reply(id, {{u"content"_s, QJsonArray()}, {u"isError"_s, true}}));
    } else if (name == u"rpc_error") {
        send(errorReply(id, {{u"code"_s, -32000}, {u"message"_s, u"bad things"_s}}));
    } else if (name == u"rpc_error_nomsg") {
        send(errorReply(id, {{u"code"_s, -32000}}));
    } else if (name == u"no_result") {
        // Carries neither a result nor an error, only the id.
        send({{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, id}});
    } else if (name == u"empty") {
        send(reply(id, {{u"content"_s, QJsonArray()}}));
    } else if (name == u"long") {
        send(reply(id,
            textResult(
                args.value(u"unit"_s).toString(u"x"_s).repeated(args.value(u"count"_s).toInt()))));
    } else if (name == u"slow") {
        const int ms = args.value(u"ms"_s).toInt();
        const QString message = args.value(u"message"_s).toString();
        // Runs detached so the main loop can answer later requests first. The captures are copies
        // because callTool returns before the thread wakes.
        std::thread([id, ms, message] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            send(reply(id, textResult(message)));
        }).detach();
    } else if (name == u"die") {
        // Ends the process without a reply, and without running destructors or exit handlers.
        std::_Exit(3);
    } else if (name == u"hang") {
        // no reply
    } else if (name == u"huge") {
        sendHuge(id);
    } else if (name == u"spawn") {
        // The child stays in the server's process group. It closes its copies of the standard
        // input and output, so the sleeping process does not hold those pipes open after the
        // server ends.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
            ::execl("/bin/sleep", "sleep", "300", static_cast<char *>(nullptr));
            // Reached only when execl fails; it keeps the child from continuing into the server's
            // own code.
            std::_Exit(127);
        }
        send(reply(id, textResult(QString::number(child))));
    } else if (name == u"string_id") {
        send(reply(QString::number(id.toInteger()), textResult(u"wrong id type"_s)));
    } else {
        // Names made up through --tools arrive here, so they can be called without a branch of
        // their own.
        send(reply(id, textResult(u"called "_s + name)));
    }
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        g_args.append(QString::fromLocal8Bit(argv[i]));
    g_noise = flag(u"noise"_s);
    if (const QString bytes = option(u"huge-bytes"_s); !bytes.isEmpty())
        g_hugeBytes = bytes.toLongLong();

    // Comes before the early exit and the delay, so the group id is recorded in those runs too.
    // The file is closed at the end of this block.
    if (const QString file = option(u"pgid-file"_s); !file.isEmpty()) {
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray::number(qint64(::getpgrp())));
    }
    if (flag(u"exit-at-start"_s))
        return 1;
    if (const int ms = option(u"slow-start"_s, u"0"_s).toInt(); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));

    QFile log(option(u"log"_s));
    if (!log.fileName().isEmpty())
        log.open(QIODevice::Append);

    std::string input;
    // Ends when the client closes standard input; a slow reply still waiting then is lost as the
    // process exits.
    while (std::getline(std::cin, input)) {
        const QByteArray bytes = QByteArray::fromStdString(input);
        // Flushed after each line, so the log can be read while the server runs and keeps the
        // request that made it die.
        if (log.isOpen()) {
            log.write(bytes + '\n');
            log.flush();
        }
        // A line that is not a JSON object gives an empty object and so an empty method, which no
        // branch below matches. Notifications pass without a reply in the same way.
        const QJsonObject message = QJsonDocument::fromJson(bytes).object();
        const QString method = message.value(u"method"_s).toString();
        const QJsonValue id = message.value(u"id"_s);
        // The normal reply returns whatever protocol version the client asked for.
        if (method == u"initialize") {
            const QString mode = option(u"init"_s, u"ok"_s);
            if (mode == u"none")
                continue;
            if (mode == u"error")
                send(errorReply(id, {{u"code"_s, -32602}, {u"message"_s, u"Unsupported"_s}}));
            else if (mode == u"huge")
                sendHuge(id);
            else
                send(reply(id,
                    {{u"protocolVersion"_s,
                         message.value(u"params"_s).toObject().value(u"protocolVersion"_s)},
                        {u"capabilities"_s, QJsonObject {{u"tools"_s, QJsonObject()}}},
                        {u"serverInfo"_s,
                            QJsonObject {{u"name"_s, u"fake"_s}, {u"version"_s, u"1"_s}}}}));
        } else if (method == u"tools/list") {
            listTools(id);
        } else if (method == u"tools/call") {
            callTool(id, message.value(u"params"_s).toObject());
        }
    }
    return 0;
}
