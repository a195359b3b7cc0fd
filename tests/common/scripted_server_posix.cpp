// The loopback servers' socket calls on POSIX.

#include "tests/common/scripted_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zentab::test::loopback {

namespace {

sockaddr_in LoopbackAddress(std::uint16_t nPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::int64_t BoundSocket(std::uint16_t* pnPort) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address = LoopbackAddress(0);
    socklen_t nSize = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &nSize) < 0) {
        close(fd);
        return -1;
    }
    *pnPort = ntohs(address.sin_port);
    return fd;
}

int Wait(std::int64_t hSocket, short nEvents, int nTimeoutMS) {
    pollfd entry{static_cast<int>(hSocket), nEvents, 0};
    int nResult;
    do {
        nResult = poll(&entry, 1, nTimeoutMS);
    } while (nResult < 0 && errno == EINTR);
    return nResult;
}

} // namespace

std::int64_t Listen(int nBacklog, std::uint16_t* pnPort) {
    const std::int64_t fd = BoundSocket(pnPort);
    if (fd >= 0 && listen(static_cast<int>(fd), nBacklog) < 0) {
        close(static_cast<int>(fd));
        return -1;
    }
    return fd;
}

std::int64_t BindOnly(std::uint16_t* pnPort) {
    return BoundSocket(pnPort);
}

std::int64_t Accept(std::int64_t hListen, int nTimeoutMS) {
    if (Wait(hListen, POLLIN, nTimeoutMS) <= 0) {
        return -1;
    }
    const int fd = accept4(static_cast<int>(hListen), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        const int nOn = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
    }
    return fd;
}

std::int64_t NewSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

bool ConnectWithin(std::int64_t hSocket, std::uint16_t nPort, int nTimeoutMS) {
    const sockaddr_in address = LoopbackAddress(nPort);
    if (connect(static_cast<int>(hSocket), reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0) {
        return true;
    }
    if (errno != EINPROGRESS || Wait(hSocket, POLLOUT, nTimeoutMS) <= 0) {
        return false;
    }
    int nError = 0;
    socklen_t nSize = sizeof nError;
    return getsockopt(static_cast<int>(hSocket), SOL_SOCKET, SO_ERROR, &nError, &nSize) == 0 &&
           nError == 0;
}

int Receive(std::int64_t hSocket, char* pBuffer, int nSize, int nTimeoutMS) {
    const int nReady = Wait(hSocket, POLLIN, nTimeoutMS);
    if (nReady == 0) {
        return -2;
    }
    if (nReady < 0) {
        return -1;
    }
    return static_cast<int>(
        recv(static_cast<int>(hSocket), pBuffer, static_cast<std::size_t>(nSize), 0));
}

bool SendAll(std::int64_t hSocket, const std::string& bytes) {
    std::size_t nDone = 0;
    while (nDone < bytes.size()) {
        const ssize_t nSent = send(static_cast<int>(hSocket), bytes.data() + nDone,
                                   bytes.size() - nDone, MSG_NOSIGNAL);
        if (nSent < 0 && errno == EINTR) {
            continue;
        }
        if (nSent <= 0) {
            return false;
        }
        nDone += static_cast<std::size_t>(nSent);
    }
    return true;
}

void Close(std::int64_t hSocket) {
    if (hSocket >= 0) {
        close(static_cast<int>(hSocket));
    }
}

void Reset(std::int64_t hSocket) {
    const linger option{1, 0};
    setsockopt(static_cast<int>(hSocket), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    Close(hSocket);
}

} // namespace zentab::test::loopback
