// A long reply of the usual shape (TypicalReply.h) at 64 KB and 1 MB, in the Markdown view:
// (a) rendered once when finished, against Qt's own Markdown import of the same text into one
//     text document, laid out at the same width (the baseline, measured in the same run);
// (b) streamed: the view receives the growing text in 1,000 steps, as the message list hands
//     it over, laid out after each.

#include "BenchSupport.h"
#include "RenderedOnce.h"
#include "TypicalReply.h"

#include "views/widgets/markdown/MarkdownText.h"

#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWidth = 720;
constexpr qsizetype kSmall = 64 * 1024;
constexpr qsizetype kLarge = 1024 * 1024;
constexpr qsizetype kSteps = 1000;

const QString &reply(qsizetype length)
{
    static const QString small = typicalReply(kSmall);
    static const QString large = typicalReply(kLarge);
    return length == kSmall ? small : large;
}

void TypicalOneShot(benchmark::State &state)
{
    timeRenderedOnce(state, reply(state.range(0)), kWidth);
}

void TypicalStreamed(benchmark::State &state)
{
    const QString &text = reply(state.range(0));
    for (auto _ : state) {
        MarkdownText view(QString(), 15, Qt::black);
        for (qsizetype step = 1; step <= kSteps; ++step) {
            view.setMarkdown(text.first(text.size() * step / kSteps));
            view.resize(kWidth, view.heightForWidth(kWidth));
        }
        benchmark::DoNotOptimize(view.height());
    }
}

void QtMarkdownImport(benchmark::State &state)
{
    const QString &text = reply(state.range(0));
    for (auto _ : state) {
        QTextDocument document;
        document.setMarkdown(text);
        document.setTextWidth(kWidth);
        benchmark::DoNotOptimize(document.size().height());
    }
}

BENCHMARK(TypicalOneShot)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(TypicalStreamed)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(QtMarkdownImport)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

const bool figures = [] {
    const std::string small = "/" + std::to_string(kSmall);
    const std::string large = "/" + std::to_string(kLarge);
    benchsupport::addLimit("typical reply 1 MB, rendered once", "TypicalOneShot" + large, 1000);
    benchsupport::addLimit(
        "typical reply 1 MB, streamed in 1,000 steps", "TypicalStreamed" + large, 2000);
    benchsupport::addRatio("typical reply 1 MB: view vs Qt's Markdown import",
        "TypicalOneShot" + large, "QtMarkdownImport" + large);
    benchsupport::addAtMost("typical reply once, time 1 MB / 64 KB (linear: ~16)",
        "TypicalOneShot" + large, "TypicalOneShot" + small, 20);
    benchsupport::addAtMost("typical reply streamed, time 1 MB / 64 KB (linear: ~16)",
        "TypicalStreamed" + large, "TypicalStreamed" + small, 20);
    return true;
}();

} // namespace
