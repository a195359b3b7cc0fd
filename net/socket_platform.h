#pragma once
// The seam between the transport and the operating system's socket layer. Each platform file
// (socket_platform_posix.cpp, socket_platform_win32.cpp) implements the free functions below with
// the system's own calls; the transport reaches them only through theSocketCalls, so a test can
// replace one entry (a failing start-up, a short or failed send, a reset) and put it back.
//
// Handles are signed 32-bit: above 0 is an open socket, 0 is none, negative is a failure. Every
// function that fails leaves its error code for SockLastError(), which the transport reads first
// thing when it logs the failure. Nothing here logs.

#include <cstdint>

// One resolved host: its address family and its first address, in network byte order.
struct SOCK_ADDRESS {
    int nFamily = 0;
    int nLength = 0; // bytes of abAddress in use (4 for an IPv4 address)
    unsigned char abAddress[16] = {};
};

// Starts the socket layer (version 2.2 where there are versions). True on success.
bool SockStartup();
// Resolves a host name or dotted address to its first address. False when it does not resolve.
bool SockResolve(const char* pszHost, SOCK_ADDRESS* pAddress);
// The protocol name of a services-database entry ("telnet", "tcp" -> "tcp"), copied into
// pszProtocolName (zero-terminated, cut to nSize - 1 bytes). False when there is no such entry.
bool SockServiceProtocol(const char* pszService, const char* pszProtocol, char* pszProtocolName,
                         int nSize);
// The number of a protocol from the protocol database. False when the name is unknown.
bool SockProtocolNumber(const char* pszProtocolName, int* pnNumber);
// A new stream socket of the family with the protocol number; negative on failure.
std::int32_t SockSocket(int nFamily, int nProtocol);
// Binds to any local address of the family and a port the system chooses; negative on failure.
int SockBindAny(std::int32_t hSocket, int nFamily);
// Connects to the address and port (host byte order). Gives up after nTimeoutMS milliseconds
// with the platform's time-out error code; negative on failure. The socket stays blocking.
int SockConnect(std::int32_t hSocket, const SOCK_ADDRESS& address, std::uint16_t nPort,
                std::uint32_t nTimeoutMS);
// One send call; the count sent (perhaps fewer than nLength) or negative on failure.
int SockSend(std::int32_t hSocket, const void* pData, std::int32_t nLength);
// One receive call that waits at most nTimeoutMS for data: above 0 the bytes read, 0 when the
// peer has closed, negative on failure (a time-out fails with the platform's time-out code).
int SockRecv(std::int32_t hSocket, void* pBuffer, std::int32_t nMaxBytes, std::uint32_t nTimeoutMS);
// Waits until a receive would not block: 1 ready (data or close), 0 time-out, negative failure.
int SockWaitReadable(std::int32_t hSocket, std::uint32_t nTimeoutMS);
void SockClose(std::int32_t hSocket);
// The last error code of the socket layer on this thread.
int SockLastError();
// The platform's error code for a time-out (ETIMEDOUT, WSAETIMEDOUT).
int SockTimeoutError();
// The platform's error code for a call interrupted by a signal (EINTR, WSAEINTR).
int SockInterruptedError();
// The platform's error code for a connection given up on this side (ECONNABORTED,
// WSAECONNABORTED): what a TLS layer reports when the peer breaks the protocol.
int SockAbortedError();
// Leaves nError for the next SockLastError() on this thread: a layer above the sockets (TLS) that
// fails reports the socket error beneath it, or its own, through the same channel.
void SockSetLastError(int nError);

// The calls the transport makes. Starts out pointing at the functions above.
struct SOCKET_CALLS {
    bool (*pStartup)();
    bool (*pResolve)(const char*, SOCK_ADDRESS*);
    bool (*pServiceProtocol)(const char*, const char*, char*, int);
    bool (*pProtocolNumber)(const char*, int*);
    std::int32_t (*pSocket)(int, int);
    int (*pBindAny)(std::int32_t, int);
    int (*pConnect)(std::int32_t, const SOCK_ADDRESS&, std::uint16_t, std::uint32_t);
    int (*pSend)(std::int32_t, const void*, std::int32_t);
    int (*pRecv)(std::int32_t, void*, std::int32_t, std::uint32_t);
    int (*pWaitReadable)(std::int32_t, std::uint32_t);
    void (*pClose)(std::int32_t);
    int (*pLastError)();
};

extern SOCKET_CALLS theSocketCalls;
// The table as the platform gives it, to restore after a test has replaced entries.
extern const SOCKET_CALLS theDefaultSocketCalls;
