#include "views/widgets/markdown/LayoutThreads.h"

#include "core/KeptThreads.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <numeric>

namespace {

QThreadPool &pool()
{
    // Each keeps the fonts it has loaded for the next long text.
    static QThreadPool *threads = KeptThreads::make(7);
    return *threads;
}

} // namespace

void LayoutThreads::run(std::vector<Job> &jobs, qsizetype minimumCost)
{
    QThread *home = QThread::currentThread();
    qsizetype total = 0;
    for (const Job &job : jobs)
        total += job.cost;
    if (total < minimumCost || jobs.size() < 2 || QThread::idealThreadCount() < 2) {
        for (Job &job : jobs)
            job.work(home);
        return;
    }

    // The largest first, so that the last ones taken are small and the threads end together.
    std::vector<Job *> shared, mine;
    for (Job &job : jobs)
        (job.here ? mine : shared).push_back(&job);
    std::stable_sort(
        shared.begin(), shared.end(), [](const Job *a, const Job *b) { return a->cost > b->cost; });
    std::atomic<size_t> next {0};
    const auto take = [&shared, &next, home] {
        for (size_t i = next++; i < shared.size(); i = next++)
            shared[i]->work(home);
    };
    QSemaphore finished;
    const int helpers = int(std::min<size_t>(size_t(pool().maxThreadCount()), shared.size()));
    for (int i = 0; i < helpers; ++i)
        pool().start([&take, &finished] {
            take();
            finished.release();
        });
    for (Job *job : mine)
        job->work(home);
    take();
    finished.acquire(helpers);
}
