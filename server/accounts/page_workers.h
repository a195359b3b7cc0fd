#pragma once
// A few threads of the account pages' own. Their queries (a period's totals, a page of
// transactions, the rows of a CSV file) can take seconds on a large account; run on the
// connection threads, they held up the rate queries behind them. Here they wait only for each
// other.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zentab {

class CPageWorkers {
public:
    using JOB = std::function<void()>;

    CPageWorkers() = default;
    CPageWorkers(const CPageWorkers&) = delete;
    CPageWorkers& operator=(const CPageWorkers&) = delete;
    ~CPageWorkers();

    // nQueue jobs may wait beyond the running ones; more are refused.
    void Start(size_t nThreads = 2, size_t nQueue = 256);
    // Waits for the running jobs; waiting ones are dropped unrun.
    void Stop();
    // False when the queue is full or the workers are not running: the caller answers "busy".
    bool Post(JOB job);

private:
    static constexpr int kWorkerNice = 19;

    // Puts the calling thread behind the others of the process for the processor and the disk.
    static void LowerThisThreadsPriority();
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<JOB> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_nQueue = 0;
    bool m_bRunning = false;
};

} // namespace zentab
