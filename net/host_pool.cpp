// The pool of up to ten server hosts, the weighted random pick among them, and HttpFetch, the
// transport's entry point: connect a host, run one exchange, time it, retry within the budget.

#include "net/http.h"

#include "net/heap_text.h"
#include "net/selection_draw.h"
#include "net/socket_platform.h"
#include "support/debug.h"
#include "support/host_list.h"
#include "support/platform.h"
#include "support/setting_table.h"
#include "support/settings.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>

HOST_POOL theHostPool;
bool bWinsockStarted = false;

namespace {

const char* NameOrUnknown(const char* pszName) {
    return pszName != nullptr ? pszName : "??";
}

// Guards theHostPool's entries (names, averages, sample counts) and the random draw while
// HttpFetchOn runs on several threads; plain HttpFetch, on one thread, takes no lock.
std::mutex mutexPool;

std::unique_lock<std::mutex> LockPool(const FETCH_CONNS* pOwn) {
    return pOwn != nullptr ? std::unique_lock<std::mutex>(mutexPool)
                           : std::unique_lock<std::mutex>();
}

// The time-outs' range is what a wait can take (a value from 2^31 on would wait for ever).
static_assert(settingConnectTimeoutMS.dwMin == nMinTimeoutMS &&
              settingConnectTimeoutMS.dwMax == nMaxTimeoutMS);
static_assert(settingReceiveTimeoutMS.dwMin == nMinTimeoutMS &&
              settingReceiveTimeoutMS.dwMax == nMaxTimeoutMS);
static_assert(settingRatePort.dwMax <= 0xFFFF);

} // namespace

HOST_CONN::~HOST_CONN() {
    if (nSamples != 0) {
        theSettings.SetDWORD(szSectionTTS, NameOrUnknown(pszHost), szValueAvgeMS, nAvgeMS);
    }
    std::free(pszHost);
}

void HOST_CONN::Init(const char* pszName) {
    std::free(pszHost);
    pszHost = pszName != nullptr ? HeapCopy(pszName) : nullptr;
    nAvgeMS = theSettings.GetDWORD(szSectionTTS, NameOrUnknown(pszHost), szValueAvgeMS,
                                   settingAvgeMS.dwDefault);
    nSamples = nAvgeMS != 0 ? 1 : 0;
}

namespace {

// The mean of the run's samples, a saved average counting as the first. The product is taken in
// 64 bits: in 32 bits a few tens of thousands of penalty samples wrap it and the host's average
// collapses to a small, wrong value.
void TakeSample(HOST_CONN& conn, std::uint32_t nMS) {
    const std::uint64_t nTotal = std::uint64_t{conn.nAvgeMS} * conn.nSamples + nMS;
    const std::uint64_t nCount = std::uint64_t{conn.nSamples} + 1;
    conn.nAvgeMS = static_cast<std::uint32_t>(nTotal / nCount);
    ++conn.nSamples;
}

} // namespace

void HOST_CONN::AddSample(std::uint32_t nMS) {
    TakeSample(*this, nMS);
    theSettings.SetDWORD(szSectionTTS, NameOrUnknown(pszHost), szValueAvgeMS, nAvgeMS);
}

namespace {

// A sample of entry nChosen from one of HttpFetchOn's threads, folded in and saved under the
// pool's lock, so the saves reach the store in the order of the samples and the file ends with the
// latest average. On POSIX the store writes response times behind its callers, so the lock is
// not held for a file write.
void AddSharedSample(std::uint32_t nChosen, std::uint32_t nMS) {
    const std::lock_guard<std::mutex> lock(mutexPool);
    theHostPool.aHosts[nChosen].AddSample(nMS);
}

} // namespace

bool HOST_CONN::Connect(std::uint16_t nPort, std::uint32_t nConnectTimeoutMS) {
    if (!Reconnect(nPort, nConnectTimeoutMS)) {
        AddSample(nPenaltyMS);
    }
    return sock.hSocket > 0;
}

bool HOST_CONN::Reconnect(std::uint16_t nPort, std::uint32_t nConnectTimeoutMS,
                          const TLS_SETTINGS* pTls) {
    // The socket of this host's previous exchange is closed here and no earlier.
    sock.Close();
    // A name written as "host:port" connects to that host on its own port; any other name is
    // resolved as it stands, on the shared port.
    std::string strAddress;
    std::uint16_t nOwnPort = 0;
    const bool bOwnPort =
        pszHost != nullptr && SplitHostPort(pszHost, &strAddress, &nOwnPort) && nOwnPort != 0;
    if (!sock.Open(bOwnPort ? strAddress.c_str() : pszHost, bOwnPort ? nOwnPort : nPort,
                   nConnectTimeoutMS, pTls)) {
        LogSocketError("HOST_CONN::Connect()");
    }
    return sock.hSocket > 0;
}

FETCH_CONNS::~FETCH_CONNS() {
    for (HOST_CONN& conn : aConns) {
        conn.sock.Close();
    }
}

HOST_POOL::HOST_POOL() {
    SeedSelectionDraw(static_cast<std::uint32_t>(std::time(nullptr)));
}

// Sockets first, then the entries from the last to the first (the members' own order of
// destruction); each measured entry saves its average as it goes.
HOST_POOL::~HOST_POOL() {
    for (std::uint32_t i = 0; i < nHosts && i < nPoolCapacity; ++i) {
        aHosts[i].sock.Close();
    }
}

void HOST_POOL::AddHosts(const char* const* apszHosts, std::int32_t nCount) {
    for (std::int32_t i = 0; i < nCount; ++i) {
        AddHost(apszHosts[i]);
    }
}

// Names compare byte for byte: names that differ in case are two hosts.
void HOST_POOL::AddHost(const char* pszName) {
    const char* pszWanted = NameOrUnknown(pszName);
    for (std::uint32_t i = 0; i < nHosts; ++i) {
        if (std::strcmp(NameOrUnknown(aHosts[i].pszHost), pszWanted) == 0) {
            return;
        }
    }
    if (nHosts >= nPoolCapacity) {
        theDebug.Printf("Error: HOST_POOL::AddHost() pool full, %s not added", pszWanted);
        return;
    }
    aHosts[nHosts++].Init(pszName);
}

// Weights are inversely proportional to the averages; a host without one weighs S / nHosts, a
// large share. 64-bit intermediates: S / nAvgeMS alone can exceed 32 bits, and the products
// with the scale wrap long before that.
std::uint32_t HOST_POOL::BuildThresholds(std::uint32_t (&anThresholds)[nPoolCapacity]) const {
    std::uint32_t anEntries[nPoolCapacity];
    return BuildThresholds(0, anThresholds, anEntries);
}

// The table over the entries in use whose bit in nLeftOut is clear, as if they were the whole
// pool; anEntries[k] is the entry that threshold k stands for.
std::uint32_t HOST_POOL::BuildThresholds(std::uint32_t nLeftOut,
                                         std::uint32_t (&anThresholds)[nPoolCapacity],
                                         std::uint32_t (&anEntries)[nPoolCapacity]) const {
    const std::uint32_t nInUse = nHosts < nPoolCapacity ? nHosts : nPoolCapacity;
    std::uint32_t nCount = 0;
    for (std::uint32_t i = 0; i < nInUse; ++i) {
        if ((nLeftOut & (1u << i)) == 0) {
            anEntries[nCount++] = i;
        }
    }
    if (nCount == 0) {
        return 0;
    }
    std::uint64_t nSum = 0;
    for (std::uint32_t k = 0; k < nCount; ++k) {
        nSum += aHosts[anEntries[k]].nAvgeMS;
    }
    std::uint64_t anWeights[nPoolCapacity] = {};
    std::uint64_t nTotalWeight = 0;
    for (std::uint32_t k = 0; k < nCount; ++k) {
        const std::uint32_t nAvge = aHosts[anEntries[k]].nAvgeMS;
        anWeights[k] = nAvge != 0 ? nSum / nAvge : nSum / nCount;
        nTotalWeight += anWeights[k];
    }
    std::uint64_t nRunning = 0;
    for (std::uint32_t k = 0; k + 1 < nCount; ++k) {
        nRunning += nTotalWeight != 0
                        ? (anWeights[k] * nSelectionScale + nTotalWeight / 2) / nTotalWeight
                        : nSelectionScale / nCount;
        anThresholds[k] = static_cast<std::uint32_t>(nRunning);
    }
    anThresholds[nCount - 1] = nSelectionScale;
    return nCount;
}

HOST_CONN* HOST_POOL::GetNextBestConnection(std::uint16_t nPort, std::int32_t* pnMaxTries,
                                            std::uint32_t nConnectTimeoutMS) {
    std::uint32_t nChosen = 0;
    std::uint32_t nFailed = 0;
    return PickAndConnect(nullptr, nPort, pnMaxTries, nConnectTimeoutMS, &nChosen, &nFailed);
}

// A host that failed during this fetch (*pnFailed, one bit per entry) is left out of the draw
// while another host of the pool has not failed yet: a dead host that has never been measured
// weighs like a fast one, and with a table built once it would take nearly every try of the
// budget. The table is therefore built again for each try. Once every host has failed, all are
// drawn again, weighted by their averages of now. With one host the pick is always that host.
HOST_CONN* HOST_POOL::PickAndConnect(FETCH_CONNS* pOwn, std::uint16_t nPort,
                                     std::int32_t* pnMaxTries, std::uint32_t nConnectTimeoutMS,
                                     std::uint32_t* pnChosen, std::uint32_t* pnFailed,
                                     const TLS_SETTINGS* pTls) {
    while (*pnMaxTries > 0) {
        std::uint32_t nChosen = 0;
        {
            const auto lock = LockPool(pOwn);
            std::uint32_t anThresholds[nPoolCapacity];
            std::uint32_t anEntries[nPoolCapacity];
            std::uint32_t nCount = BuildThresholds(*pnFailed, anThresholds, anEntries);
            if (nCount == 0 && *pnFailed != 0) {
                *pnFailed = 0;
                nCount = BuildThresholds(0, anThresholds, anEntries);
            }
            if (nCount == 0) {
                break;
            }
            --*pnMaxTries;
            const auto nDraw = static_cast<std::uint32_t>(DrawSelection());
            nChosen = anEntries[0];
            for (std::uint32_t k = 0; k < nCount; ++k) {
                if (nDraw <= anThresholds[k]) {
                    nChosen = anEntries[k];
                    break;
                }
            }
            // A thread's connection to an entry takes the entry's name the first time.
            if (pOwn != nullptr && pOwn->aConns[nChosen].pszHost == nullptr) {
                pOwn->aConns[nChosen].pszHost = HeapCopy(NameOrUnknown(aHosts[nChosen].pszHost));
            }
        }
        HOST_CONN& conn = pOwn != nullptr ? pOwn->aConns[nChosen] : aHosts[nChosen];
        if (conn.Reconnect(nPort, nConnectTimeoutMS, pTls)) {
            *pnChosen = nChosen;
            return &conn;
        }
        *pnFailed |= 1u << nChosen;
        if (pOwn != nullptr) {
            AddSharedSample(nChosen, nPenaltyMS);
        } else {
            aHosts[nChosen].AddSample(nPenaltyMS);
        }
    }
    theDebug.Printf("Error: Couldn't GetNextBestConnection()");
    return nullptr;
}

namespace {

// HttpFetch on the pool's own connections (pOwn null, one thread) or HttpFetchOn on a thread's.
char* Fetch(FETCH_CONNS* pOwn, const char* pszUserAgent, const char* pszReferer,
            const char* const* apszHosts, std::int32_t nHostCount, const char* pszPath,
            std::int32_t nMaxTries, RESPONSE_FIELD* pField) {
    if (pField != nullptr) {
        pField->bFound = false;
        pField->strValue.clear();
    }
    {
        const auto lock = LockPool(pOwn);
        if (!bWinsockStarted) {
            if (!theSocketCalls.pStartup()) {
                LogSocketError("WSAStartup");
                return HeapCopy(szErrStartup);
            }
            bWinsockStarted = true;
        }
        theHostPool.AddHosts(apszHosts, nHostCount);
    }

    // One reading of the settings for the four, each within its range: 0 or a port above 65535
    // reads as the default port.
    const SETTING_INFO* const apSettings[] = {&settingRatePort, &settingConnectTimeoutMS,
                                              &settingReceiveTimeoutMS, &settingRateTLS};
    DWORD adwValues[std::size(apSettings)] = {};
    ReadSettings(apSettings, adwValues, std::size(apSettings));
    const auto nPort = static_cast<std::uint16_t>(adwValues[0]);
    const std::uint32_t nConnectTimeoutMS = adwValues[1];
    const std::uint32_t nReceiveTimeoutMS = adwValues[2];
    // With RateTLS every connection of the fetch is a verified TLS one; the CA file is read only
    // then.
    TLS_SETTINGS tls;
    tls.bEnabled = adwValues[3] != 0;
    if (tls.bEnabled) {
        tls.strCAFile = ReadSettingText(settingRateCAFile);
    }

    // The entries that failed during this fetch, refused or with an empty answer.
    std::uint32_t nFailed = 0;
    while (nMaxTries > 0) {
        std::uint32_t nChosen = 0;
        HOST_CONN* pConn = theHostPool.PickAndConnect(pOwn, nPort, &nMaxTries, nConnectTimeoutMS,
                                                      &nChosen, &nFailed, &tls);
        if (pConn == nullptr) {
            return nullptr;
        }
        // The connection's own time is not part of the measurement.
        const DWORD dwStart = GetTickCount();
        HEAP_TEXT answer(
            pConn->HttpGet(pszUserAgent, pszReferer, pszPath, nReceiveTimeoutMS, pField));
        const bool bAnswered = answer != nullptr && answer.get()[0] != '\0';
        const DWORD dwElapsed = GetTickCount() - dwStart;
        if (pOwn != nullptr) {
            AddSharedSample(nChosen, bAnswered ? dwElapsed : nPenaltyMS);
        } else {
            theHostPool.aHosts[nChosen].AddSample(bAnswered ? dwElapsed : nPenaltyMS);
        }
        if (bAnswered) {
            return answer.release();
        }
        nFailed |= 1u << nChosen;
    }
    if (pField != nullptr) {
        pField->bFound = false;
        pField->strValue.clear();
    }
    theDebug.Printf("Error: nMaxTries");
    return nullptr;
}

} // namespace

char* HttpFetch(const char* pszUserAgent, const char* pszReferer, const char* const* apszHosts,
                std::int32_t nHostCount, const char* pszPath, std::int32_t nMaxTries,
                RESPONSE_FIELD* pField) {
    return Fetch(nullptr, pszUserAgent, pszReferer, apszHosts, nHostCount, pszPath, nMaxTries,
                 pField);
}

char* HttpFetchOn(FETCH_CONNS& conns, const char* pszUserAgent, const char* pszReferer,
                  const char* const* apszHosts, std::int32_t nHostCount, const char* pszPath,
                  std::int32_t nMaxTries, RESPONSE_FIELD* pField) {
    return Fetch(&conns, pszUserAgent, pszReferer, apszHosts, nHostCount, pszPath, nMaxTries,
                 pField);
}
