// Tavrine against the reference MCP servers from npm (tests/peers), started with node.

#include "McpTestSupport.h"

#include "core/AppPaths.h"
#include "services/mcp/MCPManager.h"

#include <QDir>
#include <QUuid>

namespace {

// The folder holding the installed servers, read from the environment on each call. An unset
// variable gives an empty string, which SetUp turns into a skip or a failure.
QString peers()
{
    return qEnvironmentVariable("TAVRINE_TEST_PEERS");
}

//! The process group of the process whose environment holds `marker`, or 0.
qint64 groupWithMarker(const QByteArray &marker)
{
    // Folders of /proc that are not processes have no environ file, so the failed open below drops
    // them just like a process that has ended since the listing.
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile environ(u"/proc/"_s + entry + u"/environ"_s);
        // The block holds NUL-separated NAME=value entries and is searched as plain bytes.
        // Children inherit the entry, so a process started by the server matches as well as the
        // server itself.
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().contains(marker))
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The second field is the program name in parentheses and may itself hold spaces or
        // parentheses, so splitting starts after the last ')' and the space behind it. From "42
        // (node) S 40 42 ..." the fields are S, 40 and 42: state, parent, process group.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2)
            return fields[2].toLongLong();
    }
    return 0;
}

class PeersTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override
    {
        // FAIL and GTEST_SKIP both return from SetUp, and the test body then does not run. Where
        // the environment is declared full, absent servers are an error; elsewhere they only skip
        // the test.
        if (peers().isEmpty() || !QFileInfo::exists(peers() + u"/.bin/mcp-server-everything"_s)) {
            if (testsupport::fullEnvironment())
                FAIL() << "TAVRINE_TEST_PEERS does not hold the reference servers";
            GTEST_SKIP() << "the reference MCP servers are not installed (TAVRINE_TEST_PEERS)";
        }
        // The folder is passed to the filesystem server on its command line, so it is made before
        // any server starts. The file's bytes are what the read case expects back, line feeds
        // included.
        ASSERT_TRUE(QDir().mkpath(allowed()));
        QFile hello(allowed() + u"/hello.txt"_s);
        ASSERT_TRUE(hello.open(QIODevice::WriteOnly));
        hello.write("hello from sandbox\nline2\n");
    }

    QString allowed() const { return tempEnv.home() + u"/sandbox"_s; }

    MCPServerConfig peer(const QString &name, const QString &bin, const QStringList &arguments)
    {
        MCPServerConfig config;
        config.name = name;
        config.command = u"node"_s;
        config.arguments = QStringList {peers() + u"/.bin/"_s + bin} + arguments;
        // The marker followed by the server's name tells the two children apart when
        // groupWithMarker searches /proc.
        config.environment = {{u"TAVRINE_PEER_MARK"_s, marker + name}};
        return config;
    }

    static QStringList idsOf(const MCPManager &manager, const QString &server)
    {
        QStringList ids;
        for (const ToolSpec &t : manager.mcpTools()) {
            if (t.serverName == server)
                ids.append(t.id);
        }
        return ids;
    }

    // Fresh for each test object, so a server left over from another run cannot match.
    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
};

TEST_F(PeersTest, ListsAndCallsTheToolsOfBothReferenceServers)
{
    // Declared outside the block because the groups are checked after the manager, local to the
    // block, has been destroyed.
    qint64 everythingGroup = 0;
    qint64 filesystemGroup = 0;
    {
        // Node starts the reference servers slowly on a busy machine.
        MCPManager::Options options;
        options.connectAtStart = false;
        options.limits = mcptest::connectLimits();
        MCPManager manager(options);
        manager.add(peer(u"everything"_s, u"mcp-server-everything"_s, {u"stdio"_s}));
        manager.add(peer(u"fs"_s, u"mcp-server-filesystem"_s, {allowed()}));
        // The connected status carries more text after the word, hence startsWith here. The full
        // text is compared below, where the number of listed tools is known.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const auto status = manager.connectionStatus();
                return status.value(u"everything"_s).startsWith(u"connected"_s)
                    && status.value(u"fs"_s).startsWith(u"connected"_s);
            },
            240s))
            << manager.connectionStatus().value(u"everything"_s).toStdString() << " / "
            << manager.connectionStatus().value(u"fs"_s).toStdString();

        const QStringList everything = idsOf(manager, u"everything"_s);
        const QStringList fs = idsOf(manager, u"fs"_s);
        EXPECT_EQ(manager.connectionStatus().value(u"everything"_s),
            MCPManager::connectedText(everything.size()));
        EXPECT_TRUE(everything.contains(u"mcp__everything__echo"_s))
            << everything.join(u' ').toStdString();
        EXPECT_TRUE(everything.contains(u"mcp__everything__get-sum"_s));
        EXPECT_TRUE(fs.contains(u"mcp__fs__read_text_file"_s)) << fs.join(u' ').toStdString();
        // The combined list of both servers must be in id order, not merely each server's part of
        // it.
        QStringList all;
        for (const ToolSpec &t : manager.mcpTools())
            all.append(t.id);
        EXPECT_TRUE(std::is_sorted(all.cbegin(), all.cend()));

        struct Call {
            const char *name;
            QString id;
            QJsonObject arguments;
            QString result; // exact, or the beginning when `prefixOnly`
            bool isError;
            bool prefixOnly = false;
        };
        // An absolute path that is not under the sandbox folder given to the server.
        const QString outside = u"/etc/passwd"_s;
        const Call calls[] = {
            {"echo", u"mcp__everything__echo"_s, {{u"message"_s, u"hi there"_s}},
                u"Echo: hi there"_s, false},
            {"get_sum", u"mcp__everything__get-sum"_s, {{u"a"_s, 2}, {u"b"_s, 3}},
                u"The sum of 2 and 3 is 5."_s, false},
            {"invalid_arguments_is_an_error_result", u"mcp__everything__echo"_s, {},
                u"Error: MCP error -32602"_s, true, true},
            {"read_inside_the_allowed_folder", u"mcp__fs__read_text_file"_s,
                {{u"path"_s, allowed() + u"/hello.txt"_s}}, u"hello from sandbox\nline2\n"_s,
                false},
            {"read_outside_is_denied", u"mcp__fs__read_text_file"_s, {{u"path"_s, outside}},
                u"Error: Access denied - path outside allowed directories"_s, true, true},
        };
        for (const Call &call : calls) {
            // A refused or invalid call still has to deliver a record, with isError set. A missing
            // record means that no answer came in time, and it ends the test before the record is
            // read.
            const auto record = testsupport::await(manager.callTool(call.id, call.arguments), 30s);
            ASSERT_TRUE(record) << call.name;
            EXPECT_EQ(record->isError, call.isError)
                << call.name << ": " << record->result.toStdString();
            if (call.prefixOnly) {
                EXPECT_TRUE(record->result.startsWith(call.result))
                    << call.name << ": " << record->result.toStdString();
            } else {
                EXPECT_EQ(record->result, call.result) << call.name;
            }
        }

        // An image between two texts: the texts alone, joined by a line feed.
        const auto image
            = testsupport::await(manager.callTool(u"mcp__everything__get-tiny-image"_s, {}), 30s);
        ASSERT_TRUE(image);
        EXPECT_FALSE(image->isError);
        EXPECT_GE(image->result.count(u'\n'), 1) << image->result.toStdString();
        EXPECT_FALSE(image->result.contains(u"iVBOR"_s)) << "image data reached the text";

        // The groups have to be looked up while the servers are alive, since an ended process has
        // no environment left to search.
        everythingGroup = groupWithMarker((marker + u"everything"_s).toUtf8());
        filesystemGroup = groupWithMarker((marker + u"fs"_s).toUtf8());
        // 0 is the answer for "not found" and 1 is the group of init, so neither can be a server
        // whose end is worth waiting for.
        ASSERT_GT(everythingGroup, 1);
        ASSERT_GT(filesystemGroup, 1);
    }
    // Quitting stops every server.
    EXPECT_TRUE(mcptest::groupEnds(everythingGroup));
    EXPECT_TRUE(mcptest::groupEnds(filesystemGroup));
}

} // namespace
