#include "server/http/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace zentab {

namespace {

// A field of the access log: quotes, control bytes and bytes above ASCII as \xHH, so that a
// request cannot forge a line or a field, nor send escape sequences to a terminal. Backslashes
// stay: the target arrives with its own backslashes escaped (MaskTargetForLog), and the other
// fields cannot hold one.
std::string LogEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '"') {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Opens a log file for appending, readable by its owner only; a missing folder is made 0700.
std::FILE* OpenLogFile(const std::string& strPath) {
    size_t nSlash = strPath.rfind('/');
    if (nSlash != std::string::npos && nSlash > 0)
        mkdir(strPath.substr(0, nSlash).c_str(), 0700);
    int fd = open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* pFile = fdopen(fd, "a");
    if (pFile == nullptr)
        close(fd);
    return pFile;
}

} // namespace

bool CAccessLog::Open(const std::string& strWhere) {
    m_strWhere = strWhere;
    if (strWhere.empty())
        return true;
    if (strWhere == "-") {
        m_pFile = stdout;
        return true;
    }
    m_pFile = OpenLogFile(strWhere);
    m_bOwned = m_pFile != nullptr;
    return m_pFile != nullptr;
}

bool CAccessLog::Reopen() {
    if (!m_bOwned)
        return true;
    std::FILE* pFresh = OpenLogFile(m_strWhere);
    if (pFresh == nullptr)
        return false;
    std::lock_guard guard(m_lock);
    std::fclose(m_pFile);
    m_pFile = pFresh;
    return true;
}

CAccessLog::~CAccessLog() {
    if (m_bOwned)
        std::fclose(m_pFile);
}

void CAccessLog::Write(const std::string& strPeer, const std::string& strRequestLine,
                       unsigned nStatus, size_t nBytes) {
    if (m_strWhere.empty())
        return;
    std::time_t now = std::time(nullptr);
    std::tm tmUTC{};
    char szTime[40] = "-";
    if (gmtime_r(&now, &tmUTC) != nullptr)
        std::strftime(szTime, sizeof szTime, "%d/%b/%Y:%H:%M:%S +0000", &tmUTC);
    std::string strLine = LogEscape(strPeer) + " - - [" + szTime + "] \"" +
                          LogEscape(strRequestLine) + "\" " + std::to_string(nStatus) + " " +
                          std::to_string(nBytes) + "\n";
    std::lock_guard guard(m_lock);
    std::fwrite(strLine.data(), 1, strLine.size(), m_pFile);
    std::fflush(m_pFile);
}

} // namespace zentab
