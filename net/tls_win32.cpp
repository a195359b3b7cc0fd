// TLS_LINK on Windows. The system's TLS is not wired in yet: a connection set to TLS fails as a
// failed connection, with a log line, and never falls back to plain HTTP.

#include "net/tls.h"

#include "net/socket_platform.h"
#include "support/debug.h"

struct TLS_LINK::STATE {};

TLS_LINK::TLS_LINK() : m_p(std::make_unique<STATE>()) {}

TLS_LINK::~TLS_LINK() = default;

bool TLS_LINK::Start(std::int32_t, const char* pszHost, const TLS_SETTINGS&, std::uint32_t) {
    theDebug.Printf("Err: TLS handshake with %s failed: TLS is not available in this build",
                    pszHost != nullptr ? pszHost : "");
    SockSetLastError(SockAbortedError());
    return false;
}

int TLS_LINK::Send(const void*, std::int32_t, std::uint32_t) {
    SockSetLastError(SockAbortedError());
    return -1;
}

int TLS_LINK::Recv(void*, std::int32_t, std::uint32_t) {
    SockSetLastError(SockAbortedError());
    return -1;
}

bool TLS_LINK::Pending() const {
    return false;
}

void TLS_LINK::End() {}

bool TLS_LINK::Active() const {
    return false;
}

bool TLS_LINK::Resumed() const {
    return false;
}

void SetTlsClockHook(std::function<std::time_t()>) {}
