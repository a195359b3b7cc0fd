#include "server/store/store_writer.h"

#include "server/metrics/metrics.h"

#include <algorithm>

namespace zentab {

CStoreWriter::CStoreWriter(CStore& store, std::chrono::milliseconds bound, size_t nQueueLimit)
    : m_store(store), m_bound(bound), m_nQueueLimit(std::max<size_t>(1, nQueueLimit)) {}

CStoreWriter::~CStoreWriter() {
    Stop();
}

void CStoreWriter::Start() {
    std::lock_guard guard(m_lock);
    if (!m_thread.joinable() && !m_bStopping)
        m_thread = std::thread([this] { Run(); });
}

void CStoreWriter::Stop() {
    {
        std::lock_guard guard(m_lock);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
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
    std::unique_lock guard(m_lock);
    while (true) {
        m_wake.wait(guard, [this] { return m_bStopping || !m_queue.empty(); });
        if (m_bStopping)
            return;
        JOB job = std::move(m_queue.front());
        m_queue.pop_front();
        guard.unlock();
        // The lock wait gets what is left of the write's time: queued behind a stuck write, it
        // fails at once rather than adding its own full wait.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(job.tDeadline - CLOCK::now());
        int64_t nTID = 0;
        if (left.count() > 0) {
            m_store.SetWriteBusyTimeout(left);
            const auto tStart = CLOCK::now();
            nTID = m_store.AddTransaction(job.record);
            theMetrics.storeCommit.Observe(CLOCK::now() - tStart);
        }
        job.done(nTID);
        job.done = nullptr;
        guard.lock();
    }
}

} // namespace zentab
