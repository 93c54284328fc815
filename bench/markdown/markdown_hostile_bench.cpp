// Replies shaped to hurt the Markdown view, at 64 KB and 1 MB: building and laying out the view of
// each must grow linearly with its size, so the 1 MB figure should be about 16 times the 64 KB one
// (at most 20), and 1 MB of any shape takes under a second. The wide tables have time targets at
// 64 KB too: a header of 300 columns over short rows once took half a minute and gigabytes.

#include "RenderedOnce.h"

#include <QString>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWidth = 720;
constexpr qsizetype kSmall = 64 * 1024;
constexpr qsizetype kLarge = 1024 * 1024;

// `head`, then `piece` repeated to `length` characters, then `tail`.
QString shape(const QString &head, const QString &piece, const QString &tail, qsizetype length)
{
    QString out = head;
    out.reserve(length + tail.size());
    while (out.size() + piece.size() <= length - tail.size())
        out += piece;
    return out + tail;
}

QString deepQuotes(qsizetype length)
{
    return shape({}, u">"_s, u" deep"_s, length);
}

QString deepLists(qsizetype length)
{
    return shape({}, u"- "_s, u"deep"_s, length);
}

QString inlineSpans(qsizetype length)
{
    return shape({}, u"*a"_s, {}, length);
}

QString wideTable(qsizetype length)
{
    const QString header = u"|h"_s.repeated(300) + u"|\n"_s + u"|-"_s.repeated(300) + u"|\n"_s;
    return shape(header, u"|x"_s.repeated(300) + u"|\n"_s, {}, length);
}

QString wideHeaderShortRows(qsizetype length)
{
    const QString header = u"|h"_s.repeated(300) + u"|\n"_s + u"|-"_s.repeated(300) + u"|\n"_s;
    return shape(header, u"|x|\n"_s, {}, length);
}

QString colonRuns(qsizetype length)
{
    return shape({}, u"x]:"_s, {}, length);
}

QString codeBlock(qsizetype length)
{
    return shape(
        u"```cpp\n"_s, u"int value = compute(42); // the \"answer\"\n"_s, u"```\n"_s, length);
}

void buildView(benchmark::State &state, const std::function<QString(qsizetype)> &make)
{
    timeRenderedOnce(state, make(state.range(0)), kWidth);
}

#define HOSTILE_SHAPE(name, make, smallMs)                                                         \
    void name(benchmark::State &state)                                                             \
    {                                                                                              \
        buildView(state, make);                                                                    \
    }                                                                                              \
    BENCHMARK(name)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);                      \
    const bool name##Figures = [] {                                                                \
        const std::string small = #name "/" + std::to_string(kSmall);                              \
        const std::string large = #name "/" + std::to_string(kLarge);                              \
        benchsupport::addLimit(#name " 64 KB", small, smallMs);                                    \
        benchsupport::addLimit(#name " 1 MB", large, 1000);                                        \
        benchsupport::addAtMost(#name " time 1 MB / 64 KB (linear: ~16)", large, small, 20);       \
        return true;                                                                               \
    }();

HOSTILE_SHAPE(DeepQuotes, deepQuotes, 0)
HOSTILE_SHAPE(DeepLists, deepLists, 0)
HOSTILE_SHAPE(InlineSpans, inlineSpans, 0)
HOSTILE_SHAPE(WideTable, wideTable, 250)
HOSTILE_SHAPE(WideHeaderShortRows, wideHeaderShortRows, 250)
HOSTILE_SHAPE(ColonRuns, colonRuns, 0)
HOSTILE_SHAPE(CodeBlock, codeBlock, 0)

} // namespace
