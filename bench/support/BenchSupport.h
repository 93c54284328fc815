#pragma once

#include <benchmark/benchmark.h>

#include <string>

class QString;

namespace benchsupport {

//! After the run, prints how many times faster `subject` was than `baseline` (both benchmark
//! names as registered), and whether that meets `target` (0 for no target).
void addRatio(std::string label, std::string subject, std::string baseline, double target = 0);

//! After the run, prints how many times the baseline's time `subject` took, and whether that is
//! at most `maxFactor` (for a subject that cannot beat its baseline, only come close to it).
void addAtMost(std::string label, std::string subject, std::string baseline, double maxFactor);

//! After the run, prints a figure of `benchmark` (its real time per iteration in the given unit)
//! against an upper bound (0 for none).
void addLimit(std::string label, std::string benchmark, double maxMilliseconds);

//! Records a figure a benchmark measured itself (a size, a time not of its iterations), printed
//! after the run with its unit against an upper bound (0 for none). Each label is kept once, the
//! last value winning.
void reportFigure(std::string label, double value, std::string unit, double max);

//! Points HOME and the XDG data, config and cache folders into `path`, so that the services'
//! files and settings of a run are its own.
void usePrivateHome(const QString &path);
//! Removes those folders: the applications of a run are kept to the end and never destroyed, so
//! their temporary folders would otherwise stay behind.
void removePrivateHomes();

struct RatioRegistrar {
    RatioRegistrar(std::string label, std::string subject, std::string baseline, double target = 0)
    {
        addRatio(std::move(label), std::move(subject), std::move(baseline), target);
    }
};

} // namespace benchsupport

#define TAVRINE_BENCH_CONCAT2(a, b) a##b
#define TAVRINE_BENCH_CONCAT(a, b) TAVRINE_BENCH_CONCAT2(a, b)
//! Prints, after the run, subject's speed against baseline's (e.g. "12.3x faster").
#define TAVRINE_BENCH_RATIO(label, subject, baseline, target)                                      \
    static benchsupport::RatioRegistrar TAVRINE_BENCH_CONCAT(tavrineRatio, __LINE__)(              \
        label, subject, baseline, target)
