#pragma once
// Database writes on a thread of their own, with group commit. A write can wait for another
// process's lock (a backup, a long command-line change); on a request thread that wait would
// hold up every connection of the thread. Each write has a deadline counted from its
// submission: one that cannot be done by then fails, and the request answers with an error
// instead of waiting.
//
// A commit costs a flush to disk (SQLite's log, PostgreSQL's WAL), which dwarfs the insert
// itself. Writes that arrive while one commit is under way wait for it, then all go in the next
// commit together: under load a flush is shared by as many transactions as came in meanwhile,
// and a lone write is committed at once, without a wait for company. Each write's done is
// called only after the commit that holds it, so that no id is answered before it is durable.
// There is one thread per write the store runs at once (CStore::ConcurrentWrites): on
// PostgreSQL the next batch is sent while the last one's commit is being flushed.

#include "server/store/store.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zentab {

class CStoreWriter {
public:
    using CLOCK = std::chrono::steady_clock;
    // The most transactions one commit takes. Enough that a commit's flush is shared widely;
    // few enough that a batch holds the database's write lock only briefly.
    static constexpr size_t kMaxBatch = 500;

    CStoreWriter(CStore& store, std::chrono::milliseconds bound, size_t nQueueLimit = 10000);
    CStoreWriter(const CStoreWriter&) = delete;
    CStoreWriter& operator=(const CStoreWriter&) = delete;
    ~CStoreWriter();

    void Start();
    // Ends the threads after the commits under way; queued writes are dropped uncalled.
    void Stop();

    // Records a transaction; done gets its id once it is committed, or 0 when it failed or
    // missed its deadline. done runs on the writer thread, or at once when the queue is full or
    // the writer stopped.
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
    void Commit(std::vector<JOB>& batch);

    CStore& m_store;
    std::chrono::milliseconds m_bound;
    size_t m_nQueueLimit;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<JOB> m_queue;
    bool m_bStopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace zentab
