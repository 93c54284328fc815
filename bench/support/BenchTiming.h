#pragma once

#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <ctime>

namespace benchsupport {

//! CPU seconds of the calling thread.
inline double threadSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

//! CPU seconds of the whole process, every thread and the kernel on its behalf.
inline double processSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

//! Runs the event loop for `ms` milliseconds of real time.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

//! The resident memory of the process in megabytes (VmRSS).
double residentMegabytes();

//! The anonymous part of it (RssAnon: heap and private data), without the mapped files.
double anonymousMegabytes();

} // namespace benchsupport
