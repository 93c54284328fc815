// The main of every benchmark program: a QApplication (offscreen), the benchmarks, then the
// ratios against the baselines measured in the same run.

#include "BenchSupport.h"

#include "core/ProcessUtil.h"

#include <QApplication>

#include <cstdio>
#include <map>
#include <vector>

namespace benchsupport {
namespace {

struct Ratio {
    std::string label, subject, baseline;
    double target;
    bool atMost = false; // target is the most times the baseline's time the subject may take
};
struct Limit {
    std::string label, benchmark;
    double maxMs;
};

// A function-local static is built on first use, so a RatioRegistrar in another source file can
// add to the list during static initialisation, before main and in whatever order the files are
// initialised. The other two lists are held the same way.
std::vector<Ratio> &ratios()
{
    static std::vector<Ratio> r;
    return r;
}
std::vector<Limit> &limits()
{
    static std::vector<Limit> l;
    return l;
}
// A max of 0 or below means that no bound is checked and no verdict printed.
struct Figure {
    double value;
    std::string unit;
    double max;
};
std::vector<std::pair<std::string, Figure>> &figures()
{
    static std::vector<std::pair<std::string, Figure>> f;
    return f;
}

// Keeps each run's real time per iteration, in nanoseconds, by benchmark name.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanos;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Aggregates such as mean or median and failed runs are left out. With repetitions,
            // the last one to finish overwrites the time kept under its name.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // The multiplier is the number of units in a second, so the division gives seconds:
            // 2.5 ms is 2.5 / 1e3 * 1e9 = 2,500,000 ns.
            const double multiplier = benchmark::GetTimeUnitMultiplier(run.time_unit);
            nanos[run.benchmark_name()] = run.GetAdjustedRealTime() / multiplier * 1e9;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

void addRatio(std::string label, std::string subject, std::string baseline, double target)
{
    ratios().push_back({std::move(label), std::move(subject), std::move(baseline), target});
}

void addAtMost(std::string label, std::string subject, std::string baseline, double maxFactor)
{
    ratios().push_back(
        {std::move(label), std::move(subject), std::move(baseline), maxFactor, true});
}

void addLimit(std::string label, std::string benchmark, double maxMilliseconds)
{
    limits().push_back({std::move(label), std::move(benchmark), maxMilliseconds});
}

void reportFigure(std::string label, double value, std::string unit, double max)
{
    // The library may call a benchmark several times while it settles on an iteration count, so
    // the same label can come again. Overwriting in place keeps the order of first report.
    for (auto &[known, figure] : figures()) {
        if (known == label) {
            figure = {value, std::move(unit), max};
            return;
        }
    }
    figures().push_back({std::move(label), {value, std::move(unit), max}});
}

} // namespace benchsupport

int main(int argc, char **argv)
{
    // This has to precede the QApplication, which picks its platform plugin when constructed. A
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Line by line, so that a run that dies still shows how far it came.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ProcessUtil::ignoreSigpipe();
    ProcessUtil::tuneMemoryAllocator();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchsupport::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\n");
    // A missed target fails the program, so that scripts/run-bench.sh fails too.
    bool missed = false;
    for (const auto &r : benchsupport::ratios()) {
        // Names have to match the registered ones exactly, arguments included. When either side
        // has no time, as when a filter left it out, the entry prints nothing and does not count
        // as missed.
        const auto s = collector.nanos.find(r.subject);
        const auto b = collector.nanos.find(r.baseline);
        if (s == collector.nanos.end() || b == collector.nanos.end())
            continue;
        if (r.atMost) {
            // Subject over baseline, so lower is better: 3 ms against 2 ms gives 1.50x, which
            // meets a bound of 2.
            const double factor = s->second / b->second;
            missed |= factor > r.target;
            std::printf("FACTOR %-47s %8.2fx the baseline (at most %.2fx)%s\n", r.label.c_str(),
                factor, r.target, factor <= r.target ? "  (target met)" : "  (TARGET MISSED)");
            continue;
        }
        // The other way round, so higher is better: a baseline of 12 ms against a subject of 3 ms
        // gives 4.00x.
        const double ratio = b->second / s->second;
        const bool met = r.target <= 0 || ratio >= r.target;
        missed |= !met;
        std::printf("RATIO %-48s %8.2fx%s\n", r.label.c_str(), ratio,
            r.target > 0 ? (met ? "  (target met)" : "  (TARGET MISSED)") : "");
    }
    for (const auto &l : benchsupport::limits()) {
        const auto it = collector.nanos.find(l.benchmark);
        if (it == collector.nanos.end())
            continue;
        const double ms = it->second / 1e6;
        const bool met = l.maxMs <= 0 || ms <= l.maxMs;
        missed |= !met;
        std::printf("FIGURE %-47s %8.2f ms%s\n", l.label.c_str(), ms,
            l.maxMs > 0 ? (met ? "  (target met)" : "  (TARGET MISSED)") : "");
    }
    // These values do not come from the collector, so they are printed for whatever was reported,
    // even if that benchmark's own run was skipped above.
    for (const auto &[label, f] : benchsupport::figures()) {
        const bool met = f.max <= 0 || f.value <= f.max;
        missed |= !met;
        std::printf("FIGURE %-47s %8.2f %s%s\n", label.c_str(), f.value, f.unit.c_str(),
            f.max > 0 ? (met ? "  (target met)" : "  (TARGET MISSED)") : "");
    }
    benchsupport::removePrivateHomes();
    return missed ? 1 : 0;
}
