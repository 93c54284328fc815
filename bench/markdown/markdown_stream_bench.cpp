// A 50,000-character reply of mixed Markdown and code streaming into one view in ~200 appends:
// the incremental setMarkdown against rendering the whole text from scratch at every append.

#include "BenchSupport.h"

#include "views/markdown/MarkdownText.h"

#include <QString>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kReplyLength = 50000;
constexpr qsizetype kAppends = 200;
constexpr int kWidth = 720;

const QString &reply()
{
    static const QString text = [] {
        QString out;
        for (int section = 1; out.size() < kReplyLength; ++section) {
            const QString n = QString::number(section);
            out += u"## Section "_s + n + u"\n\nThis part explains **step "_s + n
                + u"** with `inline code`, _emphasis_ and a [reference](https://example.com/"_s
                + n + u"). It is long enough to wrap over a couple of lines in a chat window, "
                      "as model replies usually are.\n\n"_s;
            out += u"- first point of "_s + n + u"\n- second point with `code`\n  - nested detail\n"
                                                "- [x] a finished task\n\n"_s;
            out += u"```python\ndef step_"_s + n + u"(items):\n    # keep the even ones\n"
                      "    result = [x for x in items if x % 2 == 0]\n"
                      "    return sorted(result)  # \"sorted\"\n```\n\n"_s;
            out += u"| Name | Value |\n|------|------:|\n| alpha | "_s + n + u" |\n| beta | "_s
                + n + u".5 |\n\n"_s;
            out += u"> A note about "_s + n + u" that the reader should keep in mind.\n\n"_s;
            out += u"```js\nconst total"_s + n + u" = values.reduce((a, b) => a + b, 0); // sum\n"
                                                    "console.log(`total: ${total"_s
                + n + u"}`);\n```\n\n"_s;
        }
        return out.first(kReplyLength);
    }();
    return text;
}

qsizetype prefixLength(qsizetype step)
{
    return reply().size() * (step + 1) / kAppends;
}

void IncrementalStreaming(benchmark::State &state)
{
    for (auto _ : state) {
        MarkdownText view(QString(), 15, Qt::black);
        view.show();
        for (qsizetype step = 0; step < kAppends; ++step) {
            view.setMarkdown(reply().first(prefixLength(step)));
            view.resize(kWidth, view.heightForWidth(kWidth));
        }
        benchmark::DoNotOptimize(view.height());
    }
}

void FullRerender(benchmark::State &state)
{
    for (auto _ : state) {
        int height = 0;
        for (qsizetype step = 0; step < kAppends; ++step) {
            MarkdownText view(reply().first(prefixLength(step)), 15, Qt::black);
            view.show();
            view.resize(kWidth, view.heightForWidth(kWidth));
            height = view.height();
        }
        benchmark::DoNotOptimize(height);
    }
}

BENCHMARK(IncrementalStreaming)->Unit(benchmark::kMillisecond);
BENCHMARK(FullRerender)->Unit(benchmark::kMillisecond);
TAVRINE_BENCH_RATIO("Markdown reply, 200 appends: incremental vs full re-render",
                    "IncrementalStreaming", "FullRerender", 10);

} // namespace
