// Each process keeps the parsed text of the files it has read or written, with the file's identity
// (device, inode, size, modification and change times) and an open descriptor on it, which keeps
// the inode number from being given to another file while it is kept. A read that finds the same
// identity at the path uses the kept text, so it costs one stat; anything else reads the file
// again. A file changed within the last moments is not kept, since a change in place in the same
// clock tick can leave size and times as they were.

#include "support/settings_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

namespace zentab::posix_settings {

namespace {

// A settings file is small; anything larger is not one, and reading it whole would let whatever
// stands at the path grow our memory (a link to /dev/zero never ends).
constexpr off_t cbMaxSettingsFile = 1024 * 1024;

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

} // namespace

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

} // namespace zentab::posix_settings
