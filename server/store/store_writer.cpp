#include "server/store/store_writer.h"

#include "server/metrics/metrics.h"

#include <algorithm>
#include <iterator>

namespace zentab {

CStoreWriter::CStoreWriter(CStore& store, std::chrono::milliseconds bound, size_t nQueueLimit)
    : m_store(store), m_bound(bound), m_nQueueLimit(std::max<size_t>(1, nQueueLimit)) {}

CStoreWriter::~CStoreWriter() {
    Stop();
}

void CStoreWriter::Start() {
    std::lock_guard guard(m_lock);
    if (!m_threads.empty() || m_bStopping)
        return;
    for (size_t i = 0; i < std::max<size_t>(1, m_store.ConcurrentWrites()); ++i)
        m_threads.emplace_back([this] { Run(); });
}

void CStoreWriter::Stop() {
    {
        std::lock_guard guard(m_lock);
        m_bStopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
    std::deque<JOB> dropped;
    std::lock_guard guard(m_lock);
    dropped.swap(m_queue);
}

void CStoreWriter::AddTransaction(TRANSACTION_RECORD record, std::function<void(int64_t)> done) {
    {
        std::lock_guard guard(m_lock);
        if (!m_bStopping && m_queue.size() < m_nQueueLimit) {
            m_queue.push_back({std::move(record), std::move(done), CLOCK::now() + m_bound});
            m_wake.notify_one();
            return;
        }
    }
    done(0);
}

size_t CStoreWriter::Queued() {
    std::lock_guard guard(m_lock);
    return m_queue.size();
}

void CStoreWriter::Run() {
    std::vector<JOB> batch;
    std::unique_lock guard(m_lock);
    while (true) {
        m_wake.wait(guard, [this] { return m_bStopping || !m_queue.empty(); });
        if (m_bStopping)
            return;
        // Everything that came in during the last commit goes in this one.
        size_t nTake = std::min(m_queue.size(), kMaxBatch);
        batch.assign(std::make_move_iterator(m_queue.begin()),
                     std::make_move_iterator(m_queue.begin() + static_cast<ptrdiff_t>(nTake)));
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<ptrdiff_t>(nTake));
        guard.unlock();
        Commit(batch);
        batch.clear();
        guard.lock();
    }
}

void CStoreWriter::Commit(std::vector<JOB>& batch) {
    // A write whose time is up fails without being tried. The others' lock wait gets what is
    // left of the earliest deadline among them: queued behind a stuck write, they fail at once
    // rather than adding a full wait of their own.
    const CLOCK::time_point now = CLOCK::now();
    std::vector<TRANSACTION_RECORD> records;
    std::vector<JOB*> tried;
    CLOCK::time_point tFirst = CLOCK::time_point::max();
    for (JOB& job : batch) {
        if (job.tDeadline <= now) {
            job.done(0);
            continue;
        }
        tFirst = std::min(tFirst, job.tDeadline);
        records.push_back(std::move(job.record));
        tried.push_back(&job);
    }
    if (records.empty())
        return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(tFirst - now);
    std::vector<int64_t> tids;
    const auto tStart = CLOCK::now();
    m_store.AddTransactions(records, tids, std::max(left, std::chrono::milliseconds(1)));
    theMetrics.storeCommit.Observe(CLOCK::now() - tStart);
    tids.resize(records.size(), 0);
    for (size_t i = 0; i < tried.size(); ++i)
        tried[i]->done(tids[i]);
}

} // namespace zentab
