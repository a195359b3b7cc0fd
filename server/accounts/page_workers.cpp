#include "server/accounts/page_workers.h"

#include <algorithm>

#include <sched.h>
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
    sched_param param{};
    if (sched_setscheduler(0, SCHED_IDLE, &param) != 0)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
    // ioprio_set has no wrapper in the C library: IOPRIO_WHO_PROCESS with 0 is this thread.
    constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
    (void)syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
}

void CPageWorkers::Run() {
    // Exports and period totals are bulk work that a merchant waits seconds for anyway; the rate
    // queries are what registers wait on at the till. On a machine with few cores the workers'
    // CPU time would otherwise be shared evenly with the connection threads. Each worker runs
    // under SCHED_IDLE, this thread alone (Linux schedules threads apart): a connection thread
    // that wakes takes the processor from it at once, where a nice value of 19 still left the
    // worker its slice first. Its disk reads get the idle I/O class too, so that a read of a
    // large account's rows does not queue ahead of a write of a transaction. Neither needs a
    // privilege; a refusal leaves the thread at the lowest nice value instead.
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
