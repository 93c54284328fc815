/*
 * Makes a reproducible list of chats from a seed. Writer turns random draws into sentences and
 * builds questions and Markdown answers out of them, while generateConversations() fills in the
 * records around that text. Text and field choices share one generator and ids have their own, so
 * a change in the wording leaves the ids as they were. Within the shared generator the order of
 * draws matters: one pick() added or removed shifts whatever is drawn after it.
 */
#include "StoreGenerator.h"

#include <QStringList>

#include <random>

using namespace Qt::StringLiterals;

namespace benchsupport {
namespace {

// The accented, Cyrillic, CJK and emoji entries bring multi-byte UTF-8 and surrogate pairs into
// the text. Adding or removing a word changes the generated store.
const QStringList &words()
{
    static const QStringList w = {
        u"the"_s,
        u"model"_s,
        u"answer"_s,
        u"function"_s,
        u"returns"_s,
        u"a"_s,
        u"list"_s,
        u"of"_s,
        u"values"_s,
        u"when"_s,
        u"caf\u00e9"_s,
        u"na\u00efve"_s,
        u"r\u00e9sum\u00e9"_s,
        u"Gr\u00f6\u00dfe"_s,
        u"\u00e9l\u00e8ve"_s,
        u"\u65e5\u672c\u8a9e"_s,
        u"\u4e2d\u6587"_s,
        u"\u0434\u0430\u043d\u043d\u044b\u0435"_s,
        u"\U0001F600"_s,
        u"\U0001F680"_s,
        u"\u2014"_s,
        u"data"_s,
        u"server"_s,
        u"request"_s,
        u"stream"_s,
        u"token"_s,
        u"cost"_s,
        u"and"_s,
        u"with"_s,
        u"for"_s,
        u"in"_s,
        u"this"_s,
        u"that"_s,
        u"conversation"_s,
        u"folder"_s,
        u"memory"_s,
        u"is"_s,
        u"not"_s,
        u"because"_s,
        u"quickly"_s,
        u"carefully"_s,
        u"\u00e0"_s,
        u"\u00e7a"_s,
    };
    return w;
}

class Writer {
public:
    explicit Writer(unsigned seed)
        : m_rng(seed)
    {
    }

    // The distribution includes both its ends, so the result is 0 to n - 1, and n must be at least
    // 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    QString sentence()
    {
        // 6 to 19 words, not counting the bold ones slipped in after about one word in twelve.
        const int n = 6 + pick(14);
        QString s;
        for (int i = 0; i < n; ++i) {
            if (i)
                s += u' ';
            const QString &w = words()[pick(int(words().size()))];
            // left(1) is one UTF-16 unit. For an emoji that is half a surrogate pair, which has no
            // upper case and is joined to its other half again unchanged.
            s += i == 0 && !w.isEmpty() ? w.left(1).toUpper() + w.mid(1) : w;
            if (pick(12) == 0)
                s = s + u" **"_s + words()[pick(int(words().size()))] + u"**"_s;
        }
        return s + (pick(5) == 0 ? u"?"_s : u"."_s);
    }

    QString paragraph()
    {
        QString p;
        const int n = 2 + pick(4);
        for (int i = 0; i < n; ++i)
            p += (i ? u" "_s : QString()) + sentence();
        return p;
    }

    // The two extras are drawn independently, so a question can have a further paragraph, an error
    // block, both or neither.
    QString question()
    {
        QString q = sentence();
        if (pick(3) == 0)
            q += u"\n\n"_s + paragraph();
        if (pick(6) == 0)
            q += u"\n\n```\nerror: unexpected token \u201c}\u201d at line "_s
                + QString::number(pick(400)) + u"\n```"_s;
        return q;
    }

    QString answer()
    {
        QStringList blocks;
        const int n = 2 + pick(4);
        for (int i = 0; i < n; ++i) {
            // 4 and 5 have no case of their own, so a paragraph with a link turns up about twice
            // as often as any other kind of block.
            switch (pick(6)) {
            case 0:
                blocks << u"## "_s + sentence();
                break;
            case 1: {
                QString list;
                for (int k = 0, m = 2 + pick(4); k < m; ++k)
                    list += u"- "_s + sentence() + u'\n';
                // Drops the last newline, so that the join alone sets the blank line between
                // blocks.
                blocks << list.trimmed();
                break;
            }
            case 2:
                blocks << u"```python\ndef handle(request):\n    # "_s + sentence()
                        + u"\n    values = [x * 2 for x in request.items if x > "_s
                        + QString::number(pick(100))
                        + u"]\n    return {\"ok\": True, \"n\": len(values)}\n```"_s;
                break;
            case 3:
                blocks << u"| Option | Effect |\n|---|---|\n| `a` | "_s + sentence()
                        + u" |\n| `b` | "_s + sentence() + u" |"_s;
                break;
            default:
                blocks << paragraph() + u" See [the docs](https://example.com/docs/"_s
                        + QString::number(pick(1000)) + u")."_s;
            }
        }
        return blocks.join(u"\n\n"_s);
    }

private:
    std::mt19937 m_rng;
};

// Fills the fields from random draws, then fixes the bits that mark a random UUID: the top two
// bits of data4[0] become 10, and the top digit of data3 becomes 4, as 0xABCD turns into 0x4BCD.
QUuid uuidFrom(std::mt19937 &rng)
{
    std::uniform_int_distribution<quint32> d;
    QUuid id(d(rng), quint16(d(rng)), quint16(d(rng)), 0, 0, 0, 0, 0, 0, 0, 0);
    const quint32 tail1 = d(rng), tail2 = d(rng);
    id.data4[0] = uchar(0x80 | (tail1 & 0x3F));
    for (int i = 1; i < 4; ++i)
        id.data4[i] = uchar(tail1 >> (8 * i));
    for (int i = 0; i < 4; ++i)
        id.data4[4 + i] = uchar(tail2 >> (8 * i));
    id.data3 = quint16((id.data3 & 0x0FFF) | 0x4000);
    return id;
}

} // namespace

QList<ChatConversation> generateConversations(
    int conversations, int messagesPerConversation, unsigned seed)
{
    Writer text(seed);
    std::mt19937 ids(seed + 1);
    const QStringList models = {u"claude-opus-4-8"_s, u"gpt-4o"_s, u"gemini-2.5-pro"_s};
    const QStringList providers = {u"anthropic"_s, u"openai"_s, u"google"_s};
    // Conversations put in a folder share this one id; no folder record is made for it here.
    const QUuid folder = uuidFrom(ids);

    QList<ChatConversation> out;
    out.reserve(conversations);
    // One clock runs through the whole list and only moves forward, so later conversations are
    // newer and the list comes out oldest first.
    double clock = 700'000'000.125;
    for (int c = 0; c < conversations; ++c) {
        ChatConversation conv(blankRecord);
        conv.id = uuidFrom(ids);
        // A single draw indexes both lists, which keeps each model with its provider. The two must
        // stay in the same order.
        const int which = text.pick(3);
        conv.provider = providers[which];
        conv.model = models[which];
        conv.title = text.sentence().left(48);
        conv.createdAt = Timestamp {clock};
        conv.favourite = text.pick(10) == 0;
        if (text.pick(3) == 0)
            conv.folderID = folder;
        // 0 to 1 in steps of 0.1, for about a quarter of the conversations; the others keep the
        // blank record's value.
        if (text.pick(4) == 0)
            conv.customTemperature = 0.1 * text.pick(11);
        conv.style = allCases<ConversationStyle>()[text.pick(3)];
        conv.titleWasAutoGenerated = true;
        conv.messages.reserve(messagesPerConversation);
        for (int m = 0; m < messagesPerConversation; ++m) {
            ClaudeChatMessage msg(blankRecord);
            msg.id = uuidFrom(ids);
            // Adds between 7.25 and about 49.96, since 299 / 7 is about 42.71, so no two messages
            // share a time.
            clock += 7.25 + text.pick(300) / 7.0;
            msg.timestamp = Timestamp {clock};
            // Even positions are the user's, so an odd message count ends on a question without an
            // answer.
            if (m % 2 == 0) {
                msg.role = u"user"_s;
                msg.content = text.question();
                if (text.pick(20) == 0)
                    msg.attachmentNames = {u"r\u00e9sum\u00e9-"_s + QString::number(m) + u".pdf"_s};
            } else {
                msg.role = u"assistant"_s;
                msg.content = text.answer();
                msg.model = conv.model;
                msg.inputTokens = 200 + text.pick(6000);
                msg.outputTokens = 50 + text.pick(1500);
                // Priced at 3 per million input tokens and 15 per million output: 1000 in and 200
                // out cost 0.003 + 0.003 = 0.006.
                msg.cost = msg.inputTokens / 1e6 * 3 + msg.outputTokens / 1e6 * 15;
                msg.liked = text.pick(15) == 0;
                if (text.pick(8) == 0)
                    msg.sources = {u"https://example.com/a/"_s + QString::number(m),
                        u"https://example.org/b?q="_s + QString::number(c)};
            }
            conv.messages.append(std::move(msg));
        }
        // The time of the last message, or the creation time when there are no messages. The step
        // after it separates this conversation from the next.
        conv.updatedAt = Timestamp {clock};
        clock += 3600;
        out.append(std::move(conv));
    }
    return out;
}

} // namespace benchsupport
