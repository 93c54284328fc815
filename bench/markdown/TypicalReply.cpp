/*
 * Builds Markdown of a requested length from pseudo-random draws over small fixed tables of words
 * and code templates. typicalReply owns the one generator, seeded with a constant, and passes it
 * by reference through the block builders, which draw their words and sizes from it. Every draw
 * moves the state that later draws depend on, so adding, removing or reordering one changes the
 * text after it. Paragraphs, lists, code blocks and tables each end in a blank line, so they can
 * follow one another in any order without merging.
 */
#include "TypicalReply.h"

#include <QStringList>

#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

class Random {
public:
    explicit Random(uint32_t seed)
        : m_state(seed)
    {
    }
    int below(int n)
    {
        // The unsigned state wraps at 32 bits by design. The low bits of such a generator repeat
        // in short cycles, so the lowest eight are dropped before the remainder is taken; n must
        // be above zero.
        m_state = m_state * 1664525u + 1013904223u;
        return int((m_state >> 8) % uint32_t(n));
    }
    template <typename T, size_t N> const T &pick(const T (&items)[N])
    {
        return items[below(int(N))];
    }

private:
    uint32_t m_state;
};

const QString kWords[] = {u"the"_s, u"request"_s, u"handler"_s, u"returns"_s, u"a"_s, u"value"_s,
    u"when"_s, u"cache"_s, u"is"_s, u"warm"_s, u"and"_s, u"otherwise"_s, u"it"_s, u"loads"_s,
    u"configuration"_s, u"from"_s, u"disk"_s, u"before"_s, u"answering"_s, u"each"_s, u"caller"_s,
    u"so"_s, u"that"_s, u"later"_s, u"calls"_s, u"stay"_s, u"fast"_s, u"this"_s, u"approach"_s,
    u"keeps"_s, u"memory"_s, u"use"_s, u"low"_s, u"while"_s, u"requests"_s, u"arrive"_s, u"in"_s,
    u"bursts"_s, u"you"_s, u"can"_s, u"also"_s, u"measure"_s, u"latency"_s, u"with"_s, u"simple"_s,
    u"timer"_s, u"around"_s, u"loop"_s};

const QString kInlineCode[] = {u"`std::vector`"_s, u"`fetch()`"_s, u"`--release`"_s,
    u"`config.yaml`"_s, u"`None`"_s, u"`npm install`"_s, u"`O(n log n)`"_s};

QString sentence(Random &random)
{
    QStringList words;
    const int count = 8 + random.below(14);
    for (int i = 0; i < count; ++i) {
        QString word = random.pick(kWords);
        // Five of the 40 outcomes style the word or replace it, so about one word in eight is not
        // plain.
        switch (random.below(40)) {
        case 0:
            word = u"**"_s + word + u"**"_s;
            break;
        case 1:
            word = u"_"_s + word + u"_"_s;
            break;
        case 2:
        case 3:
            word = random.pick(kInlineCode);
            break;
        case 4:
            word = u"["_s + word + u"](https://docs.example.com/guide/"_s + word + u")"_s;
            break;
        default:
            break;
        }
        words << word;
    }
    QString text = words.join(u' ');
    // There are at least 8 words, so index 0 exists; a sentence opening with markup keeps its
    // lower-case word, as only the marker is upper-cased.
    text[0] = text[0].toUpper();
    return text + (random.below(8) == 0 ? u"?"_s : u"."_s);
}

QString paragraph(Random &random)
{
    QStringList sentences;
    const int count = 2 + random.below(5);
    for (int i = 0; i < count; ++i)
        sentences << sentence(random);
    return sentences.join(u' ') + u"\n\n"_s;
}

QString list(Random &random)
{
    QString out;
    const bool numbered = random.below(3) == 0;
    const int items = 3 + random.below(4);
    for (int i = 1; i <= items; ++i) {
        out += (numbered ? QString::number(i) + u". "_s : u"- "_s) + sentence(random) + u"\n"_s;
        // Three spaces of indent reach the content column of both "- " and "1. ", so the sub-item
        // nests under either kind.
        if (random.below(4) == 0)
            out += u"   - "_s + sentence(random) + u"\n"_s;
    }
    return out + u"\n"_s;
}

// A fenced block: its opening (with the section's number at %1), a line repeated (its number
// at %1) and the closing before the fence.
struct CodeShape {
    QString head, line, tail;
};

const CodeShape kCodeShapes[] = {
    {u"```python\ndef process_%1(items, limit=10):\n"_s,
        u"    total_%1 = sum(x * %1 for x in items if x > limit)  # step %1\n"_s,
        u"    return total_0\n"_s},
    {u"```javascript\nexport async function load%1(url) {\n"_s,
        u"  const part%1 = await fetch(`${url}/%1`).then((r) => r.json());\n"_s,
        u"  return part0;\n}\n"_s},
    {u"```cpp\nint compute%1(const std::vector<int> &values)\n{\n"_s,
        u"    int v%1 = values.size() > %1 ? values[%1] * 2 : 0; // \"%1\"\n"_s,
        u"    return v0;\n}\n"_s},
    {u"```bash\n#!/bin/sh\n# part %1\nset -eu\n"_s,
        u"cp \"build/out-%1.log\" \"$HOME/logs/\" && echo copied %1\n"_s, {}},
    {u"```json\n{\n  \"part\": %1,\n"_s, u"  \"key%1\": { \"enabled\": true, \"count\": %1 },\n"_s,
        u"  \"last\": null\n}\n"_s},
};

QString codeBlock(Random &random, int section)
{
    const int lines = 6 + random.below(30);
    const CodeShape &shape = random.pick(kCodeShapes);
    QString out = shape.head.arg(section);
    // arg fills every %1 in the template with the same number. The tail is appended without arg,
    // so it names item 0 (total_0, part0, v0), which the first of the 6 to 35 lines declares.
    for (int i = 0; i < lines; ++i)
        out += shape.line.arg(i);
    return out + shape.tail + u"```\n\n"_s;
}

QString table(Random &random)
{
    QString out
        = u"| Option | Default | Effect | Notes |\n|:-------|--------:|--------|-------|\n"_s;
    const int rows = 4 + random.below(8);
    for (int r = 0; r < rows; ++r)
        out += u"| `opt_%1` | %2 | %3 | %4 |\n"_s.arg(r)
                   .arg(random.below(1000))
                   .arg(random.pick(kWords), random.pick(kWords) + u" "_s + random.pick(kWords));
    return out + u"\n"_s;
}

} // namespace

QString typicalReply(qsizetype length)
{
    Random random(7);
    QString out;
    // Length is tested only between sections, so the text overshoots; the extra room spares most
    // regrowth.
    out.reserve(length + 8192);
    for (int section = 1; out.size() < length; ++section) {
        out += (random.below(4) == 0 ? u"### "_s : u"## "_s) + u"Part "_s + QString::number(section)
            + u": "_s + random.pick(kWords) + u" "_s + random.pick(kWords) + u"\n\n"_s;
        const int paragraphs = 1 + random.below(3);
        for (int i = 0; i < paragraphs; ++i)
            out += paragraph(random);
        if (random.below(3) != 0)
            out += list(random);
        if (random.below(5) != 0)
            out += codeBlock(random, section);
        if (section % 5 == 0)
            out += table(random);
        if (random.below(6) == 0)
            out += u"> **Note:** "_s + sentence(random) + u"\n\n"_s;
        out += paragraph(random);
    }
    // Cuts to exactly length characters, wherever that falls, so the text may end inside a word, a
    // table or an unclosed fence.
    out.truncate(length);
    return out;
}
