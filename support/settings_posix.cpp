// The settings store on POSIX: $XDG_CONFIG_HOME/Brendale/settings.reg, the text of a registry
// export. An open key holds an exclusive lock on settings.reg.lock beside it, from the open to
// the close, so each call reads, changes and writes the file with no other process in between.
// Writes go to a temporary file in the same folder, flushed to disk and renamed over the old one:
// a crash leaves either the old file or the new one, never half of one.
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

#include "support/settings_key.h"

#include "support/debug.h"
#include "support/settings_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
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
void ReportFault(const std::string& strPath, const std::string& strWhy) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    const std::string strLine = "settings file " + strPath + ": " + strWhy;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!reported.insert(strLine).second) {
            return;
        }
    }
    std::fprintf(stderr, "%s\n", strLine.c_str());
    theDebug.Printf("%s", strLine.c_str());
}

// Reads the file only when it is a regular file of sane size. It is opened without blocking, so
// a FIFO at the path cannot hold the program (and the lock every other program waits for), and
// checked on the open descriptor, so nothing can be swapped in between the check and the read.
ReadResult ReadWhole(const std::string& strPath, std::string* pText) {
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

} // namespace

struct SettingsKey::Impl {
    Fd lock;
    std::string strFolder;
    std::string strFile;
    REG_DOCUMENT doc;
    // False when the file could not be read or understood in full: it must not be replaced.
    bool bWritable = false;
    // settings.reg is flushed to disk before it replaces the old one; timing.reg is not.
    bool bDurable = true;
    std::vector<std::string> path;
    // For a key of timing.reg: settings.reg, read when a value is not in timing.reg (earlier
    // versions kept the timings there).
    std::string strOlderFile;
    std::optional<REG_DOCUMENT> olderDoc;

    bool Save() const;
    const REG_ENTRY* FindOlderValue(const char* pszValueName);
};

// Replaces the file with the document: temporary file, fsync (for durable values), rename.
bool SettingsKey::Impl::Save() const {
    if (!bWritable) {
        return false;
    }
    std::string strTemp = strFile + ".XXXXXX";
    strTemp.insert(strFolder.size() + 1, ".");
    Fd fd(::mkstemp(strTemp.data()));
    if (fd.get() < 0) {
        return false;
    }
    bool bOk = WriteAll(fd.get(), FormatRegText(doc)) && (!bDurable || ::fsync(fd.get()) == 0) &&
               ::close(fd.release()) == 0;
    if (bOk && !bDurable) {
        // A rename over an existing file makes ext4 write the new file's data out first (its
        // guard for programs that replace files without a flush), which on a busy disk costs
        // milliseconds. Exchanging the two names is as atomic for readers and skips that; the old
        // text then goes with the temporary name. Where the exchange is not offered, or there is
        // no file yet, the plain rename below does it.
        if (::renameat2(AT_FDCWD, strTemp.c_str(), AT_FDCWD, strFile.c_str(), RENAME_EXCHANGE) ==
            0) {
            ::unlink(strTemp.c_str());
            return true;
        }
    }
    bOk = bOk && ::rename(strTemp.c_str(), strFile.c_str()) == 0;
    if (!bOk) {
        ::unlink(strTemp.c_str());
        return false;
    }
    return true;
}

// Read at most once per open key, under its lock; a file that cannot be read gives nothing.
const REG_ENTRY* SettingsKey::Impl::FindOlderValue(const char* pszValueName) {
    if (strOlderFile.empty()) {
        return nullptr;
    }
    if (!olderDoc) {
        std::string text;
        olderDoc =
            ReadWhole(strOlderFile, &text) == ReadResult::Ok ? ParseRegText(text) : REG_DOCUMENT{};
    }
    const REG_KEY* pKey = FindRegKey(*olderDoc, path);
    return pKey != nullptr ? FindRegValue(*pKey, pszValueName) : nullptr;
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
    // Without the lock (a folder we may not write to) the file can still be read: it is only ever
    // replaced whole, so a read sees one version or the other. Such a key cannot be written.
    const std::string strLock = pImpl->strFolder + "/" + szLockName;
    // Not blocking and not following a link: whatever else stands at the lock's path gives no
    // lock (the file is then only read), never a hang.
    pImpl->lock.reset(
        ::open(strLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600));
    if (pImpl->lock.get() >= 0) {
        struct stat stLock {};
        if (::fstat(pImpl->lock.get(), &stLock) != 0 || !S_ISREG(stLock.st_mode)) {
            pImpl->lock.reset(-1);
        }
    }
    bool bLocked = pImpl->lock.get() >= 0;
    while (bLocked && ::flock(pImpl->lock.get(), LOCK_EX) != 0) {
        bLocked = errno == EINTR;
    }

    std::string text;
    switch (ReadWhole(pImpl->strFile, &text)) {
    case ReadResult::Missing:
        pImpl->bWritable = bLocked;
        break;
    case ReadResult::Ok:
        pImpl->doc = ParseRegText(text);
        // A timing file holds only measurements that the next queries take again: one that cannot
        // be understood (a crash before the disk had its data) is replaced by the next sample
        // rather than left to stop every later save.
        pImpl->bWritable = bLocked && (pImpl->doc.bComplete || !pImpl->bDurable);
        if (!pImpl->doc.bComplete) {
            ReportFault(pImpl->strFile,
                        (pImpl->doc.nBadLine != 0
                             ? "line " + std::to_string(pImpl->doc.nBadLine) + " cannot be read"
                             : std::string("is not text in a known encoding")) +
                            (pImpl->bDurable
                                 ? "; what cannot be read keeps its default, and the file is not "
                                   "rewritten"
                                 : "; what cannot be read keeps its default until the next "
                                   "response time replaces the file"));
        }
        break;
    case ReadResult::Failed:
        pImpl->bWritable = false;
        break;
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
    // A key that is missing is created, so a read leaves it behind as the registry would. A key
    // listed in the file implies its parents, as on import. When the file cannot be written the
    // missing key is not there to open.
    if (FindRegKey(pImpl->doc, pImpl->path) == nullptr) {
        EnsureRegKey(pImpl->doc, pImpl->path, nCreateFrom);
        if (!pImpl->Save()) {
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
    const REG_KEY* pKey = FindRegKey(impl.doc, impl.path);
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
    if (!key || !key.impl()->bWritable) {
        return false;
    }
    SettingsKey::Impl& impl = *key.impl();
    REG_KEY& regKey = EnsureRegKey(impl.doc, impl.path, nCreateFrom);
    SetRegValue(regKey, pszValueName != nullptr ? pszValueName : "", dwType, data);
    return impl.Save();
}
