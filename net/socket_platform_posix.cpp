// The socket layer on POSIX: BSD sockets. The transport's contract comes from the Windows socket
// layer, so a few things are adapted here: name resolution asks for IPv4 only (the transport
// builds a 16-byte IPv4 socket address), sends never raise SIGPIPE (a peer that resets would
// otherwise kill the program), and waits are bounded with poll() because blocking calls have no
// time-out of their own.

#include "net/socket_platform.h"

#include "net/services_file.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The error code of the last failed call; resolver failures have no errno, so they are kept here
// too, as the resolver's own (negative) code.
thread_local int nLastError = 0;

int Fail(int nError) {
    nLastError = nError;
    return -1;
}

// poll() on one socket for the events, restarted after signals with the time that is left.
// 1 ready, 0 time-out, -1 failure.
int PollFor(int fd, short nEvents, std::uint32_t nTimeoutMS) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMS);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // poll() takes an int, and a negative one waits for ever: a long wait goes in parts.
        const int nWait =
            left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), INT_MAX)) : 0;
        pollfd entry{fd, nEvents, 0};
        const int nResult = poll(&entry, 1, nWait);
        if (nResult > 0) {
            return 1;
        }
        if (nResult == 0) {
            if (Clock::now() >= deadline) {
                return 0;
            }
            continue;
        }
        if (errno != EINTR) {
            return Fail(errno);
        }
    }
}

bool SetBlocking(int fd, bool bBlocking) {
    const int nFlags = fcntl(fd, F_GETFL, 0);
    if (nFlags < 0) {
        return false;
    }
    const int nNew = bBlocking ? (nFlags & ~O_NONBLOCK) : (nFlags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, nNew) == 0;
}

} // namespace

bool SockStartup() {
    return true;
}

bool SockResolve(const char* pszHost, SOCK_ADDRESS* pAddress) {
    if (pszHost == nullptr || pAddress == nullptr) {
        nLastError = EAI_NONAME;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    const int nResult = getaddrinfo(pszHost, nullptr, &hints, &pList);
    if (nResult != 0 || pList == nullptr) {
        nLastError = nResult == EAI_SYSTEM ? errno : nResult;
        return false;
    }
    const auto* pIn = reinterpret_cast<const sockaddr_in*>(pList->ai_addr);
    *pAddress = SOCK_ADDRESS{};
    pAddress->nFamily = pList->ai_family;
    pAddress->nLength = static_cast<int>(sizeof pIn->sin_addr);
    std::memcpy(pAddress->abAddress, &pIn->sin_addr, sizeof pIn->sin_addr);
    freeaddrinfo(pList);
    return true;
}

// The services and protocols files are read here directly: through getservbyname() and
// getprotobyname() the C library first starts its name-service switch, which costs each start of
// a one-shot program about a millisecond, most of it looking for modules that are not installed.
bool SockServiceProtocol(const char* pszService, const char* pszProtocol, char* pszProtocolName,
                         int nSize) {
    if (!ServiceProtocolFromFile("/etc/services", pszService, pszProtocol, pszProtocolName,
                                 nSize)) {
        nLastError = ENOENT;
        return false;
    }
    return true;
}

bool SockProtocolNumber(const char* pszProtocolName, int* pnNumber) {
    if (!ProtocolNumberFromFile("/etc/protocols", pszProtocolName, pnNumber)) {
        nLastError = ENOENT;
        return false;
    }
    return true;
}

std::int32_t SockSocket(int nFamily, int nProtocol) {
    int fd = socket(nFamily, SOCK_STREAM | SOCK_CLOEXEC, nProtocol);
    if (fd < 0) {
        return Fail(errno);
    }
    // Handle 0 means "no socket" to the transport; descriptor 0 is free only when standard input
    // was closed. Move it out of the way rather than lose track of it.
    if (fd == 0) {
        const int nMoved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        const int nError = errno;
        close(fd);
        if (nMoved < 0) {
            return Fail(nError);
        }
        fd = nMoved;
    }
    return fd;
}

int SockBindAny(std::int32_t hSocket, int nFamily) {
    sockaddr_in address{};
    address.sin_family = static_cast<sa_family_t>(nFamily);
    if (bind(hSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        return Fail(errno);
    }
    return 0;
}

int SockConnect(std::int32_t hSocket, const SOCK_ADDRESS& address, std::uint16_t nPort,
                std::uint32_t nTimeoutMS) {
    sockaddr_in target{};
    target.sin_family = static_cast<sa_family_t>(address.nFamily);
    target.sin_port = htons(nPort);
    std::memcpy(
        &target.sin_addr, address.abAddress,
        std::min<std::size_t>(sizeof target.sin_addr, static_cast<std::size_t>(address.nLength)));
    if (!SetBlocking(hSocket, false)) {
        return Fail(errno);
    }
    int nResult = connect(hSocket, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (nResult < 0 && errno == EINPROGRESS) {
        const int nReady = PollFor(hSocket, POLLOUT, nTimeoutMS);
        if (nReady == 0) {
            nResult = Fail(ETIMEDOUT);
        } else if (nReady < 0) {
            nResult = -1;
        } else {
            int nError = 0;
            socklen_t nSize = sizeof nError;
            if (getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nError, &nSize) < 0) {
                nResult = Fail(errno);
            } else {
                nResult = nError != 0 ? Fail(nError) : 0;
            }
        }
    } else if (nResult < 0) {
        nResult = Fail(errno);
    }
    const int nSaved = nLastError;
    if (!SetBlocking(hSocket, true) && nResult == 0) {
        return Fail(errno);
    }
    nLastError = nSaved;
    return nResult;
}

int SockSend(std::int32_t hSocket, const void* pData, std::int32_t nLength) {
    if (nLength < 0) {
        return Fail(EINVAL);
    }
    const ssize_t nSent = send(hSocket, pData, static_cast<std::size_t>(nLength), MSG_NOSIGNAL);
    if (nSent < 0) {
        return Fail(errno);
    }
    return static_cast<int>(nSent);
}

int SockRecv(std::int32_t hSocket, void* pBuffer, std::int32_t nMaxBytes,
             std::uint32_t nTimeoutMS) {
    if (nMaxBytes < 0) {
        return Fail(EINVAL);
    }
    const int nReady = PollFor(hSocket, POLLIN, nTimeoutMS);
    if (nReady == 0) {
        return Fail(ETIMEDOUT);
    }
    if (nReady < 0) {
        return -1;
    }
    ssize_t nRead;
    do {
        nRead = recv(hSocket, pBuffer, static_cast<std::size_t>(nMaxBytes), 0);
    } while (nRead < 0 && errno == EINTR);
    if (nRead < 0) {
        return Fail(errno);
    }
    return static_cast<int>(nRead);
}

int SockWaitReadable(std::int32_t hSocket, std::uint32_t nTimeoutMS) {
    return PollFor(hSocket, POLLIN, nTimeoutMS);
}

void SockClose(std::int32_t hSocket) {
    // Not retried on EINTR: the descriptor is released either way on Linux.
    close(hSocket);
}

int SockLastError() {
    return nLastError;
}

int SockTimeoutError() {
    return ETIMEDOUT;
}

int SockInterruptedError() {
    return EINTR;
}

int SockAbortedError() {
    return ECONNABORTED;
}

void SockSetLastError(int nError) {
    nLastError = nError;
}
