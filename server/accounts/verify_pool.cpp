#include "server/accounts/verify_pool.h"

#include "server/accounts/password_hash.h"

#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace zentab {

CVerifyPool::~CVerifyPool() {
    Stop();
}

void CVerifyPool::Start(VERIFY_POOL_CONFIG config) {
    std::lock_guard guard(m_lock);
    if (!m_threads.empty() || m_bStopping)
        return;
    m_config = config;
    m_config.nThreads = std::max(1u, m_config.nThreads);
    m_config.nQueueLimit = std::max<size_t>(1, m_config.nQueueLimit);
    for (unsigned i = 0; i < m_config.nThreads; ++i)
        m_threads.emplace_back([this] { Run(); });
}

void CVerifyPool::Stop() {
    {
        std::lock_guard guard(m_lock);
        m_bStopping = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
    std::deque<JOB> dropped;
    {
        std::lock_guard guard(m_lock);
        dropped.swap(m_queue);
    }
    for (JOB& job : dropped)
        sodium_memzero(job.strPassword.data(), job.strPassword.size());
}

bool CVerifyPool::Submit(std::string strHash, std::string strPassword,
                         std::function<void(bool)> done, std::function<bool()> proceed) {
    JOB job;
    job.nMemory = MemoryOf(strHash);
    job.strHash = std::move(strHash);
    job.strPassword = std::move(strPassword);
    job.done = std::move(done);
    job.proceed = std::move(proceed);
    {
        std::lock_guard guard(m_lock);
        if (m_bStopping || m_queue.size() >= m_config.nQueueLimit) {
            sodium_memzero(job.strPassword.data(), job.strPassword.size());
            return false;
        }
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

size_t CVerifyPool::Queued() const {
    std::lock_guard guard(m_lock);
    return m_queue.size();
}

uint64_t CVerifyPool::ChecksRun() const {
    std::lock_guard guard(m_lock);
    return m_nChecksRun;
}

size_t CVerifyPool::MemoryOf(const std::string& strHash) {
    // "$argon2id$v=19$m=65536,t=2,p=1$salt$hash", m in KiB.
    constexpr size_t kDefault = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    size_t nAt = strHash.find("$m=");
    if (nAt == std::string::npos)
        return kDefault;
    const char* psz = strHash.c_str() + nAt + 3;
    char* pszEnd = nullptr;
    unsigned long long nKiB = std::strtoull(psz, &pszEnd, 10);
    if (pszEnd == psz || nKiB == 0 || nKiB > (uint64_t{1} << 32))
        return kDefault;
    return static_cast<size_t>(nKiB) * 1024;
}

const std::string& CVerifyPool::DummyHash() {
    std::call_once(m_dummyOnce, [this] {
        unsigned char random[32];
        randombytes_buf(random, sizeof random);
        std::string strRandom(reinterpret_cast<const char*>(random), sizeof random);
        if (!HashPassword(strRandom, m_strDummyHash))
            m_strDummyHash.clear();
        sodium_memzero(strRandom.data(), strRandom.size());
    });
    return m_strDummyHash;
}

void CVerifyPool::Run() {
    // Checks yield the processor to the request threads: a stream of guesses from many
    // addresses then slows the checks, not the rate lookups. On Linux the nice value is per
    // thread; failing to set it changes nothing else.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    // Made before the first check, so that the first unknown ID does not pay for it.
    DummyHash();
    std::unique_lock guard(m_lock);
    while (true) {
        // The oldest check runs once its memory fits the budget; one check always may run, even
        // one that alone asks for more than the budget.
        m_wake.wait(guard, [this] {
            return m_bStopping || (!m_queue.empty() &&
                                   (m_nRunning == 0 || m_nMemoryInUse + m_queue.front().nMemory <=
                                                           m_config.nMemoryBudget));
        });
        if (m_bStopping)
            return;
        JOB job = std::move(m_queue.front());
        m_queue.pop_front();
        m_nMemoryInUse += job.nMemory;
        ++m_nRunning;
        guard.unlock();

        // An unknown ID is checked against the stand-in hash: the same work, and the answer
        // is "no" whatever the password.
        const std::string& strHash = job.strHash.empty() ? DummyHash() : job.strHash;
        bool bMatch = false;
        if (!strHash.empty() && (!job.proceed || job.proceed())) {
            int nResult = crypto_pwhash_str_verify(strHash.c_str(), job.strPassword.data(),
                                                   job.strPassword.size());
            bMatch = nResult == 0 && !job.strHash.empty();
        }
        sodium_memzero(job.strPassword.data(), job.strPassword.size());

        guard.lock();
        m_nMemoryInUse -= job.nMemory;
        --m_nRunning;
        ++m_nChecksRun;
        guard.unlock();
        // Memory freed may let a waiting check start on another thread.
        m_wake.notify_all();
        job.done(bMatch);
        job.done = nullptr;
        job.proceed = nullptr;
        guard.lock();
    }
}

} // namespace zentab
