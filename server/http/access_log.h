#pragma once
// The access log: one line per request in the common log format, to a file, standard output or
// nowhere.

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace zentab {

class CAccessLog {
public:
    CAccessLog() = default;
    CAccessLog(const CAccessLog&) = delete;
    CAccessLog& operator=(const CAccessLog&) = delete;
    ~CAccessLog();

    // strWhere: "" none, "-" standard output, else a file to append to. False when the file
    // cannot be opened (errno tells why).
    bool Open(const std::string& strWhere);
    // Opens the file anew under its name, after a log rotation renamed the old one. On failure
    // the log goes on into the old file.
    bool Reopen();
    bool IsOpen() const { return !m_strWhere.empty(); }
    // Passwords are masked before they get here; the fields are escaped here.
    void Write(const std::string& strPeer, const std::string& strRequestLine, unsigned nStatus,
               size_t nBytes);

private:
    std::string m_strWhere;
    std::FILE* m_pFile = nullptr;
    bool m_bOwned = false;
    std::mutex m_lock;
};

} // namespace zentab
