// An MCP server's output cut into messages, the bytes arriving whole and in pieces chosen from
// the input, under a line bound chosen from the input: both give the same messages and the same
// overflow. Every message is then read as a tools/list and a tools/call reply.
//
// Input: two seed bytes, piece-size byte, line-bound byte, then the server's output.

#include "FuzzInput.h"

#include "services/mcp/MCPConnection.h"
#include "services/mcp/MCPLineFramer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::Input input(data, size);
    fuzzinput::Random random(input.byte() | input.byte() << 8);
    const size_t maxPiece = 1 + input.byte();
    // Small bounds make overflow reachable; 0 stands for the default bound.
    const uint8_t bound = input.byte();
    const qsizetype maxLine = bound ? qsizetype(bound) * 16 : MCPLineFramer::kDefaultMaxLineBytes;
    const QByteArrayView bytes = input.rest();

    MCPLineFramer whole(maxLine);
    const QList<QJsonObject> messages = whole.feed(bytes);

    MCPLineFramer pieces(maxLine);
    QList<QJsonObject> pieceMessages;
    fuzzinput::forEachPiece(size_t(bytes.size()), random, maxPiece, [&](size_t from, size_t to) {
        pieceMessages.append(pieces.feed(bytes.sliced(qsizetype(from), qsizetype(to - from))));
        FUZZ_CHECK(pieces.pendingBytes() <= maxLine, "a held line stays within the bound");
    });
    FUZZ_CHECK(pieceMessages == messages, "the same messages however the bytes arrive");
    FUZZ_CHECK(pieces.overflowed() == whole.overflowed(), "the same overflow");

    for (const QJsonObject &message : messages) {
        MCPConnection::toolsFromReply(message, QStringLiteral("fuzz"));
        (void)MCPConnection::toolResultFromReply(message);
    }
    return 0;
}
