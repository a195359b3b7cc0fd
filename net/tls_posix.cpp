// TLS_LINK with OpenSSL: certificates checked against the system's store, or against RateCAFile
// alone when it is set; the host name checked as written; sessions kept per link for resumption.
// The TLS records travel through a BIO of our own over theSocketCalls, so the exchange's time
// limits and the socket seam apply to TLS as they do to plain HTTP.

#include "net/tls.h"

#include "net/socket_platform.h"
#include "support/debug.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace {

using CLOCK = std::chrono::steady_clock;

std::function<std::time_t()> tlsClockHook;

std::time_t TlsNow() {
    return tlsClockHook ? tlsClockHook() : std::time(nullptr);
}

// The first reason on OpenSSL's queue (the cause rather than the layer that gave up); the queue
// is emptied so that the next failure reports only its own.
std::string OpenSslReason() {
    const unsigned long nError = ERR_peek_error();
    const char* pszReason = nError != 0 ? ERR_reason_error_string(nError) : nullptr;
    ERR_clear_error();
    return pszReason != nullptr ? pszReason : "the connection ended";
}

} // namespace

struct TLS_LINK::STATE {
    SSL* pSsl = nullptr;
    std::int32_t hSocket = 0;
    CLOCK::time_point deadline{};
    int nSocketError = 0; // the socket error beneath the last failed call, 0 for none
    bool bResumed = false;
    bool bEof = false; // the peer has closed its side

    // TLS records written and not yet sent: they leave together with the next ones, or before
    // the next read, so that a flight of several records (the client's Finished and the request
    // after it) goes out in one send rather than one send per record.
    std::string strOut;

    // The session to resume, and what it was verified for: it is offered again only to the same
    // host with the same trust.
    SSL_SESSION* pSession = nullptr;
    std::string strHost;
    std::string strCAFile;

    void DropSession() {
        if (pSession != nullptr) {
            SSL_SESSION_free(pSession);
            pSession = nullptr;
        }
    }
    std::uint32_t MSLeft() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - CLOCK::now());
        return left.count() > 0 ? static_cast<std::uint32_t>(left.count()) : 0;
    }
    void SetTimeout(std::uint32_t nTimeoutMS) {
        deadline = CLOCK::now() + std::chrono::milliseconds(nTimeoutMS);
        nSocketError = 0;
    }
};

namespace {

// Sends what the BIO holds, all of it. False on a socket failure or when the time is up with
// bytes left, the error kept for the caller.
bool SendHeld(TLS_LINK::STATE& s) {
    std::size_t nDone = 0;
    while (nDone < s.strOut.size()) {
        const int nSent = theSocketCalls.pSend(s.hSocket, s.strOut.data() + nDone,
                                               static_cast<std::int32_t>(s.strOut.size() - nDone));
        if (nSent > 0) {
            nDone += static_cast<std::size_t>(nSent);
            continue;
        }
        const int nError = nSent < 0 ? theSocketCalls.pLastError() : SockAbortedError();
        if (nError != SockInterruptedError() || s.MSLeft() == 0) {
            s.nSocketError = nError == SockInterruptedError() ? SockTimeoutError() : nError;
            s.strOut.clear();
            return false;
        }
    }
    s.strOut.clear();
    return true;
}

// The BIO: writes are held in strOut until a read, a flush at the end of an SSL_write, or the
// end of the link's call sends them; every read waits at most what is left of the call's time.
// A time-out or a socket failure is kept for the caller, who reports it as the socket's error.
int BioWrite(BIO* pBio, const char* pData, int nLength) {
    auto* p = static_cast<TLS_LINK::STATE*>(BIO_get_data(pBio));
    BIO_clear_retry_flags(pBio);
    if (nLength < 0) {
        return -1;
    }
    p->strOut.append(pData, static_cast<std::size_t>(nLength));
    return nLength;
}

int BioRead(BIO* pBio, char* pBuffer, int nMaxBytes) {
    auto* p = static_cast<TLS_LINK::STATE*>(BIO_get_data(pBio));
    BIO_clear_retry_flags(pBio);
    // The peer answers only what it has received.
    if (!p->strOut.empty() && !SendHeld(*p)) {
        return -1;
    }
    for (;;) {
        const std::uint32_t nLeftMS = p->MSLeft();
        if (nLeftMS == 0) {
            p->nSocketError = SockTimeoutError();
            return -1;
        }
        const int nRead = theSocketCalls.pRecv(p->hSocket, pBuffer, nMaxBytes, nLeftMS);
        if (nRead >= 0) {
            p->bEof = nRead == 0;
            return nRead;
        }
        const int nError = theSocketCalls.pLastError();
        if (nError != SockInterruptedError()) {
            p->nSocketError = nError;
            return -1;
        }
    }
}

// OpenSSL flushes at the end of each handshake flight: the flight stays held until the next read
// sends it, or, for the client's last one, until the request's records join it. The end of the
// peer's side is told as such, so that a connection closed without close_notify ends the answer
// as a plain connection's close does (SSL_OP_IGNORE_UNEXPECTED_EOF) rather than as a failure.
long BioCtrl(BIO* pBio, int nCommand, long, void*) {
    switch (nCommand) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return static_cast<TLS_LINK::STATE*>(BIO_get_data(pBio))->bEof ? 1 : 0;
    case BIO_CTRL_WPENDING:
        return static_cast<long>(static_cast<TLS_LINK::STATE*>(BIO_get_data(pBio))->strOut.size());
    default:
        return 0;
    }
}

int BioCreate(BIO* pBio) {
    BIO_set_init(pBio, 1);
    return 1;
}

BIO_METHOD* SocketCallsBio() {
    static BIO_METHOD* const pMethod = [] {
        BIO_METHOD* pNew = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zentab");
        BIO_meth_set_write(pNew, BioWrite);
        BIO_meth_set_read(pNew, BioRead);
        BIO_meth_set_ctrl(pNew, BioCtrl);
        BIO_meth_set_create(pNew, BioCreate);
        return pNew;
    }();
    return pMethod;
}

// A new session from the server (TLS 1.3 sends them after the handshake, read with the answer)
// replaces the link's previous one.
int OnNewSession(SSL* pSsl, SSL_SESSION* pSession) {
    auto* p = static_cast<TLS_LINK::STATE*>(SSL_get_app_data(pSsl));
    if (p == nullptr) {
        return 0;
    }
    p->DropSession();
    p->pSession = pSession;
    return 1; // the link keeps the reference
}

// One context per trust (the system's store, or a CA file), made at its first use and kept: the
// store is read once per process, not once per connection. A file that does not load is tried
// again at the next connection.
// Freed with the map at exit: SSL_CTX_free only drops a reference, so a connection of the host
// pool that outlives the map keeps its context until it ends.
struct CONTEXT_FREE {
    void operator()(SSL_CTX* pContext) const { SSL_CTX_free(pContext); }
};
std::mutex mutexContexts;
std::map<std::string, std::unique_ptr<SSL_CTX, CONTEXT_FREE>> contexts;

SSL_CTX* ContextFor(const std::string& strCAFile) {
    const std::lock_guard<std::mutex> lock(mutexContexts);
    // Without its clean-up at exit: the host pool, a global, ends its connections and sessions
    // after the exit handlers have run, and OpenSSL must still be there for them.
    static const bool bInitialised =
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) == 1;
    if (!bInitialised) {
        theDebug.Printf("Err: TLS: OpenSSL does not start");
        return nullptr;
    }
    if (auto it = contexts.find(strCAFile); it != contexts.end()) {
        return it->second.get();
    }
    SSL_CTX* pContext = SSL_CTX_new(TLS_client_method());
    if (pContext == nullptr) {
        theDebug.Printf("Err: TLS: %s", OpenSslReason().c_str());
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(pContext, TLS1_2_VERSION);
    // A connection without close_notify ends its body as a plain connection's close does.
    SSL_CTX_set_options(pContext, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_session_cache_mode(pContext,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(pContext, OnNewSession);
    ERR_clear_error();
    const bool bLoaded =
        strCAFile.empty()
            ? SSL_CTX_set_default_verify_paths(pContext) == 1
            : SSL_CTX_load_verify_locations(pContext, strCAFile.c_str(), nullptr) == 1;
    if (!bLoaded) {
        theDebug.Printf("Err: TLS: cannot load the certificates of %s: %s",
                        strCAFile.empty() ? "the system's store" : strCAFile.c_str(),
                        OpenSslReason().c_str());
        SSL_CTX_free(pContext);
        return nullptr;
    }
    contexts.emplace(strCAFile, std::unique_ptr<SSL_CTX, CONTEXT_FREE>(pContext));
    return pContext;
}

// A kept session is offered only while the certificate it was verified with is still valid: a
// resumed session checks no certificate, so it would otherwise outlive an expired one.
bool StillValid(SSL_SESSION* pSession) {
    if (pSession == nullptr || SSL_SESSION_is_resumable(pSession) != 1) {
        return false;
    }
    X509* pPeer = SSL_SESSION_get0_peer(pSession);
    if (pPeer == nullptr) {
        return false;
    }
    std::time_t now = TlsNow();
    return X509_cmp_time(X509_get0_notBefore(pPeer), &now) < 0 &&
           X509_cmp_time(X509_get0_notAfter(pPeer), &now) > 0;
}

bool IsAddress(const char* pszHost) {
    unsigned char abAddress[16];
    return inet_pton(AF_INET, pszHost, abAddress) == 1 ||
           inet_pton(AF_INET6, pszHost, abAddress) == 1;
}

} // namespace

TLS_LINK::TLS_LINK() : m_p(std::make_unique<STATE>()) {}

TLS_LINK::~TLS_LINK() {
    End();
    m_p->DropSession();
}

bool TLS_LINK::Active() const {
    return m_p->pSsl != nullptr;
}

bool TLS_LINK::Resumed() const {
    return m_p->bResumed;
}

bool TLS_LINK::Start(std::int32_t hSocket, const char* pszHost, const TLS_SETTINGS& settings,
                     std::uint32_t nTimeoutMS) {
    End();
    STATE& s = *m_p;
    s.bResumed = false;
    const char* pszName = pszHost != nullptr ? pszHost : "";
    SSL_CTX* pContext = ContextFor(settings.strCAFile);
    if (pContext == nullptr) {
        SockSetLastError(SockAbortedError());
        return false;
    }
    if (s.strHost != pszName || s.strCAFile != settings.strCAFile || !StillValid(s.pSession)) {
        s.DropSession();
    }
    s.strHost = pszName;
    s.strCAFile = settings.strCAFile;
    s.hSocket = hSocket;
    s.bEof = false;
    s.strOut.clear();
    s.SetTimeout(nTimeoutMS);
    // Each flight leaves in one send, but a send may still find the previous one unacknowledged
    // (delayed acknowledgements): with Nagle's rule it would wait for that acknowledgement.
    const int nOn = 1;
    setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);

    SSL* pSsl = SSL_new(pContext);
    BIO* pBio = pSsl != nullptr ? BIO_new(SocketCallsBio()) : nullptr;
    if (pBio == nullptr) {
        theDebug.Printf("Err: TLS: %s", OpenSslReason().c_str());
        SSL_free(pSsl);
        SockSetLastError(SockAbortedError());
        return false;
    }
    BIO_set_data(pBio, &s);
    SSL_set_bio(pSsl, pBio, pBio);
    SSL_set_app_data(pSsl, &s);
    // Each receive takes what has arrived, several records at once, instead of a record's
    // header and then its body: two system calls for every record otherwise.
    SSL_set_read_ahead(pSsl, 1);
    s.pSsl = pSsl;

    // The name as the settings write it: a dotted address is checked against the certificate's
    // addresses, any other name against its DNS names (and sent as the server name).
    X509_VERIFY_PARAM* pParam = SSL_get0_param(pSsl);
    X509_VERIFY_PARAM_set_hostflags(pParam, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool bNamed = IsAddress(pszName) ? X509_VERIFY_PARAM_set1_ip_asc(pParam, pszName) == 1
                                           : SSL_set1_host(pSsl, pszName) == 1 &&
                                                 SSL_ctrl(pSsl, SSL_CTRL_SET_TLSEXT_HOSTNAME,
                                                          TLSEXT_NAMETYPE_host_name,
                                                          const_cast<char*>(pszName)) == 1;
    if (tlsClockHook) {
        X509_VERIFY_PARAM_set_time(pParam, TlsNow());
    }
    SSL_set_verify(pSsl, SSL_VERIFY_PEER, nullptr);
    if (s.pSession != nullptr) {
        SSL_set_session(pSsl, s.pSession);
    }

    ERR_clear_error();
    if (!bNamed || SSL_connect(pSsl) != 1) {
        const long nVerify = SSL_get_verify_result(pSsl);
        std::string strReason;
        int nError = s.nSocketError;
        if (!bNamed) {
            strReason = "the host name cannot be checked";
        } else if (nVerify != X509_V_OK) {
            strReason =
                std::string("certificate not accepted: ") + X509_verify_cert_error_string(nVerify);
        } else if (nError != 0) {
            strReason = "socket error " + std::to_string(nError);
        } else {
            strReason = OpenSslReason();
        }
        ERR_clear_error();
        // The alert that says why, unless the socket has failed already.
        if (!s.strOut.empty() && nError == 0) {
            SendHeld(s);
        }
        theDebug.Printf("Err: TLS handshake with %s failed: %s", pszName, strReason.c_str());
        s.DropSession();
        End();
        SockSetLastError(nError != 0 ? nError : SockAbortedError());
        return false;
    }
    // The sessions to keep come through OnNewSession, with the handshake (TLS 1.2) or after it.
    s.bResumed = SSL_session_reused(pSsl) == 1;
    return true;
}

int TLS_LINK::Send(const void* pData, std::int32_t nLength, std::uint32_t nTimeoutMS) {
    STATE& s = *m_p;
    if (s.pSsl == nullptr || nLength < 0) {
        SockSetLastError(SockAbortedError());
        return -1;
    }
    if (nLength == 0) {
        return 0;
    }
    s.SetTimeout(nTimeoutMS);
    ERR_clear_error();
    const int nSent = SSL_write(s.pSsl, pData, nLength);
    if (nSent > 0 && SendHeld(s)) {
        return nSent;
    }
    const int nError = s.nSocketError;
    if (nError == 0) {
        theDebug.Printf("Err: TLS send to %s failed: %s", s.strHost.c_str(),
                        OpenSslReason().c_str());
    }
    ERR_clear_error();
    SockSetLastError(nError != 0 ? nError : SockAbortedError());
    return -1;
}

int TLS_LINK::Recv(void* pBuffer, std::int32_t nMaxBytes, std::uint32_t nTimeoutMS) {
    STATE& s = *m_p;
    if (s.pSsl == nullptr || nMaxBytes < 0) {
        SockSetLastError(SockAbortedError());
        return -1;
    }
    s.SetTimeout(nTimeoutMS);
    ERR_clear_error();
    const int nRead = SSL_read(s.pSsl, pBuffer, nMaxBytes);
    if (nRead > 0) {
        return nRead;
    }
    const int nSslError = SSL_get_error(s.pSsl, nRead);
    if (nSslError == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return 0;
    }
    const int nError = s.nSocketError;
    if (nError == 0) {
        theDebug.Printf("Err: TLS receive from %s failed: %s", s.strHost.c_str(),
                        OpenSslReason().c_str());
    }
    ERR_clear_error();
    SockSetLastError(nError != 0 ? nError : SockAbortedError());
    return -1;
}

bool TLS_LINK::Pending() const {
    // Read ahead, whole records may wait undecrypted too: SSL_has_pending counts them.
    return m_p->pSsl != nullptr && SSL_has_pending(m_p->pSsl) == 1;
}

// No close_notify is sent: the socket is closed next, and a write to a peer that has gone could
// only fail. Marking the connection as shut down keeps its session resumable.
void TLS_LINK::End() {
    if (m_p->pSsl == nullptr) {
        return;
    }
    SSL_set_quiet_shutdown(m_p->pSsl, 1);
    SSL_shutdown(m_p->pSsl);
    SSL_free(m_p->pSsl);
    m_p->pSsl = nullptr;
    m_p->strOut.clear();
    ERR_clear_error();
}

void SetTlsClockHook(std::function<std::time_t()> clock) {
    tlsClockHook = std::move(clock);
}
