// The loopback servers' socket calls on Windows (Winsock 2.2).

#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/common/scripted_server.h"

namespace zentab::test::loopback {

namespace {

// The servers may run before the transport has started the socket layer (or in a test that
// never fetches). WSAStartup counts its calls, so starting it once more here is harmless.
bool EnsureStarted() {
    static const bool bStarted = [] {
        WSADATA wsaData;
        return WSAStartup(MAKEWORD(2, 2), &wsaData) == 0;
    }();
    return bStarted;
}

sockaddr_in LoopbackAddress(std::uint16_t nPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

SOCKET ToSocket(std::int64_t hSocket) {
    return static_cast<SOCKET>(hSocket);
}

std::int64_t FromSocket(SOCKET s) {
    return s == INVALID_SOCKET ? -1 : static_cast<std::int64_t>(s);
}

std::int64_t BoundSocket(std::uint16_t* pnPort) {
    if (!EnsureStarted())
        return -1;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return -1;
    sockaddr_in address = LoopbackAddress(0);
    int nSize = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &nSize) != 0) {
        closesocket(s);
        return -1;
    }
    *pnPort = ntohs(address.sin_port);
    return FromSocket(s);
}

// 1 ready, 0 time-out, -1 failure; bWrite waits for a connect to finish (writable or failed).
int Wait(std::int64_t hSocket, bool bWrite, int nTimeoutMS) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(ToSocket(hSocket), &ready);
    FD_SET(ToSocket(hSocket), &failed);
    timeval tv{nTimeoutMS / 1000, (nTimeoutMS % 1000) * 1000};
    const int nResult = select(0, bWrite ? nullptr : &ready, bWrite ? &ready : nullptr,
                               bWrite ? &failed : nullptr, nTimeoutMS < 0 ? nullptr : &tv);
    if (nResult == SOCKET_ERROR)
        return -1;
    if (nResult > 0 && bWrite && FD_ISSET(ToSocket(hSocket), &failed))
        return -1;
    return nResult > 0 ? 1 : 0;
}

} // namespace

std::int64_t Listen(int nBacklog, std::uint16_t* pnPort) {
    const std::int64_t hSocket = BoundSocket(pnPort);
    if (hSocket >= 0 && listen(ToSocket(hSocket), nBacklog) != 0) {
        closesocket(ToSocket(hSocket));
        return -1;
    }
    return hSocket;
}

std::int64_t BindOnly(std::uint16_t* pnPort) {
    return BoundSocket(pnPort);
}

std::int64_t Accept(std::int64_t hListen, int nTimeoutMS) {
    if (Wait(hListen, false, nTimeoutMS) <= 0)
        return -1;
    const SOCKET s = accept(ToSocket(hListen), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        // An accepted socket inherits the listener's mode; the servers use it blocking.
        u_long nBlocking = 0;
        ioctlsocket(s, FIONBIO, &nBlocking);
        const BOOL bOn = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOn), sizeof bOn);
    }
    return FromSocket(s);
}

std::int64_t NewSocket() {
    if (!EnsureStarted())
        return -1;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return -1;
    u_long nNonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nNonBlocking);
    return FromSocket(s);
}

bool ConnectWithin(std::int64_t hSocket, std::uint16_t nPort, int nTimeoutMS) {
    const sockaddr_in address = LoopbackAddress(nPort);
    if (connect(ToSocket(hSocket), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        0)
        return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return false;
    return Wait(hSocket, true, nTimeoutMS) > 0;
}

int Receive(std::int64_t hSocket, char* pBuffer, int nSize, int nTimeoutMS) {
    const int nReady = Wait(hSocket, false, nTimeoutMS);
    if (nReady == 0)
        return -2;
    if (nReady < 0)
        return -1;
    const int nRead = recv(ToSocket(hSocket), pBuffer, nSize, 0);
    return nRead == SOCKET_ERROR ? -1 : nRead;
}

bool SendAll(std::int64_t hSocket, const std::string& bytes) {
    std::size_t nDone = 0;
    while (nDone < bytes.size()) {
        const int nSent = send(ToSocket(hSocket), bytes.data() + nDone,
                               static_cast<int>(bytes.size() - nDone), 0);
        if (nSent == SOCKET_ERROR || nSent == 0)
            return false;
        nDone += static_cast<std::size_t>(nSent);
    }
    return true;
}

void Close(std::int64_t hSocket) {
    if (hSocket >= 0)
        closesocket(ToSocket(hSocket));
}

void Reset(std::int64_t hSocket) {
    const linger option{1, 0};
    setsockopt(ToSocket(hSocket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
               sizeof option);
    Close(hSocket);
}

} // namespace zentab::test::loopback
