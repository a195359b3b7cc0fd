#include "server/accounts/page_workers.h"

#include <algorithm>

#include <sys/resource.h>
#include <sys/syscall.h>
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

void CPageWorkers::LowerThisThreadsPriority() {
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
    // ioprio_set has no wrapper in the C library: IOPRIO_WHO_PROCESS with 0 is this thread.
    constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
    (void)syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
}

void CPageWorkers::Run() {
    // Exports and period totals are bulk work that a merchant waits seconds for anyway; the rate
    // queries are what registers wait on at the till. On a machine with few cores the workers'
    // CPU time would otherwise be shared evenly with the connection threads, so each worker
    // yields the processor to them: a positive nice value of this thread alone (Linux schedules
    // threads apart). Not SCHED_IDLE: a worker briefly holds locks that the connection threads
    // also take (the connection's executor when it hands over a piece, the allocator's), and on
    // a busy machine an idle-class thread preempted inside one can wait hundreds of
    // milliseconds for the processor while the connection threads wait for it. Its disk reads
    // get the idle I/O class, so that a read of a large account's rows does not queue ahead of
    // a write of a transaction; the rate queries do no disk I/O, so no wait of theirs hangs on
    // it. Neither needs a privilege; a failure leaves the thread as it was.
    LowerThisThreadsPriority();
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
