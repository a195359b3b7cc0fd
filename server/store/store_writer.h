#pragma once
// Database writes on a thread of their own. A write can wait for another process's lock (a
// backup, a long command-line change); on a request thread that wait would hold up every
// connection of the thread. Each write has a deadline counted from its submission: one that
// cannot be done by then fails, and the request answers with an error instead of waiting.

#include "server/store/store.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zentab {

class CStoreWriter {
public:
    using CLOCK = std::chrono::steady_clock;

    CStoreWriter(CStore& store, std::chrono::milliseconds bound, size_t nQueueLimit = 10000);
    CStoreWriter(const CStoreWriter&) = delete;
    CStoreWriter& operator=(const CStoreWriter&) = delete;
    ~CStoreWriter();

    void Start();
    // Ends the thread after the write under way; queued writes are dropped uncalled.
    void Stop();

    // Records a transaction; done gets its id, or 0 when it failed or missed its deadline. done
    // runs on the writer thread, or at once when the queue is full or the writer stopped.
    void AddTransaction(TRANSACTION_RECORD record, std::function<void(int64_t)> done);
    // Transactions waiting for their write.
    size_t Queued();

private:
    struct JOB {
        TRANSACTION_RECORD record;
        std::function<void(int64_t)> done;
        CLOCK::time_point tDeadline;
    };
    void Run();

    CStore& m_store;
    std::chrono::milliseconds m_bound;
    size_t m_nQueueLimit;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<JOB> m_queue;
    bool m_bStopping = false;
    std::thread m_thread;
};

} // namespace zentab
