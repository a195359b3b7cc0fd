#pragma once
// The parts of the POSIX settings store, each in a file of its own: the store itself and its keys
// (settings_posix.cpp), where the files live (settings_folders_posix.cpp), the fault reports
// (settings_fault_posix.cpp), the kept texts of files already read (settings_kept_posix.cpp) and
// the thread that writes timing values behind their callers (settings_timing_posix.cpp). Only
// those files include this header.

#include "support/settings_file.h"
#include "support/settings_key.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zentab::posix_settings {

// Keys from this depth on (Brendale and below) are ours to create.
constexpr std::size_t nCreateFrom = 3;

// Closes a descriptor, retrying nothing: close must not be repeated after EINTR.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(-1); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    int get() const { return m_fd; }
    void reset(int fd);
    int release();

private:
    int m_fd;
};

// ----- folders (settings_folders_posix.cpp)

// $XDG_CONFIG_HOME, or ~/.config; "" when there is no home folder to go by.
std::string ConfigHome();
// mkdir -p, the folders it makes the user's alone; false when the path is no folder after it.
bool MakeFolders(const std::string& strPath);

// ----- fault reports (settings_fault_posix.cpp)

// Says why a settings file gives defaults, once per run and per file and fault.
void ReportFault(const std::string& strPath, const std::string& strWhy);

// ----- the kept texts (settings_kept_posix.cpp)

enum class ReadResult { Ok, Missing, Failed };

struct LOADED_FILE {
    ReadResult result = ReadResult::Missing;
    std::shared_ptr<const REG_DOCUMENT> pDoc; // never null; empty when the file gives nothing
};

// The parsed file: the kept text while the file at the path is the version it was read from,
// otherwise the file read afresh (and kept when it has settled).
LOADED_FILE LoadFile(const std::string& strPath);
// Keeps the document as the text of the file the descriptor holds open, in the version st says.
void Keep(const std::string& strPath, Fd holder, const struct stat& st,
          std::shared_ptr<const REG_DOCUMENT> pDoc);
void Forget(const std::string& strPath);

} // namespace zentab::posix_settings

struct SettingsKey::Impl {
    zentab::posix_settings::Fd lock;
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

namespace zentab::posix_settings {

// ----- the timing writer (settings_timing_posix.cpp)

// A timing write: queued for the writer thread, or made in place (the first of the process, or
// once the thread has ended). bValue false creates only the key.
bool WriteTiming(SettingsKey::Impl& impl, bool bValue, const std::string& strName, DWORD dwType,
                 const std::string& data);
// The newest value of this process for the file's key and name that is not yet in the file.
// *pnWritten: how many writes are in their files by now; a document read before that number last
// moved may lack a value that is no longer found here.
bool FindUnwrittenTiming(const std::string& strFile, const std::vector<std::string>& path,
                         std::string_view name, DWORD* pdwType, std::string* pData,
                         std::uint64_t* pnWritten);

} // namespace zentab::posix_settings
