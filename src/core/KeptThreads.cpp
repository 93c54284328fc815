/*
 * Makes a thread pool sized to the machine, whose threads never expire once they have started.
 */
#include "core/KeptThreads.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

QThreadPool *KeptThreads::make(int maxThreads)
{
    auto *pool = new QThreadPool;
    // With 8 cores and a limit of 4 this gives 4; with one core, 1 rather than 0.
    pool->setMaxThreadCount(
        std::clamp(QThread::idealThreadCount() - 1, 1, std::max(1, maxThreads)));
    pool->setExpiryTimeout(-1);
    return pool;
}
