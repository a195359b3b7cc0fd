#pragma once
// The HTTP transport: one GET exchange over TCP (TCP_SOCKET, HOST_CONN::HttpGet) and a pool of up
// to ten server hosts chosen at random, weighted by their measured response times (HOST_POOL,
// HttpFetch). Every text it returns is a heap text that the caller releases with free().

#include "net/heap_text.h"
#include "net/tls.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Error markers returned in place of an answer: "ERR", a result code as an unsigned decimal
// number, and for the exchange's markers a letter naming the failed step.
inline constexpr char szErrSend[] = "ERR2147746309B";
inline constexpr char szErrReadHeader[] = "ERR2147746309C";
inline constexpr char szErrReadBody[] = "ERR2147746309D";
inline constexpr char szErrStartup[] = "ERR2147746315";
// A body in a coding this client does not read, or one that does not decode: the query's
// "unknown error" (0x80040201), not an answer.
inline constexpr char szErrBodyCoding[] = "ERR2147746305E";

inline constexpr int nRequestBufferSize = 0x4000;
inline constexpr int nAnswerBufferSize = 50000;
inline constexpr int nPoolCapacity = 10;
inline constexpr std::uint32_t nPenaltyMS = 120000;
inline constexpr std::uint32_t nSelectionScale = 0x7FFF;

// Waits on the wire, in milliseconds. HttpFetch reads the first two from the settings
// (ConnectTimeoutMS, ReceiveTimeoutMS) and passes them down; the defaults serve direct callers.
inline constexpr std::uint32_t nDefaultConnectTimeoutMS = 3000;
inline constexpr std::uint32_t nDefaultReceiveTimeoutMS = 10000;
inline constexpr std::uint32_t nBodyIdleMS = 1000; // silence that ends a body already begun
// The range of a time-out setting. Waits are made with calls that take a signed 32-bit count of
// milliseconds (2^31 and more would wrap into "wait for ever"); ten minutes is more than any rate
// service needs and keeps a mistyped value from freezing the calculator.
inline constexpr std::uint32_t nMinTimeoutMS = 1;
inline constexpr std::uint32_t nMaxTimeoutMS = 600000;
std::uint32_t ClampTimeoutMS(std::uint32_t nTimeoutMS);

// The response header may be this long; a peer that sends more is not a rate service.
inline constexpr int nMaxHeaderBytes = 16384;
// The bytes of a chunked or compressed body collected before decoding.
inline constexpr std::size_t nMaxCodedBodyBytes = 4 * nAnswerBufferSize;

// One field of the response header that a caller wants back beside the body: the caller names
// it, the exchange says whether the answer carried it and with what value. A field repeated in
// the header gives its values joined by ", ", as HTTP reads a repeated field.
struct RESPONSE_FIELD {
    const char* pszName = nullptr;
    bool bFound = false;
    std::string strValue;
};

// Finds the field named pszName (case-insensitively) among the header lines after the status
// line; its value without the blanks and tabs around it. False when the header has no such line.
bool ReadHeaderField(std::string_view header, const char* pszName, std::string* pValue);

// The end of one exchange: every wait of the exchange takes what is left of its time.
class EXCHANGE_DEADLINE {
public:
    explicit EXCHANGE_DEADLINE(std::uint32_t nTimeoutMS)
        : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMS)) {}
    // Milliseconds left, 0 once the time is up.
    std::uint32_t MSLeft() const;

private:
    std::chrono::steady_clock::time_point m_end;
};

struct BODY_FORM;

// The end-of-header state machine: states 0 to 5, and nHeaderEnd once the header has ended
// (the body begins with the next byte).
inline constexpr int nHeaderEnd = 6;
int NextHeaderState(int nState, char ch);

class TCP_SOCKET {
public:
    // With pTls enabled, the connection is a TLS one once Open returns true: its handshake ran
    // within another nConnectTimeoutMS and the certificate verified for pszHost. A handshake that
    // fails is a failed open (its reason logged), never a plain connection.
    bool Open(const char* pszHost, std::uint16_t nPort,
              std::uint32_t nConnectTimeoutMS = nDefaultConnectTimeoutMS,
              const TLS_SETTINGS* pTls = nullptr);
    // Sends all nLength bytes, retrying short and interrupted sends within nTimeoutMS; the count
    // sent, or negative on failure.
    std::int32_t Send(const void* pData, std::int32_t nLength,
                      std::uint32_t nTimeoutMS = nDefaultReceiveTimeoutMS);
    std::int32_t Receive(void* pBuffer, std::int32_t nMaxBytes,
                         std::uint32_t nTimeoutMS = nDefaultReceiveTimeoutMS);
    // As SockWaitReadable; bytes that TLS has already decrypted count as readable.
    int WaitReadable(std::uint32_t nTimeoutMS);
    // Closes the socket, if one is open, and leaves none. Every close of the transport goes here.
    void Close();
    bool IsTls() const { return pTlsLink != nullptr && pTlsLink->Active(); }

    std::int32_t hSocket = 0; // 0: no socket; only a value above 0 is an open socket
    // Made by the first TLS open and kept across closes: it holds the host's session to resume.
    std::unique_ptr<TLS_LINK> pTlsLink;
};

void LogSocketError(const char* pszStep);
// The same line for an error code already read.
void LogSocketErrorCode(const char* pszStep, int nError);
// Forgets the stream protocol number, as at process start, so that the next open looks it up.
void ForgetStreamProtocol();

class HOST_CONN {
public:
    HOST_CONN() = default;
    ~HOST_CONN();
    HOST_CONN(const HOST_CONN&) = delete;
    HOST_CONN& operator=(const HOST_CONN&) = delete;

    void Init(const char* pszName);
    void AddSample(std::uint32_t nMS);
    bool Connect(std::uint16_t nPort, std::uint32_t nConnectTimeoutMS = nDefaultConnectTimeoutMS);
    // Connect without the penalty sample: closes the previous socket, opens a new one and logs a
    // failure. The caller records the sample where the host's statistics are kept.
    bool Reconnect(std::uint16_t nPort, std::uint32_t nConnectTimeoutMS,
                   const TLS_SETTINGS* pTls = nullptr);
    // With pField, the field it names is looked up in the response header (not found unless the
    // header was read whole and began with a status line).
    char* HttpGet(const char* pszUserAgent, const char* pszReferer, const char* pszPath,
                  std::uint32_t nReceiveTimeoutMS = nDefaultReceiveTimeoutMS,
                  RESPONSE_FIELD* pField = nullptr);

    char* pszHost = nullptr;
    TCP_SOCKET sock;

private:
    int ReceiveWithin(void* pBuffer, std::int32_t nMaxBytes, const EXCHANGE_DEADLINE& deadline,
                      int* pnError);
    char* ReadPlainBody(HEAP_TEXT answer, const std::string& strFirst,
                        const EXCHANGE_DEADLINE& deadline);
    char* ReadCodedBody(HEAP_TEXT answer, const std::string& strFirst, const BODY_FORM& form,
                        const EXCHANGE_DEADLINE& deadline);

public:
    std::uint32_t nAvgeMS = 0;
    std::uint32_t nSamples = 0;
};

struct FETCH_CONNS;

class HOST_POOL {
public:
    HOST_POOL();
    ~HOST_POOL();
    HOST_POOL(const HOST_POOL&) = delete;
    HOST_POOL& operator=(const HOST_POOL&) = delete;

    void AddHosts(const char* const* apszHosts, std::int32_t nCount);
    void AddHost(const char* pszName);
    HOST_CONN* GetNextBestConnection(std::uint16_t nPort, std::int32_t* pnMaxTries,
                                     std::uint32_t nConnectTimeoutMS = nDefaultConnectTimeoutMS);
    // The selection thresholds of the entries in use (scale 0 to nSelectionScale), built as a
    // pick builds them; returns nHosts.
    std::uint32_t BuildThresholds(std::uint32_t (&anThresholds)[nPoolCapacity]) const;
    // The same over the entries whose bit in nLeftOut is clear; anEntries maps each threshold to
    // its entry. Returns how many thresholds there are.
    std::uint32_t BuildThresholds(std::uint32_t nLeftOut,
                                  std::uint32_t (&anThresholds)[nPoolCapacity],
                                  std::uint32_t (&anEntries)[nPoolCapacity]) const;
    // The pick of GetNextBestConnection, connecting on the thread's own connections when pOwn is
    // given (the pool's lock held around every use of the statistics); *pnChosen is the entry.
    // *pnFailed holds a bit per entry that failed during the caller's fetch; the pick adds the
    // entries it fails to connect.
    HOST_CONN* PickAndConnect(FETCH_CONNS* pOwn, std::uint16_t nPort, std::int32_t* pnMaxTries,
                              std::uint32_t nConnectTimeoutMS, std::uint32_t* pnChosen,
                              std::uint32_t* pnFailed, const TLS_SETTINGS* pTls = nullptr);

    HOST_CONN aHosts[nPoolCapacity];
    std::uint32_t nHosts = 0;
};

// One thread's own connections to the pool's hosts, entry for entry, for HttpFetchOn. They hold
// a name and a socket each; their statistics stay unused (the pool's entries keep those), so they
// save nothing. Their sockets are closed when they go away.
struct FETCH_CONNS {
    FETCH_CONNS() = default;
    ~FETCH_CONNS();
    FETCH_CONNS(const FETCH_CONNS&) = delete;
    FETCH_CONNS& operator=(const FETCH_CONNS&) = delete;

    HOST_CONN aConns[nPoolCapacity];
};

extern HOST_POOL theHostPool;
extern bool bWinsockStarted;

// With pField, the field it names comes back from the exchange whose answer is returned; not
// found when no answer is returned.
char* HttpFetch(const char* pszUserAgent, const char* pszReferer, const char* const* apszHosts,
                std::int32_t nHostCount, const char* pszPath, std::int32_t nMaxTries,
                RESPONSE_FIELD* pField = nullptr);

// HttpFetch for fetches on several threads at once, each thread with FETCH_CONNS of its own:
// the pick and every sample go through theHostPool under one lock, so all threads share one
// average per host; connecting and the exchange run outside the lock on the thread's own sockets.
// Plain HttpFetch must not run while these do.
char* HttpFetchOn(FETCH_CONNS& conns, const char* pszUserAgent, const char* pszReferer,
                  const char* const* apszHosts, std::int32_t nHostCount, const char* pszPath,
                  std::int32_t nMaxTries, RESPONSE_FIELD* pField = nullptr);
