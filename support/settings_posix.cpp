// The settings store on POSIX: $XDG_CONFIG_HOME/Brendale/settings.reg, the text of a registry
// export. Writes go to a temporary file in the same folder, flushed to disk and renamed over the
// old one: a crash leaves either the old file or the new one, never half of one. A write takes an
// exclusive lock on settings.reg.lock beside it (held until the key is closed) and reads the file
// afresh under it, so a change never loses another process's change made in between. A read takes
// no lock: the file is only ever replaced whole, so a reader sees one version or the other.
//
// The files live in $XDG_CONFIG_HOME/Brendale (settings_folders_posix.cpp). Each process keeps the
// parsed text of the files it has read or written (settings_kept_posix.cpp).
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
// Timing values are written behind their callers by a thread of the store's own
// (settings_timing_posix.cpp).

#include "support/settings_key.h"

#include "support/settings.h"
#include "support/settings_file.h"
#include "support/settings_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zentab::posix_settings;

namespace {

constexpr char szHive[] = "HKEY_CURRENT_USER";
constexpr char szSoftware[] = "software";
constexpr char szCompany[] = "Brendale";
constexpr char szFileName[] = "settings.reg";
constexpr char szTimingFileName[] = "timing.reg";
constexpr char szLockName[] = "settings.reg.lock";
constexpr char szTimingSection[] = "TTS";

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

namespace zentab::posix_settings {

Fd& Fd::operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
}

void Fd::reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

int Fd::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

} // namespace zentab::posix_settings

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
        const bool bUnwritten =
            FindUnwrittenTiming(impl.strFile, impl.path, pszName, &dwType, &data, &nWritten);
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
