// The writer of timing values (section TTS, timing.reg).
//
// Timing values are written behind their callers: a timing write records the value in
// memory, where every read of this process finds it at once, and a thread of the store's own
// replaces the file, with every value that came in meanwhile in the same replacement. The first
// timing write of a process is made in place, so a program that makes one query does not start
// the thread. A value that comes to an idle thread is written at once; while values come faster
// than one every 10 ms (a loop of queries), the file is replaced once per 10 ms with the latest of
// them. The thread starts with the second timing write; at exit it writes what is left and ends,
// and a timing write after that is made in place. A value that is already in the file is not
// written again. A process that is killed may lose the samples of its last moments, which is what
// not flushing them already allows.

#include "support/settings_posix.h"

#include "support/settings.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace zentab::posix_settings {

namespace {

// One timing write waiting for the writer thread: a value, or only its key (a read of a missing
// key creates it, as every read does).
struct BEHIND_WRITE {
    std::uint64_t nSeq = 0;
    std::string strFolder;
    std::string strFile;
    std::vector<std::string> path;
    bool bValue = false;
    std::string strName;
    DWORD dwType = dwSettingTypeNone;
    std::string data;

    bool SameTarget(const std::string& strOtherFile, const std::vector<std::string>& otherPath,
                    std::string_view otherName) const {
        return strFile == strOtherFile && RegNamesEqual(strName, otherName) &&
               path.size() == otherPath.size() &&
               std::equal(
                   path.begin(), path.end(), otherPath.begin(),
                   [](const std::string& a, const std::string& b) { return RegNamesEqual(a, b); });
    }
};

// Applies one write to the document; false when the document already says so.
bool ApplyWrite(REG_DOCUMENT& doc, const BEHIND_WRITE& write) {
    const REG_KEY* pKey = FindRegKey(doc, write.path);
    if (pKey != nullptr) {
        if (!write.bValue) {
            return false;
        }
        const REG_ENTRY* pEntry = FindRegValue(*pKey, write.strName);
        if (pEntry != nullptr && pEntry->dwType == write.dwType && pEntry->data == write.data) {
            return false;
        }
    }
    REG_KEY& key = EnsureRegKey(doc, write.path, nCreateFrom);
    if (write.bValue) {
        SetRegValue(key, write.strName, write.dwType, write.data);
    }
    return true;
}

// The writes in order, one replacement of each file they name.
void WriteBatch(const std::vector<BEHIND_WRITE>& batch) {
    std::vector<bool> abDone(batch.size(), false);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (abDone[i]) {
            continue;
        }
        SettingsKey::Impl file;
        file.strFolder = batch[i].strFolder;
        file.strFile = batch[i].strFile;
        file.bDurable = false;
        file.Change([&](REG_DOCUMENT& doc) {
            bool bChanged = false;
            for (std::size_t j = i; j < batch.size(); ++j) {
                if (!abDone[j] && batch[j].strFile == batch[i].strFile) {
                    abDone[j] = true;
                    bChanged = ApplyWrite(doc, batch[j]) || bChanged;
                }
            }
            return bChanged;
        });
    }
}

// The thread that writes timing values behind their callers, and the values it has not written
// yet, which reads of this process see first.
class BehindWriter {
public:
    // False when the caller writes in place: the process's first timing write (a program that
    // makes one query would only pay for starting the thread), or the thread has ended (at exit)
    // or cannot be started.
    bool Queue(BEHIND_WRITE write) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == State::Ended) {
            return false;
        }
        if (m_state == State::Idle && !m_bFirstMade) {
            // Registered now, before the end of the program starts: the writes made while it ends
            // (the host pool's last averages) then find the thread ended and are made in place.
            m_bFirstMade = true;
            std::atexit(StopAtExit);
            return false;
        }
        if (m_state == State::Idle) {
            try {
                m_thread = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                m_state = State::Ended;
                return false;
            }
            m_pid = ::getpid();
            m_state = State::Running;
        }
        write.nSeq = ++m_nQueued;
        // A newer value of a name the thread has not taken yet replaces it: what is waiting stays
        // one write per value however fast the samples come.
        if (write.bValue) {
            for (BEHIND_WRITE& waiting : m_pending) {
                if (waiting.nSeq > m_nTaken && waiting.bValue &&
                    waiting.SameTarget(write.strFile, write.path, write.strName)) {
                    waiting = std::move(write);
                    return true;
                }
            }
        }
        m_pending.push_back(std::move(write));
        if (m_bIdle) {
            m_cvWork.notify_one();
        }
        return true;
    }

    // The newest value of this process for the file's key and name that is not yet in the file.
    // *pnWritten: how many writes are in their files by now; a document read before that number
    // last moved may lack a value that is no longer found here.
    bool FindUnwritten(const std::string& strFile, const std::vector<std::string>& path,
                       std::string_view name, DWORD* pdwType, std::string* pData,
                       std::uint64_t* pnWritten) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        *pnWritten = m_nWritten;
        const BEHIND_WRITE* pNewest = nullptr;
        for (const BEHIND_WRITE& waiting : m_pending) {
            if (waiting.bValue && waiting.SameTarget(strFile, path, name) &&
                (pNewest == nullptr || waiting.nSeq > pNewest->nSeq)) {
                pNewest = &waiting;
            }
        }
        if (pNewest == nullptr) {
            return false;
        }
        *pdwType = pNewest->dwType;
        *pData = pNewest->data;
        return true;
    }

    // Waits until everything queued so far has been written (or its write has failed).
    void Flush() {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::uint64_t nTarget = m_nQueued;
        ++m_nFlushing;
        m_cvWork.notify_one();
        m_cvWritten.wait(lock, [&] { return m_state != State::Running || m_nWritten >= nTarget; });
        --m_nFlushing;
    }

    // Writes what is left and ends the thread; later writes are made in place.
    void Stop() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_state != State::Running) {
                m_state = State::Ended;
                return;
            }
            m_bStopping = true;
            m_cvWork.notify_one();
        }
        // A child made by fork has no such thread to wait for.
        if (m_pid == ::getpid()) {
            m_thread.join();
        }
    }

    static BehindWriter& The() {
        // Never destroyed: the atexit handler and late writers still use it.
        static auto* pWriter = new BehindWriter;
        return *pWriter;
    }

private:
    enum class State { Idle, Running, Ended };
    static constexpr std::chrono::milliseconds kMinGap{10};

    static void StopAtExit() { The().Stop(); }

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_bIdle = true;
            m_cvWork.wait(lock, [this] { return m_nTaken < m_nQueued || m_bStopping; });
            m_bIdle = false;
            // One replacement of the file per gap at most: samples that come faster (a loop of
            // queries) join the next one, unless somebody waits for them.
            m_cvWork.wait_until(lock, m_lastWrite + kMinGap,
                                [this] { return m_bStopping || m_nFlushing > 0; });
            if (m_nTaken == m_nQueued) {
                // Stopping, with everything written: from now on writes are made in place.
                m_state = State::Ended;
                m_cvWritten.notify_all();
                return;
            }
            // Every write still pending is new: the previous batch's were removed when written.
            const std::vector<BEHIND_WRITE> batch = m_pending;
            m_nTaken = m_nQueued;
            lock.unlock();
            WriteBatch(batch);
            lock.lock();
            m_lastWrite = std::chrono::steady_clock::now();
            m_nWritten = m_nTaken;
            const std::uint64_t nWritten = m_nWritten;
            m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                           [nWritten](const BEHIND_WRITE& write) {
                                               return write.nSeq <= nWritten;
                                           }),
                            m_pending.end());
            m_cvWritten.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvWritten;
    std::vector<BEHIND_WRITE> m_pending; // queued, or taken and not yet written
    std::uint64_t m_nQueued = 0;         // the number of the newest write queued
    std::uint64_t m_nTaken = 0;          // the thread has taken every write up to this one
    std::uint64_t m_nWritten = 0;        // ... and written every write up to this one
    bool m_bStopping = false;
    bool m_bFirstMade = false;     // the first timing write was made in place
    bool m_bIdle = false;          // the thread waits for a write to come in
    std::uint32_t m_nFlushing = 0; // callers of Flush waiting
    std::chrono::steady_clock::time_point m_lastWrite;
    State m_state = State::Idle;
    pid_t m_pid = 0;
    std::thread m_thread;
};

} // namespace

// A timing write: queued for the writer thread, or made in place (the first of the process, or
// once the thread has ended), leaving the file as it is when it already holds the value.
bool WriteTiming(SettingsKey::Impl& impl, bool bValue, const std::string& strName, DWORD dwType,
                 const std::string& data) {
    BEHIND_WRITE write;
    write.strFolder = impl.strFolder;
    write.strFile = impl.strFile;
    write.path = impl.path;
    write.bValue = bValue;
    write.strName = strName;
    write.dwType = dwType;
    write.data = data;
    if (BehindWriter::The().Queue(write)) {
        return true;
    }
    return impl.Change([&write](REG_DOCUMENT& doc) { return ApplyWrite(doc, write); });
}

bool FindUnwrittenTiming(const std::string& strFile, const std::vector<std::string>& path,
                         std::string_view name, DWORD* pdwType, std::string* pData,
                         std::uint64_t* pnWritten) {
    return BehindWriter::The().FindUnwritten(strFile, path, name, pdwType, pData, pnWritten);
}

} // namespace zentab::posix_settings

void FlushSettings() {
    zentab::posix_settings::BehindWriter::The().Flush();
}
