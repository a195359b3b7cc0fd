#include "server/accounts/page_workers.h"

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

namespace zentab {

CPageWorkers::~CPageWorkers() {
    Stop();
}

void CPageWorkers::Start(size_t nThreads, size_t nQueue) {
    std::lock_guard guard(m_lock);
    if (m_bRunning)
        return;
    m_bRunning = true;
    m_nQueue = nQueue;
    for (size_t i = 0; i < std::max<size_t>(nThreads, 1); ++i)
        m_threads.emplace_back([this] { Run(); });
}

void CPageWorkers::Stop() {
    std::vector<std::thread> threads;
    std::deque<JOB> dropped;
    {
        std::lock_guard guard(m_lock);
        m_bRunning = false;
        threads = std::move(m_threads);
        m_threads.clear();
        dropped = std::move(m_jobs);
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (std::thread& t : threads)
        t.join();
    // Dropped here, outside the lock: a job may hold the last reference to what posts jobs.
    dropped.clear();
}

bool CPageWorkers::Post(JOB job) {
    {
        std::lock_guard guard(m_lock);
        if (!m_bRunning || m_jobs.size() >= m_nQueue)
            return false;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void CPageWorkers::Run() {
    // Exports and period totals are bulk work that a merchant waits seconds for anyway; the rate
    // queries are what registers wait on at the till. On a machine with few cores the workers'
    // CPU time would otherwise be shared evenly with the connection threads, so each worker
    // yields the processor to them: a positive nice value of this thread alone (Linux schedules
    // threads apart). It needs no privilege; a failure leaves the thread as it was.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
    for (;;) {
        JOB job;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return !m_bRunning || !m_jobs.empty(); });
            if (!m_bRunning)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace zentab
