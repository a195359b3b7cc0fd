// The table through which the transport reaches the socket layer (see socket_platform.h). Both
// tables are constant-initialised, so they are usable before any constructor has run.

#include "net/socket_platform.h"

extern constexpr SOCKET_CALLS theDefaultSocketCalls = {
    SockStartup, SockResolve,      SockServiceProtocol, SockProtocolNumber,
    SockSocket,  SockBindAny,      SockConnect,         SockSend,
    SockRecv,    SockWaitReadable, SockClose,           SockLastError,
};

constinit SOCKET_CALLS theSocketCalls = theDefaultSocketCalls;
