// Large replies the reliability probes sent the Markdown view:
// (a) a 1 MB reply packed with code blocks and tables, rendered once: its time, and the growth of
//     the process's peak resident memory while it is built and laid out (VmHWM, reset through
//     /proc/self/clear_refs before the run, less VmRSS then, after the heap gave back its free
//     memory);
// (b) a 1 MB paragraph streaming in: one update near its end (a few words more), shown and laid
//     out as the message list does.

#include "BenchSupport.h"

#include "core/ProcessUtil.h"

#include "views/widgets/markdown/MarkdownText.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWidth = 720;
constexpr qsizetype kLarge = 1024 * 1024;

QString codeAndTables(qsizetype length)
{
    QString out;
    out.reserve(length + 4096);
    for (int section = 0; out.size() < length; ++section) {
        out += u"Step "_s + QString::number(section) + u": the handler below.\n\n```cpp\n"_s;
        for (int line = 0; line < 12; ++line)
            out += u"    int value"_s + QString::number(line) + u" = compute(\"key\", "_s
                + QString::number(section * 12 + line) + u"); // cached\n"_s;
        out += u"```\n\n| Name | Type | Default | Notes |\n|:-----|------|--------:|-------|\n"_s;
        for (int row = 0; row < 8; ++row)
            out += u"| `option"_s + QString::number(row) + u"` | int | "_s + QString::number(row)
                + u" | read at **start** |\n"_s;
        out += u"\n"_s;
    }
    return out;
}

QString paragraph(qsizetype length)
{
    static const QString words[] = {u"the"_s, u"request"_s, u"handler"_s, u"returns"_s, u"a"_s,
        u"value"_s, u"when"_s, u"**cache**"_s, u"is"_s, u"warm"_s, u"and"_s, u"`fetch()`"_s,
        u"otherwise"_s, u"it"_s, u"loads"_s, u"_configuration_"_s, u"from"_s, u"disk."_s};
    QString out;
    out.reserve(length + 64);
    for (size_t i = 0; out.size() < length; ++i) {
        out += words[(i * 7 + i / 5) % std::size(words)];
        out += u' ';
    }
    out.truncate(length);
    return out;
}

qint64 statusKilobytes(const QString &key)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromUtf8(status.readAll());
    const QRegularExpressionMatch match = QRegularExpression(key + u":\\s+(\\d+) kB"_s).match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

bool resetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

void CodeAndTablesOneShot(benchmark::State &state)
{
    const QString text = codeAndTables(kLarge);
    qint64 growth = -1;
    for (auto _ : state) {
        // The heap's free memory goes back first, so that what the view takes shows as growth.
        ProcessUtil::releaseFreedMemory();
        const bool reset = resetPeak();
        const qint64 before = statusKilobytes(u"VmRSS"_s);
        auto view = std::make_unique<MarkdownText>(text, 15, Qt::black);
        view->resize(kWidth, view->heightForWidth(kWidth));
        QCoreApplication::sendPostedEvents(); // the new widgets polished, as the window goes on
        benchmark::DoNotOptimize(view->height());
        const qint64 peak = statusKilobytes(u"VmHWM"_s);
        if (reset && before >= 0 && peak >= 0)
            growth = std::max(growth, peak - before);
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    if (growth >= 0)
        benchsupport::reportFigure(
            "code and tables 1 MB, peak memory growth (VmHWM)", double(growth) / 1024, "MB", 200);
}

void ParagraphStreamedUpdate(benchmark::State &state)
{
    const QString text = paragraph(kLarge);
    constexpr qsizetype kPiece = 24;
    const qsizetype nearEnd = text.size() - 64 * kPiece;
    // Streamed in up to there, as a reply brings it: a view built whole from a long unfinished
    // paragraph lays all of it out again at its first update.
    MarkdownText view(QString(), 15, Qt::black);
    view.show();
    for (qsizetype at = 0; at < nearEnd;) {
        at = std::min(nearEnd, at + 20000);
        view.setMarkdown(text.first(at));
        view.resize(kWidth, view.heightForWidth(kWidth));
    }
    qsizetype at = nearEnd;
    for (auto _ : state) {
        at = std::min(text.size(), at + kPiece);
        view.setMarkdown(text.first(at));
        view.resize(kWidth, view.heightForWidth(kWidth));
        benchmark::DoNotOptimize(view.height());
    }
}

BENCHMARK(CodeAndTablesOneShot)->Unit(benchmark::kMillisecond);
BENCHMARK(ParagraphStreamedUpdate)->Iterations(32)->Unit(benchmark::kMillisecond);

const bool figures = [] {
    benchsupport::addLimit("code and tables 1 MB, rendered once", "CodeAndTablesOneShot", 1000);
    benchsupport::addLimit("paragraph 1 MB streamed, one update near its end",
        "ParagraphStreamedUpdate/iterations:32", 50);
    return true;
}();

} // namespace
