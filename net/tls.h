#pragma once
// TLS under the transport's exchange (RateTLS): the same request and answer inside a TLS
// connection whose certificate is verified against the host name as the settings write it. Each
// platform file implements TLS_LINK with the system's own TLS: tls_posix.cpp with OpenSSL (the
// system's store, or RateCAFile), tls_win32.cpp with the system's TLS and the user's store.
//
// A link belongs to one TCP_SOCKET for its whole life: it keeps the session of the host's last
// connection across closes, so that the next connection resumes it and skips the full handshake.
// The bytes go through theSocketCalls (send, receive with a time limit), as plain HTTP's do.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

// What a fetch reads from the settings: RateTLS and, with it, RateCAFile ("" for the system's
// store).
struct TLS_SETTINGS {
    bool bEnabled = false;
    std::string strCAFile;
};

class TLS_LINK {
public:
    TLS_LINK();
    ~TLS_LINK();
    TLS_LINK(const TLS_LINK&) = delete;
    TLS_LINK& operator=(const TLS_LINK&) = delete;

    // The handshake on hSocket, just connected to pszHost (a name or a dotted address, without
    // its port), within nTimeoutMS. False when it fails or the certificate does not verify; the
    // reason is logged.
    bool Start(std::int32_t hSocket, const char* pszHost, const TLS_SETTINGS& settings,
               std::uint32_t nTimeoutMS);
    // As SockSend and SockRecv: the bytes sent (all of them) or read, 0 when the peer has closed,
    // negative on failure with the error code left for SockLastError(). Each waits on the socket
    // at most nTimeoutMS in all.
    int Send(const void* pData, std::int32_t nLength, std::uint32_t nTimeoutMS);
    int Recv(void* pBuffer, std::int32_t nMaxBytes, std::uint32_t nTimeoutMS);
    // True when bytes already decrypted wait to be read (the socket may then have nothing).
    bool Pending() const;
    // Ends the connection (not the socket, which the caller closes); the session stays for the
    // next Start to the same host.
    void End();
    bool Active() const;
    // True when the last Start resumed the previous session.
    bool Resumed() const;

    struct STATE;

private:
    std::unique_ptr<STATE> m_p;
};

// The time against which certificates are checked, and sessions kept: the system's clock unless a
// test sets another (an empty function puts the system's back).
void SetTlsClockHook(std::function<std::time_t()> clock);
