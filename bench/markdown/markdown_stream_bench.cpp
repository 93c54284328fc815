// A 50,000-character reply of mixed Markdown and code streaming into one view in ~200 appends:
// the incremental setMarkdown against rendering the whole text from scratch at every append.

#include "BenchSupport.h"
#include "ReplyGenerator.h"

#include "views/widgets/markdown/MarkdownText.h"

#include <QString>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Both benchmarks walk the same growing prefixes of one text and lay the view out at one width
// after each. They differ in whether the view outlives a step, which is what the ratio at the end
// compares.
constexpr qsizetype kReplyLength = 50000;
constexpr qsizetype kAppends = 200;
constexpr int kWidth = 720;

const QString &reply()
{
    static const QString text = benchsupport::markdownReply(kReplyLength);
    return text;
}

qsizetype prefixLength(qsizetype step)
{
    // Multiplying before dividing keeps the tail: for 50,000 characters, step 0 gives 250 and step
    // 199 the whole text.
    return reply().size() * (step + 1) / kAppends;
}

void IncrementalStreaming(benchmark::State &state)
{
    for (auto _ : state) {
        MarkdownText view(QString(), 15, Qt::black);
        view.show();
        for (qsizetype step = 0; step < kAppends; ++step) {
            // The view gets the whole text so far, not just the added piece.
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
            // Building and destroying the view at each step is part of the measured time.
            MarkdownText view(reply().first(prefixLength(step)), 15, Qt::black);
            view.show();
            view.resize(kWidth, view.heightForWidth(kWidth));
            // Copied out because the view is gone after the loop.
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
