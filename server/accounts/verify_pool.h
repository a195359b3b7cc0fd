#pragma once
// Password verifications on threads of their own. One argon2id check costs tens of milliseconds
// and tens of megabytes: run on a request thread it stops every connection of that thread, and
// run on many at once it exhausts memory. The pool bounds both the threads and the memory in use
// at once, and its queue, so that a flood of guesses is refused rather than piled up.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentab {

struct VERIFY_POOL_CONFIG {
    unsigned nThreads = 1;
    size_t nMemoryBudget = size_t{256} << 20; // bytes in use by checks running at once
    size_t nQueueLimit = 64;                  // checks waiting for a thread
};

class CVerifyPool {
public:
    CVerifyPool() = default;
    CVerifyPool(const CVerifyPool&) = delete;
    CVerifyPool& operator=(const CVerifyPool&) = delete;
    ~CVerifyPool();

    // Starts the threads with config; checks submitted before wait for it. Needs sodium_init()
    // to have run.
    void Start(VERIFY_POOL_CONFIG config);
    // Ends the threads after the checks running now; checks still queued are dropped uncalled.
    void Stop();

    // Queues a check of strPassword against strHash; an empty hash checks against a hash of a
    // random password made with the same parameters as new ones, so that an unknown customer ID
    // costs what a known one does. done runs on a pool thread. False when the queue is full.
    // When given, proceed runs on the pool thread first; if it says false, the check is skipped
    // and done gets false.
    bool Submit(std::string strHash, std::string strPassword, std::function<void(bool)> done,
                std::function<bool()> proceed = {});

    // Checks finished so far (tests look at it).
    uint64_t ChecksRun() const;
    // Checks waiting for a thread.
    size_t Queued() const;

    // The memory an argon2 hash string asks for (its m= parameter), or a default when unreadable.
    static size_t MemoryOf(const std::string& strHash);

private:
    struct JOB {
        std::string strHash;
        std::string strPassword;
        std::function<void(bool)> done;
        std::function<bool()> proceed;
        size_t nMemory = 0;
    };
    void Run();
    const std::string& DummyHash();

    VERIFY_POOL_CONFIG m_config;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<JOB> m_queue;
    size_t m_nMemoryInUse = 0;
    unsigned m_nRunning = 0;
    uint64_t m_nChecksRun = 0;
    bool m_bStopping = false;
    std::vector<std::thread> m_threads;
    std::once_flag m_dummyOnce;
    std::string m_strDummyHash;
};

} // namespace zentab
