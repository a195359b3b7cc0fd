// The socket layer on Windows: Windows Sockets 2.2. Every call is the system's own; what needs
// adapting is the waiting. Blocking Winsock calls have no time-out of their own, so a connect runs
// on a non-blocking socket bounded by select() and then goes back to blocking mode, and a receive
// is bounded by the SO_RCVTIMEO socket option (the wait Windows offers for a blocking recv).

#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/socket_platform.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// The error code of the last failed call. WSAGetLastError is read right after the failing call
// and kept here, because later calls (closesocket, ioctlsocket) may overwrite it; a failed
// WSAStartup reports its code only as its result.
thread_local int nLastError = 0;

int Fail(int nError) {
    nLastError = nError;
    return -1;
}

int FailWSA() {
    return Fail(WSAGetLastError());
}

SOCKET ToSocket(std::int32_t hSocket) {
    return static_cast<SOCKET>(static_cast<std::uint32_t>(hSocket));
}

timeval ToTimeval(std::uint32_t nTimeoutMS) {
    timeval tv{};
    tv.tv_sec = static_cast<long>(nTimeoutMS / 1000);
    tv.tv_usec = static_cast<long>((nTimeoutMS % 1000) * 1000);
    return tv;
}

bool SetBlocking(SOCKET s, bool bBlocking) {
    u_long nNonBlocking = bBlocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nNonBlocking) == 0;
}

} // namespace

bool SockStartup() {
    WSADATA wsaData;
    const int nResult = WSAStartup(MAKEWORD(2, 2), &wsaData);
    if (nResult != 0) {
        nLastError = nResult;
        return false;
    }
    return true;
}

bool SockResolve(const char* pszHost, SOCK_ADDRESS* pAddress) {
    if (pszHost == nullptr || pAddress == nullptr) {
        nLastError = WSAHOST_NOT_FOUND;
        return false;
    }
    const hostent* pEntry = gethostbyname(pszHost);
    if (pEntry == nullptr || pEntry->h_addr_list == nullptr || pEntry->h_addr_list[0] == nullptr) {
        nLastError = pEntry == nullptr ? WSAGetLastError() : WSANO_DATA;
        return false;
    }
    *pAddress = SOCK_ADDRESS{};
    pAddress->nFamily = pEntry->h_addrtype;
    pAddress->nLength = std::clamp<int>(pEntry->h_length, 0, sizeof pAddress->abAddress);
    std::memcpy(pAddress->abAddress, pEntry->h_addr_list[0],
                static_cast<std::size_t>(pAddress->nLength));
    return true;
}

bool SockServiceProtocol(const char* pszService, const char* pszProtocol, char* pszProtocolName,
                         int nSize) {
    const servent* pEntry = getservbyname(pszService, pszProtocol);
    if (pEntry == nullptr || pEntry->s_proto == nullptr || nSize <= 0) {
        nLastError = pEntry == nullptr ? WSAGetLastError() : WSANO_DATA;
        return false;
    }
    std::strncpy(pszProtocolName, pEntry->s_proto, static_cast<std::size_t>(nSize) - 1);
    pszProtocolName[nSize - 1] = '\0';
    return true;
}

bool SockProtocolNumber(const char* pszProtocolName, int* pnNumber) {
    const protoent* pEntry = getprotobyname(pszProtocolName);
    if (pEntry == nullptr) {
        nLastError = WSAGetLastError();
        return false;
    }
    *pnNumber = pEntry->p_proto;
    return true;
}

std::int32_t SockSocket(int nFamily, int nProtocol) {
    const SOCKET s = socket(nFamily, SOCK_STREAM, nProtocol);
    if (s == INVALID_SOCKET)
        return FailWSA();
    // The transport keeps handles as signed 32-bit numbers. Socket handles are kernel handles,
    // whose values fit; one that did not could not be told apart from a failure.
    if (s == 0 || s > static_cast<SOCKET>(INT_MAX)) {
        closesocket(s);
        return Fail(WSAEMFILE);
    }
    return static_cast<std::int32_t>(s);
}

int SockBindAny(std::int32_t hSocket, int nFamily) {
    sockaddr_in address{};
    address.sin_family = static_cast<ADDRESS_FAMILY>(nFamily);
    if (bind(ToSocket(hSocket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return FailWSA();
    return 0;
}

int SockConnect(std::int32_t hSocket, const SOCK_ADDRESS& address, std::uint16_t nPort,
                std::uint32_t nTimeoutMS) {
    const SOCKET s = ToSocket(hSocket);
    sockaddr_in target{};
    target.sin_family = static_cast<ADDRESS_FAMILY>(address.nFamily);
    target.sin_port = htons(nPort);
    std::memcpy(&target.sin_addr, address.abAddress,
                std::min<std::size_t>(sizeof target.sin_addr,
                                      static_cast<std::size_t>(std::max(address.nLength, 0))));
    if (!SetBlocking(s, false))
        return FailWSA();

    int nResult = connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (nResult != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        // A non-blocking connect reports success as writable and failure in the exception set.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv = ToTimeval(nTimeoutMS);
        const int nReady = select(0, nullptr, &writable, &failed, &tv);
        if (nReady == 0) {
            nResult = Fail(WSAETIMEDOUT);
        } else if (nReady == SOCKET_ERROR) {
            nResult = FailWSA();
        } else if (FD_ISSET(s, &failed)) {
            int nError = 0;
            int nSize = sizeof nError;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nError), &nSize) != 0)
                nResult = FailWSA();
            else
                nResult = Fail(nError != 0 ? nError : WSAECONNREFUSED);
        } else {
            nResult = 0;
        }
    } else if (nResult != 0) {
        nResult = FailWSA();
    }

    const int nSaved = nLastError;
    if (!SetBlocking(s, true) && nResult == 0)
        return FailWSA();
    nLastError = nSaved;
    return nResult;
}

int SockSend(std::int32_t hSocket, const void* pData, std::int32_t nLength) {
    if (nLength < 0)
        return Fail(WSAEINVAL);
    const int nSent = send(ToSocket(hSocket), static_cast<const char*>(pData), nLength, 0);
    if (nSent == SOCKET_ERROR)
        return FailWSA();
    return nSent;
}

int SockRecv(std::int32_t hSocket, void* pBuffer, std::int32_t nMaxBytes,
             std::uint32_t nTimeoutMS) {
    if (nMaxBytes < 0)
        return Fail(WSAEINVAL);
    const SOCKET s = ToSocket(hSocket);
    if (nTimeoutMS == 0) {
        // SO_RCVTIMEO 0 would mean "wait for ever"; a zero wait is a poll instead.
        const int nReady = SockWaitReadable(hSocket, 0);
        if (nReady == 0)
            return Fail(WSAETIMEDOUT);
        if (nReady < 0)
            return -1;
    } else {
        DWORD dwTimeout = nTimeoutMS;
        if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dwTimeout),
                       sizeof dwTimeout) != 0)
            return FailWSA();
    }
    const int nRead = recv(s, static_cast<char*>(pBuffer), nMaxBytes, 0);
    if (nRead == SOCKET_ERROR)
        return FailWSA();
    return nRead;
}

int SockWaitReadable(std::int32_t hSocket, std::uint32_t nTimeoutMS) {
    const SOCKET s = ToSocket(hSocket);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv = ToTimeval(nTimeoutMS);
    const int nReady = select(0, &readable, nullptr, nullptr, &tv);
    if (nReady == SOCKET_ERROR)
        return FailWSA();
    return nReady > 0 ? 1 : 0;
}

void SockClose(std::int32_t hSocket) {
    closesocket(ToSocket(hSocket));
}

int SockLastError() {
    return nLastError;
}

int SockTimeoutError() {
    return WSAETIMEDOUT;
}

int SockInterruptedError() {
    return WSAEINTR;
}

int SockAbortedError() {
    return WSAECONNABORTED;
}

void SockSetLastError(int nError) {
    nLastError = nError;
}
