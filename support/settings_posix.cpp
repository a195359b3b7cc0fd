// The settings store on POSIX: $XDG_CONFIG_HOME/Brendale/settings.reg, the text of a registry
// export. Writes go to a temporary file in the same folder, flushed to disk and renamed over the
// old one: a crash leaves either the old file or the new one, never half of one. A write takes an
// exclusive lock on settings.reg.lock beside it (held until the key is closed) and reads the file
// afresh under it, so a change never loses another process's change made in between. A read takes
// no lock: the file is only ever replaced whole, so a reader sees one version or the other.
//
// Each process keeps the parsed text of the files it has read or written, with the file's identity
// (device, inode, size, modification and change times) and an open descriptor on it, which keeps
// the inode number from being given to another file while it is kept. A read that finds the same
// identity at the path uses the kept text, so it costs one stat; anything else reads the file
// again. A file changed within the last moments is not kept, since a change in place in the same
// clock tick can leave size and times as they were.
//
// Durability by what a value is worth. The section TTS (the rate hosts' measured response times,
// written after every query) lives in timing.reg beside settings.reg: same format, same lock, same
// temporary file and rename, but no flush to disk, which costs more than the query itself. A crash
// may lose its latest sample, which the next run measures again; since a timing write never
// touches settings.reg, it can never cost the customer ID or anything a person set. A timing value
// that timing.reg lacks is read from settings.reg, where earlier versions kept it; such old values
// stay there untouched and are shadowed by the first new sample of their host. A timing.reg that
// cannot be understood is replaced by the next sample, since it holds nothing the next run cannot
// measure again.
//
// Timing values are also written behind their callers: a timing write records the value in
// memory, where every read of this process finds it at once, and a thread of the store's own
// replaces the file, with every value that came in meanwhile in the same replacement. The first
// timing write of a process is made in place, so a program that makes one query does not start
// the thread. A value that comes to an idle thread is written at once; while values come faster
// than one every 10 ms (a loop of queries), the file is replaced once per 10 ms with the latest of
// them. The thread starts with the second timing write; at exit it writes what is left and ends,
// and a timing write after that is made in place. A value that is already in the file is not
// written again. A process that is killed may lose the samples of its last moments, which is what
// not flushing them already allows.

#include "support/settings_key.h"

#include "support/debug.h"
#include "support/settings.h"
#include "support/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr char szHive[] = "HKEY_CURRENT_USER";
constexpr char szSoftware[] = "software";
constexpr char szCompany[] = "Brendale";
constexpr char szFileName[] = "settings.reg";
constexpr char szTimingFileName[] = "timing.reg";
constexpr char szLockName[] = "settings.reg.lock";
constexpr char szTimingSection[] = "TTS";
// Keys from this depth on (Brendale and below) are ours to create.
constexpr std::size_t nCreateFrom = 3;

// Closes a descriptor, retrying nothing: close must not be repeated after EINTR.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    int get() const { return m_fd; }
    void reset(int fd) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative (a relative value is not
// valid there and would put the settings wherever the program happens to run).
std::string ConfigHome() {
    const char* pszXdg = std::getenv("XDG_CONFIG_HOME");
    if (pszXdg != nullptr && pszXdg[0] == '/') {
        return pszXdg;
    }
    const char* pszHome = std::getenv("HOME");
    std::string strHome = pszHome != nullptr ? pszHome : "";
    if (strHome.empty()) {
        std::vector<char> buffer(16384);
        passwd pw{};
        passwd* pResult = nullptr;
        if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &pResult) == 0 &&
            pResult != nullptr && pResult->pw_dir != nullptr) {
            strHome = pResult->pw_dir;
        }
    }
    if (strHome.empty()) {
        return "";
    }
    return strHome + "/.config";
}

// mkdir -p; the folders it makes are the user's alone. Every settings call passes here, so a
// folder that is already there costs one look.
bool MakeFolders(const std::string& strPath) {
    struct stat stFolder {};
    if (::stat(strPath.c_str(), &stFolder) == 0 && S_ISDIR(stFolder.st_mode)) {
        return true;
    }
    for (std::size_t pos = 1; pos <= strPath.size(); ++pos) {
        if (pos < strPath.size() && strPath[pos] != '/') {
            continue;
        }
        const std::string strPart = strPath.substr(0, pos);
        if (::mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class ReadResult { Ok, Missing, Failed };

// A settings file is small; anything larger is not one, and reading it whole would let whatever
// stands at the path grow our memory (a link to /dev/zero never ends).
constexpr off_t cbMaxSettingsFile = 1024 * 1024;

// Says once per run and per file and fault why the settings file gives defaults, on standard
// error and in the debug log: every settings call reads the file, and one line is enough.
// Never destroyed: the writer thread may still report while the program ends.
void ReportFault(const std::string& strPath, const std::string& strWhy) {
    static auto* pMutex = new std::mutex;
    static auto* pReported = new std::set<std::string>;
    const std::string strLine = "settings file " + strPath + ": " + strWhy;
    {
        const std::lock_guard<std::mutex> lock(*pMutex);
        if (!pReported->insert(strLine).second) {
            return;
        }
    }
    std::fprintf(stderr, "%s\n", strLine.c_str());
    theDebug.Printf("%s", strLine.c_str());
}

// Reads the file only when it is a regular file of sane size. It is opened without blocking, so
// a FIFO at the path cannot hold the program (and the lock every other program waits for), and
// checked on the open descriptor, so nothing can be swapped in between the check and the read.
ReadResult ReadWhole(const std::string& strPath, std::string* pText, Fd* pFd = nullptr,
                     struct stat* pStat = nullptr) {
    // A device is not even opened (opening some has effects of its own, a tape rewinds).
    struct stat stPath {};
    if (::stat(strPath.c_str(), &stPath) != 0) {
        if (errno == ENOENT) {
            return ReadResult::Missing;
        }
    } else if (!S_ISREG(stPath.st_mode)) {
        ReportFault(strPath, "is not a regular file; the defaults apply");
        return ReadResult::Failed;
    }
    Fd fd(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return ReadResult::Missing;
        }
        ReportFault(strPath, std::string("cannot be opened (") + std::strerror(errno) +
                                 "); the defaults apply");
        return ReadResult::Failed;
    }
    // What was opened is checked again: something else may have been put at the path meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ReportFault(strPath, "is not a regular file; the defaults apply");
        return ReadResult::Failed;
    }
    if (st.st_size > cbMaxSettingsFile) {
        ReportFault(strPath, "is larger than 1 MB; the defaults apply");
        return ReadResult::Failed;
    }
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t cb = ::read(fd.get(), buffer, sizeof buffer);
        if (cb < 0) {
            if (errno == EINTR) {
                continue;
            }
            ReportFault(strPath, std::string("cannot be read (") + std::strerror(errno) +
                                     "); the defaults apply");
            return ReadResult::Failed;
        }
        if (cb == 0) {
            break;
        }
        // The file may grow after the check; it is still read no further than the limit.
        if (static_cast<off_t>(text.size()) + cb > cbMaxSettingsFile) {
            ReportFault(strPath, "is larger than 1 MB; the defaults apply");
            return ReadResult::Failed;
        }
        text.append(buffer, static_cast<std::size_t>(cb));
    }
    *pText = std::move(text);
    if (pStat != nullptr) {
        *pStat = st;
    }
    if (pFd != nullptr) {
        *pFd = std::move(fd);
    }
    return ReadResult::Ok;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t cb = ::write(fd, text.data() + done, text.size() - done);
        if (cb < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(cb);
    }
    return true;
}

// The kept text of one file, with what identifies the version it was read from.
struct KEPT_FILE {
    Fd holder; // keeps the inode, so its number is not reused while the text is kept
    struct stat st {};
    std::shared_ptr<const REG_DOCUMENT> pDoc;
};

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

// File times advance by clock ticks (a few milliseconds); a file changed less than this before it
// was read might change again in place without its times moving, so its text is not kept.
constexpr std::int64_t nSettledNS = 100'000'000;

std::int64_t Nanoseconds(const timespec& ts) {
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

bool Settled(const struct stat& st) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t nLatest = std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
    return Nanoseconds(now) - nLatest >= nSettledNS;
}

std::mutex mutexKept;
std::map<std::string, KEPT_FILE>& KeptFiles() {
    // Never destroyed: threads may still read settings while the program ends.
    static auto* pKept = new std::map<std::string, KEPT_FILE>;
    return *pKept;
}

void Keep(const std::string& strPath, Fd holder, const struct stat& st,
          std::shared_ptr<const REG_DOCUMENT> pDoc) {
    const std::lock_guard<std::mutex> lock(mutexKept);
    KEPT_FILE& kept = KeptFiles()[strPath];
    kept.holder = std::move(holder);
    kept.st = st;
    kept.pDoc = std::move(pDoc);
}

void Forget(const std::string& strPath) {
    const std::lock_guard<std::mutex> lock(mutexKept);
    KeptFiles().erase(strPath);
}

struct LOADED_FILE {
    ReadResult result = ReadResult::Missing;
    std::shared_ptr<const REG_DOCUMENT> pDoc; // never null; empty when the file gives nothing
};

// The parsed file: the kept text while the file at the path is the version it was read from,
// otherwise the file read afresh.
LOADED_FILE LoadFile(const std::string& strPath) {
    struct stat stPath {};
    if (::stat(strPath.c_str(), &stPath) == 0 && S_ISREG(stPath.st_mode)) {
        const std::lock_guard<std::mutex> lock(mutexKept);
        const auto it = KeptFiles().find(strPath);
        if (it != KeptFiles().end() && SameVersion(it->second.st, stPath)) {
            return {ReadResult::Ok, it->second.pDoc};
        }
    }
    std::string text;
    Fd fd;
    struct stat st {};
    const ReadResult result = ReadWhole(strPath, &text, &fd, &st);
    if (result != ReadResult::Ok) {
        Forget(strPath);
        return {result, std::make_shared<const REG_DOCUMENT>()};
    }
    auto pDoc = std::make_shared<const REG_DOCUMENT>(ParseRegText(text));
    if (Settled(st)) {
        Keep(strPath, std::move(fd), st, pDoc);
    } else {
        Forget(strPath);
    }
    return {result, std::move(pDoc)};
}

} // namespace

struct SettingsKey::Impl {
    Fd lock;
    bool bLockTried = false;
    std::string strFolder;
    std::string strFile;
    // The file as this key read it (or last wrote it). A timing key reads it at its first query.
    std::shared_ptr<const REG_DOCUMENT> pDoc;
    // For a timing key: how many writes behind were in their files when pDoc was read.
    std::uint64_t nWrittenAtLoad = 0;
    // settings.reg is flushed to disk before it replaces the old one; timing.reg is not, and its
    // values are written behind.
    bool bDurable = true;
    std::vector<std::string> path;
    // For a key of timing.reg: settings.reg, read when a value is not in timing.reg (earlier
    // versions kept the timings there).
    std::string strOlderFile;
    std::shared_ptr<const REG_DOCUMENT> pOlderDoc;

    bool Lock();
    // The change returns whether it changed anything; when it did not, the file stays as it is.
    bool Change(const std::function<bool(REG_DOCUMENT&)>& change);
    bool Save(std::shared_ptr<const REG_DOCUMENT> pNew);
    void Load();
    const REG_ENTRY* FindOlderValue(const char* pszValueName);
};

// The exclusive lock, taken at the first write and held until the key is closed. Without it (a
// folder we may not write to) nothing is written.
bool SettingsKey::Impl::Lock() {
    if (bLockTried) {
        return lock.get() >= 0;
    }
    bLockTried = true;
    const std::string strLock = strFolder + "/" + szLockName;
    // Not blocking and not following a link: whatever else stands at the lock's path gives no
    // lock, never a hang.
    lock.reset(
        ::open(strLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600));
    if (lock.get() >= 0) {
        struct stat stLock {};
        if (::fstat(lock.get(), &stLock) != 0 || !S_ISREG(stLock.st_mode)) {
            lock.reset(-1);
        }
    }
    while (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            lock.reset(-1);
        }
    }
    return lock.get() >= 0;
}

// Under the lock, applies the change to the file as it is now and replaces the file with the
// result. A file that could not be read, or a settings file not understood in full, is never
// replaced: that would lose what it holds. A timing file holds only measurements that the next
// queries take again: one that cannot be understood (a crash before the disk had its data) is
// replaced by the next sample rather than left to stop every later save.
bool SettingsKey::Impl::Change(const std::function<bool(REG_DOCUMENT&)>& change) {
    if (!Lock()) {
        return false;
    }
    const LOADED_FILE now = LoadFile(strFile);
    if (now.result == ReadResult::Failed || (!now.pDoc->bComplete && bDurable)) {
        return false;
    }
    auto pNew = std::make_shared<REG_DOCUMENT>(*now.pDoc);
    if (!change(*pNew) && now.result == ReadResult::Ok && now.pDoc->bComplete) {
        pDoc = now.pDoc;
        return true;
    }
    return Save(std::move(pNew));
}

// Replaces the file with the document: temporary file, fsync (for durable values), rename.
bool SettingsKey::Impl::Save(std::shared_ptr<const REG_DOCUMENT> pNew) {
    // ".<name>.XXXXXX" beside the file.
    std::string strTemp = strFolder + "/.";
    strTemp.append(strFile, strFolder.size() + 1).append(".XXXXXX");
    Fd fd(::mkstemp(strTemp.data()));
    if (fd.get() < 0) {
        return false;
    }
    bool bOk = WriteAll(fd.get(), FormatRegText(*pNew)) && (!bDurable || ::fsync(fd.get()) == 0);
    bool bPlaced = false;
    if (bOk && !bDurable) {
        // A rename over an existing file makes ext4 write the new file's data out first (its
        // guard for programs that replace files without a flush), which on a busy disk costs
        // milliseconds. Exchanging the two names is as atomic for readers and skips that; the old
        // text then goes with the temporary name. Where the exchange is not offered, or there is
        // no file yet, the plain rename below does it.
        if (::renameat2(AT_FDCWD, strTemp.c_str(), AT_FDCWD, strFile.c_str(), RENAME_EXCHANGE) ==
            0) {
            ::unlink(strTemp.c_str());
            bPlaced = true;
        }
    }
    bPlaced = bPlaced || (bOk && ::rename(strTemp.c_str(), strFile.c_str()) == 0);
    if (!bPlaced) {
        ::unlink(strTemp.c_str());
        return false;
    }
    // The new version is kept with its identity after the rename (which changes its change time);
    // no other writer can replace it while the lock is held.
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0) {
        Keep(strFile, std::move(fd), st, pNew);
    } else {
        Forget(strFile);
    }
    pDoc = std::move(pNew);
    return true;
}

// Reads the key's file; one that is not understood in full is reported once.
void SettingsKey::Impl::Load() {
    const LOADED_FILE loaded = LoadFile(strFile);
    pDoc = loaded.pDoc;
    if (loaded.result == ReadResult::Ok && !loaded.pDoc->bComplete) {
        ReportFault(strFile,
                    (loaded.pDoc->nBadLine != 0
                         ? "line " + std::to_string(loaded.pDoc->nBadLine) + " cannot be read"
                         : std::string("is not text in a known encoding")) +
                        (bDurable ? "; what cannot be read keeps its default, and the file is not "
                                    "rewritten"
                                  : "; what cannot be read keeps its default until the next "
                                    "response time replaces the file"));
    }
}

// Read at most once per open key; a file that cannot be read gives nothing.
const REG_ENTRY* SettingsKey::Impl::FindOlderValue(const char* pszValueName) {
    if (strOlderFile.empty()) {
        return nullptr;
    }
    if (!pOlderDoc) {
        pOlderDoc = LoadFile(strOlderFile).pDoc;
    }
    const REG_KEY* pKey = FindRegKey(*pOlderDoc, path);
    return pKey != nullptr ? FindRegValue(*pKey, pszValueName) : nullptr;
}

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

} // namespace

void FlushSettings() {
    BehindWriter::The().Flush();
}

SettingsKey::SettingsKey() = default;
SettingsKey::SettingsKey(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}
SettingsKey::~SettingsKey() = default;
SettingsKey::SettingsKey(SettingsKey&&) noexcept = default;
SettingsKey& SettingsKey::operator=(SettingsKey&&) noexcept = default;

SettingsKey OpenSettingsKey(const char* pszSection, const char* pszSubKey) {
    const std::string strHome = ConfigHome();
    if (strHome.empty()) {
        return {};
    }
    auto pImpl = std::make_unique<SettingsKey::Impl>();
    pImpl->strFolder = strHome + "/" + szCompany;
    pImpl->strFile = pImpl->strFolder + "/" + szFileName;
    if (pszSection != nullptr && RegNamesEqual(pszSection, szTimingSection)) {
        pImpl->strOlderFile = pImpl->strFile;
        pImpl->strFile = pImpl->strFolder + "/" + szTimingFileName;
        pImpl->bDurable = false;
    }
    if (!MakeFolders(pImpl->strFolder)) {
        return {};
    }

    // Names are only ever key names in the file, escaped there as needed; an empty section or
    // sub-key is the key above it, as in the registry.
    pImpl->path = {szHive, szSoftware, szCompany};
    if (pszSection != nullptr && pszSection[0] != '\0') {
        pImpl->path.emplace_back(pszSection);
    }
    if (pszSubKey != nullptr && pszSubKey[0] != '\0') {
        pImpl->path.emplace_back(pszSubKey);
    }
    // A timing key reads its file at its first query, and a write to it need not read it.
    if (!pImpl->bDurable) {
        return SettingsKey(std::move(pImpl));
    }
    pImpl->Load();
    // A key that is missing is created, so a read leaves it behind as the registry would. A key
    // listed in the file implies its parents, as on import. When the file cannot be written the
    // missing key is not there to open.
    if (FindRegKey(*pImpl->pDoc, pImpl->path) == nullptr) {
        const std::vector<std::string>& path = pImpl->path;
        if (!pImpl->Change([&path](REG_DOCUMENT& doc) {
                EnsureRegKey(doc, path, nCreateFrom);
                return true;
            })) {
            return {};
        }
    }
    return SettingsKey(std::move(pImpl));
}

SettingsKey OpenSettingsSection(const char* pszSection) {
    return OpenSettingsKey(pszSection, "");
}

bool QuerySettingValue(const SettingsKey& key, const char* pszValueName, std::size_t cbMax,
                       DWORD* pdwType, std::string* pData) {
    if (!key) {
        return false;
    }
    SettingsKey::Impl& impl = *key.impl();
    const char* pszName = pszValueName != nullptr ? pszValueName : "";
    if (!impl.bDurable) {
        // The values still to be written first, then the file: a value leaves the first only once
        // it is in the second, so it is always found in one of them.
        DWORD dwType = dwSettingTypeNone;
        std::string data;
        std::uint64_t nWritten = 0;
        const bool bUnwritten = BehindWriter::The().FindUnwritten(impl.strFile, impl.path, pszName,
                                                                  &dwType, &data, &nWritten);
        if (!impl.pDoc || impl.nWrittenAtLoad != nWritten) {
            impl.Load();
            impl.nWrittenAtLoad = nWritten;
        }
        // A missing timing key is created behind the read, like any other.
        if (FindRegKey(*impl.pDoc, impl.path) == nullptr) {
            WriteTiming(impl, false, "", dwSettingTypeNone, "");
        }
        if (bUnwritten) {
            if (data.size() > cbMax) {
                return false;
            }
            *pdwType = dwType;
            *pData = std::move(data);
            return true;
        }
    }
    const REG_KEY* pKey = FindRegKey(*impl.pDoc, impl.path);
    const REG_ENTRY* pEntry = pKey != nullptr ? FindRegValue(*pKey, pszName) : nullptr;
    if (pEntry == nullptr) {
        pEntry = impl.FindOlderValue(pszName);
    }
    if (pEntry == nullptr || pEntry->data.size() > cbMax) {
        return false;
    }
    *pdwType = pEntry->dwType;
    *pData = pEntry->data;
    return true;
}

bool SetSettingValue(const SettingsKey& key, const char* pszValueName, DWORD dwType,
                     const std::string& data) {
    if (!key) {
        return false;
    }
    SettingsKey::Impl& impl = *key.impl();
    const std::string strName = pszValueName != nullptr ? pszValueName : "";
    if (!impl.bDurable) {
        return WriteTiming(impl, true, strName, dwType, data);
    }
    return impl.Change([&](REG_DOCUMENT& doc) {
        SetRegValue(EnsureRegKey(doc, impl.path, nCreateFrom), strName, dwType, data);
        return true;
    });
}
