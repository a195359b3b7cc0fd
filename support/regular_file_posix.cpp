#include "support/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string.h> // explicit_bzero

namespace {

const char* KindOf(mode_t nMode) {
    if (S_ISREG(nMode)) {
        return "";
    }
    if (S_ISFIFO(nMode)) {
        return "a FIFO";
    }
    if (S_ISCHR(nMode)) {
        return "a character device";
    }
    if (S_ISBLK(nMode)) {
        return "a block device";
    }
    if (S_ISDIR(nMode)) {
        return "a folder";
    }
    if (S_ISSOCK(nMode)) {
        return "a socket";
    }
    return "not a regular file";
}

std::string Refusal(const std::string& strPath, const char* pszKind) {
    return strPath + " is " + pszKind + ", not a regular file";
}

// Reads the file for both public readers. A secret's bytes are read into a string sized once, so
// no reallocation leaves a copy behind in freed memory, and the stack buffer is wiped.
bool ReadCapped(const std::string& strPath, std::size_t nMaxBytes, bool bSecret,
                std::string& strText, std::string& strError);

} // namespace

std::string NotRegularFileKind(const std::string& strPath) {
    struct stat st {};
    if (stat(strPath.c_str(), &st) != 0) {
        return "";
    }
    return KindOf(st.st_mode);
}

bool ReadRegularFile(const std::string& strPath, std::size_t nMaxBytes, std::string& strText,
                     std::string& strError) {
    return ReadCapped(strPath, nMaxBytes, false, strText, strError);
}

bool ReadSecretFile(const std::string& strPath, std::size_t nMaxBytes, std::string& strText,
                    std::string& strError) {
    return ReadCapped(strPath, nMaxBytes, true, strText, strError);
}

namespace {

bool ReadCapped(const std::string& strPath, std::size_t nMaxBytes, bool bSecret,
                std::string& strText, std::string& strError) {
    // A look before opening keeps a device from being opened at all (opening some has effects);
    // the look at the open descriptor closes the gap in which the path could change.
    if (std::string strKind = NotRegularFileKind(strPath); !strKind.empty()) {
        strError = Refusal(strPath, strKind.c_str());
        return false;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        strError = strPath + ": cannot read: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool bOk = fstat(fd, &st) == 0;
    if (!bOk) {
        strError = strPath + ": cannot read: " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        strError = Refusal(strPath, KindOf(st.st_mode));
        bOk = false;
    } else if (bSecret && (st.st_mode & S_IROTH) != 0) {
        strError = strPath + ": every user may read it (chmod o-r)";
        bOk = false;
    }
    std::string strRead;
    if (bSecret && bOk) {
        strRead.reserve(nMaxBytes + 1);
    }
    char buffer[8192];
    while (bOk && strRead.size() <= nMaxBytes) {
        std::size_t nWant = std::min(sizeof buffer, nMaxBytes + 1 - strRead.size());
        ssize_t n = read(fd, buffer, nWant);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            strError = strPath + ": cannot read: " + std::strerror(errno);
            bOk = false;
        } else if (n == 0) {
            break;
        } else {
            strRead.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    if (bSecret) {
        explicit_bzero(buffer, sizeof buffer);
    }
    if (bOk && strRead.size() > nMaxBytes) {
        strError = strPath + ": larger than " + std::to_string(nMaxBytes) + " bytes";
        bOk = false;
    }
    if (bOk) {
        strText = std::move(strRead);
    } else if (bSecret) {
        explicit_bzero(strRead.data(), strRead.size());
    }
    return bOk;
}

} // namespace
