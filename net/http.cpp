// One HTTP/1.1 GET exchange over a TCP connection: the socket holder, the request, the skipping
// of the response header and the collection of the body until the server closes.

#include "net/http.h"

#include "net/body_coding.h"
#include "net/heap_text.h"
#include "net/socket_platform.h"
#include "support/ascii.h"
#include "support/debug.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

char* HeapCopy(const char* psz) {
    const std::size_t nSize = std::strlen(psz) + 1;
    char* pszCopy = static_cast<char*>(std::malloc(nSize));
    if (pszCopy != nullptr) {
        std::memcpy(pszCopy, psz, nSize);
    }
    return pszCopy;
}

namespace {

// The stream protocol number, looked up once per process by the first open that gets past name
// resolution; while no lookup has succeeded every open tries again. The lookup functions answer in
// a shared buffer, so threads that open at once look it up one at a time.
std::atomic<bool> bStreamProtocolKnown = false;
std::atomic<int> nStreamProtocol = 0;
std::mutex mutexStreamProtocol;

// Composes the request in a fixed buffer, piece by piece. A piece that does not fit (with the
// terminating zero) marks the whole request as too long; nothing is cut.
class REQUEST_WRITER {
public:
    REQUEST_WRITER(char* pBuffer, int nSize) : m_pBuffer(pBuffer), m_nSize(nSize) {
        m_pBuffer[0] = '\0';
    }

    void Append(const char* psz) { AppendPath(psz, false); }

    // With bBlanksToPlus, every blank becomes "+" and every other byte goes out unchanged.
    void AppendPath(const char* psz, bool bBlanksToPlus) {
        for (; psz != nullptr && *psz != '\0' && m_bFits; ++psz) {
            if (m_nLength + 1 >= m_nSize) {
                m_bFits = false;
                break;
            }
            m_pBuffer[m_nLength++] = (bBlanksToPlus && *psz == ' ') ? '+' : *psz;
        }
        m_pBuffer[m_nLength] = '\0';
    }

    void AppendLine(const char* pszName, const char* pszValue) {
        Append(pszName);
        Append(pszValue);
        Append("\r\n");
    }

    bool Fits() const { return m_bFits; }
    int Length() const { return m_nLength; }

private:
    char* m_pBuffer;
    int m_nSize;
    int m_nLength = 0;
    bool m_bFits = true;
};

} // namespace

std::uint32_t ClampTimeoutMS(std::uint32_t nTimeoutMS) {
    return std::clamp(nTimeoutMS, nMinTimeoutMS, nMaxTimeoutMS);
}

std::uint32_t EXCHANGE_DEADLINE::MSLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<std::uint32_t>(left.count()) : 0;
}

void ForgetStreamProtocol() {
    bStreamProtocolKnown = false;
    nStreamProtocol = 0;
}

// Each row: the next state after LF, after CR, after any other byte.
int NextHeaderState(int nState, char ch) {
    static constexpr int anNext[6][3] = {
        {2, 3, 1},                  // 0: nothing received yet
        {2, 3, 1},                  // 1: inside a line
        {nHeaderEnd, 3, 1},         // 2: after an LF that did not follow a CR
        {4, nHeaderEnd, 1},         // 3: after a CR
        {nHeaderEnd, 5, 1},         // 4: after CR LF
        {nHeaderEnd, nHeaderEnd, 1} // 5: after CR LF CR
    };
    if (nState < 0 || nState >= nHeaderEnd) {
        return nState;
    }
    const int nColumn = ch == '\n' ? 0 : (ch == '\r' ? 1 : 2);
    return anNext[nState][nColumn];
}

namespace {

// "HTTP/", a version digit, a point and a digit, a space and a three-digit status code: what every
// response of HTTP/1.x begins with. Only the form counts; the code is not judged here.
bool StartsWithStatusLine(std::string_view header) {
    const auto digit = [&header](std::size_t i) {
        return i < header.size() && header[i] >= '0' && header[i] <= '9';
    };
    return header.substr(0, 5) == "HTTP/" && digit(5) && header.size() > 6 && header[6] == '.' &&
           digit(7) && header.size() > 8 && header[8] == ' ' && digit(9) && digit(10) && digit(11);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    const std::size_t nStart = text.find_first_not_of(" \t");
    if (nStart == std::string_view::npos) {
        return std::string_view();
    }
    return text.substr(nStart, text.find_last_not_of(" \t") + 1 - nStart);
}

} // namespace

// Lines end in LF or CR LF (a lone CR ends a header only where the state machine says so). A
// line whose name has blanks before the colon is no field (HTTP forbids them, and a proxy would
// read it differently), and a continuation line is passed over: neither is how a rate service
// writes its fields.
bool ReadHeaderField(std::string_view header, const char* pszName, std::string* pValue) {
    bool bFound = false;
    std::string strValue;
    bool bStatusLine = true;
    while (!header.empty()) {
        const std::size_t nEnd = header.find('\n');
        std::string_view line = header.substr(0, nEnd);
        header.remove_prefix(nEnd == std::string_view::npos ? header.size() : nEnd + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (bStatusLine) {
            bStatusLine = false;
            continue;
        }
        const std::size_t nColon = line.find(':');
        if (nColon == std::string_view::npos || !EqualsNoCase(line.substr(0, nColon), pszName)) {
            continue;
        }
        strValue += bFound ? ", " : "";
        strValue += TrimBlanks(line.substr(nColon + 1));
        bFound = true;
    }
    if (bFound) {
        *pValue = std::move(strValue);
    }
    return bFound;
}

// The error code is read first: formatting and writing the line may change it.
void LogSocketError(const char* pszStep) {
    LogSocketErrorCode(pszStep, theSocketCalls.pLastError());
}

void LogSocketErrorCode(const char* pszStep, int nError) {
    char szLine[5000];
    std::snprintf(szLine, sizeof szLine, "Err: %s - %s/%d", "", pszStep, nError);
    theDebug.Printf("%s", szLine);
}

bool TCP_SOCKET::Open(const char* pszHost, std::uint16_t nPort, std::uint32_t nConnectTimeoutMS,
                      const TLS_SETTINGS* pTls) {
    SOCK_ADDRESS address;
    if (!theSocketCalls.pResolve(pszHost, &address)) {
        LogSocketError("gethostbyname()");
        return false;
    }
    if (!bStreamProtocolKnown) {
        const std::lock_guard<std::mutex> lock(mutexStreamProtocol);
        char szProtocol[64];
        if (!theSocketCalls.pServiceProtocol("telnet", "tcp", szProtocol, sizeof szProtocol)) {
            LogSocketError("getservbyname(\"telnet\", \"tcp\")");
            return false;
        }
        int nNumber = 0;
        if (!theSocketCalls.pProtocolNumber(szProtocol, &nNumber)) {
            LogSocketError("getprotobyname()");
            return false;
        }
        nStreamProtocol = nNumber;
        bStreamProtocolKnown = true;
    }
    hSocket = theSocketCalls.pSocket(address.nFamily, nStreamProtocol);
    if (hSocket < 0) {
        LogSocketError("socket()");
        hSocket = 0;
        return false;
    }
    if (theSocketCalls.pBindAny(hSocket, address.nFamily) < 0) {
        LogSocketError("bind()");
        Close();
        return false;
    }
    if (theSocketCalls.pConnect(hSocket, address, nPort, ClampTimeoutMS(nConnectTimeoutMS)) < 0) {
        LogSocketError("connect()");
        Close();
        return false;
    }
    if (pTls != nullptr && pTls->bEnabled) {
        if (pTlsLink == nullptr) {
            pTlsLink = std::make_unique<TLS_LINK>();
        }
        if (!pTlsLink->Start(hSocket, pszHost, *pTls, ClampTimeoutMS(nConnectTimeoutMS))) {
            // The handshake's own line names the reason; the error code goes with the caller's.
            const int nError = theSocketCalls.pLastError();
            Close();
            SockSetLastError(nError);
            return false;
        }
    }
    return hSocket > 0;
}

// A send call may take only part of the request, and a signal may interrupt it; both are tried
// again with the rest until everything is out or the time is up. A short count taken for the
// whole would leave the server waiting for the rest of the request until one side gives up.
std::int32_t TCP_SOCKET::Send(const void* pData, std::int32_t nLength, std::uint32_t nTimeoutMS) {
    const auto* pBytes = static_cast<const char*>(pData);
    const EXCHANGE_DEADLINE deadline(nTimeoutMS);
    std::int32_t nSent = 0;
    while (nSent < nLength) {
        const int nResult = IsTls()
                                ? pTlsLink->Send(pBytes + nSent, nLength - nSent, deadline.MSLeft())
                                : theSocketCalls.pSend(hSocket, pBytes + nSent, nLength - nSent);
        if (nResult > 0) {
            nSent += nResult;
            continue;
        }
        const bool bInterrupted =
            nResult < 0 && theSocketCalls.pLastError() == SockInterruptedError();
        if ((nResult < 0 && !bInterrupted) || deadline.MSLeft() == 0) {
            return -1;
        }
    }
    return nSent;
}

// A caller logs a failure before it closes: the close may change the error code the line reports.
void TCP_SOCKET::Close() {
    if (pTlsLink != nullptr) {
        pTlsLink->End();
    }
    if (hSocket > 0) {
        theSocketCalls.pClose(hSocket);
    }
    hSocket = 0;
}

std::int32_t TCP_SOCKET::Receive(void* pBuffer, std::int32_t nMaxBytes, std::uint32_t nTimeoutMS) {
    const int nRead = IsTls() ? pTlsLink->Recv(pBuffer, nMaxBytes, nTimeoutMS)
                              : theSocketCalls.pRecv(hSocket, pBuffer, nMaxBytes, nTimeoutMS);
    if (nRead < 0) {
        LogSocketError("recv()");
        return -1;
    }
    return nRead;
}

int TCP_SOCKET::WaitReadable(std::uint32_t nTimeoutMS) {
    if (IsTls() && pTlsLink->Pending()) {
        return 1;
    }
    return theSocketCalls.pWaitReadable(hSocket, nTimeoutMS);
}

// Once the exchange's time is up the receive fails as a timed-out one would, without another
// call: a peer whose bytes keep arriving would otherwise be read on for as long as it sends.
int HOST_CONN::ReceiveWithin(void* pBuffer, std::int32_t nMaxBytes,
                             const EXCHANGE_DEADLINE& deadline, int* pnError) {
    const std::uint32_t nLeftMS = deadline.MSLeft();
    if (nLeftMS == 0) {
        *pnError = SockTimeoutError();
        LogSocketErrorCode("recv()", *pnError);
        return -1;
    }
    const int nRead = sock.Receive(pBuffer, nMaxBytes, nLeftMS);
    if (nRead < 0) {
        *pnError = theSocketCalls.pLastError();
    }
    return nRead;
}

char* HOST_CONN::HttpGet(const char* pszUserAgent, const char* pszReferer, const char* pszPath,
                         std::uint32_t nReceiveTimeoutMS, RESPONSE_FIELD* pField) {
    if (pField != nullptr) {
        pField->bFound = false;
        pField->strValue.clear();
    }
    HEAP_TEXT answer(static_cast<char*>(std::malloc(nAnswerBufferSize)));
    if (answer == nullptr) {
        return nullptr;
    }
    answer.get()[0] = '\0';

    // One time limit for the whole exchange: a peer that trickles its header or its body a byte
    // at a time would otherwise keep every single read within its wait, and the query for ever.
    const EXCHANGE_DEADLINE deadline(ClampTimeoutMS(nReceiveTimeoutMS));

    char achBuffer[nRequestBufferSize];
    REQUEST_WRITER request(achBuffer, nRequestBufferSize);
    request.Append("GET ");
    request.AppendPath(pszPath, true);
    request.Append(" HTTP/1.1\r\n");
    request.AppendLine("Host: ", pszHost != nullptr ? pszHost : "??");
    if (pszReferer != nullptr && *pszReferer != '\0') {
        request.AppendLine("Referer: ", pszReferer);
    }
    if (pszUserAgent != nullptr && *pszUserAgent != '\0') {
        request.AppendLine("User-Agent: ", pszUserAgent);
    }
    request.Append("Accept: */*\r\n");
    // Only the codings the body decoder reads are offered.
    request.Append("Accept-Encoding: gzip, deflate\r\n");
    request.Append("Accept-Language: en\r\n");
    request.Append("Accept-Charset: iso-8859-1,*,utf-8\r\n");
    request.Append("\r\n");

    // A request cut to the buffer would reach the server as a different request (or as half of
    // one); one that does not fit is not sent at all and fails like a failed send.
    if (!request.Fits() || sock.Send(achBuffer, request.Length(), deadline.MSLeft()) < 0) {
        LogSocketError("write hdrs");
        return HeapCopy(szErrSend);
    }

    // Header phase: the chunks go through the request buffer; the state carries across chunks.
    // The header itself is kept (up to its limit) for the fields that say how the body is coded.
    std::string strHeader;
    std::string strFirstBody;
    int nState = 0;
    for (;;) {
        int nError = 0;
        const int nRead = ReceiveWithin(achBuffer, nRequestBufferSize - 1, deadline, &nError);
        if (nRead < 0) {
            LogSocketErrorCode("read hdrs", nError);
            return HeapCopy(szErrReadHeader);
        }
        if (nRead == 0) {
            return answer.release(); // closed before the end of the header: an empty answer
        }
        int i = 0;
        while (i < nRead && nState != nHeaderEnd) {
            nState = NextHeaderState(nState, achBuffer[i++]);
        }
        strHeader.append(achBuffer, static_cast<std::size_t>(i));
        if (strHeader.size() > nMaxHeaderBytes) {
            theDebug.Printf("Err: response header longer than %d bytes", nMaxHeaderBytes);
            return HeapCopy(szErrReadHeader);
        }
        if (nState == nHeaderEnd) {
            strFirstBody.assign(achBuffer + i, static_cast<std::size_t>(nRead - i));
            break;
        }
    }

    // A response that does not begin with a status line comes from no web server (or from one
    // cut off at the start); its body is nothing to read a rate from.
    if (!StartsWithStatusLine(strHeader)) {
        theDebug.Printf("Err: response without a status line");
        return HeapCopy(szErrReadHeader);
    }
    if (pField != nullptr && pField->pszName != nullptr) {
        pField->bFound = ReadHeaderField(strHeader, pField->pszName, &pField->strValue);
    }

    const BODY_FORM form = ReadBodyForm(strHeader);
    if (form.bRefused) {
        theDebug.Printf("Err: response coded in a form this client cannot read");
        return HeapCopy(szErrBodyCoding);
    }
    if (!form.bChunked && form.coding == CONTENT_CODING::Identity) {
        return ReadPlainBody(std::move(answer), strFirstBody, deadline);
    }
    return ReadCodedBody(std::move(answer), strFirstBody, form, deadline);
}

// A body as it is sent: everything until the server closes, at most nAnswerBufferSize - 1 bytes.
// Body bytes that came with the end of the header count up to a zero byte among them.
char* HOST_CONN::ReadPlainBody(HEAP_TEXT answer, const std::string& strFirst,
                               const EXCHANGE_DEADLINE& deadline) {
    char* const pszAnswer = answer.get();
    // Copied up to the zero and ended with one zero, not padded: strncpy would fill the whole
    // buffer, touching every page of it for an answer of a few dozen bytes. Each read below ends
    // the text with a zero of its own.
    int nLength = static_cast<int>(
        std::min<std::size_t>(std::strlen(strFirst.c_str()), nAnswerBufferSize - 1));
    std::memcpy(pszAnswer, strFirst.data(), static_cast<std::size_t>(nLength));
    pszAnswer[nLength] = '\0';
    bool bBodyBegun = !strFirst.empty();
    while (nLength < nAnswerBufferSize - 1) {
        // A server that keeps the connection open after the body would hold the answer forever;
        // a second of silence once the body has begun counts as the close.
        if (bBodyBegun && sock.WaitReadable(nBodyIdleMS) == 0) {
            break;
        }
        int nError = 0;
        const int nRead =
            ReceiveWithin(pszAnswer + nLength, nAnswerBufferSize - nLength - 1, deadline, &nError);
        if (nRead == 0) {
            break;
        }
        if (nRead < 0) {
            if (nLength > 0) {
                break;
            }
            LogSocketErrorCode("read", nError);
            return HeapCopy(szErrReadBody);
        }
        nLength += nRead;
        pszAnswer[nLength] = '\0';
        bBodyBegun = true;
    }
    return answer.release();
}

// A chunked or compressed body: its bytes are collected (a chunked body until its last chunk),
// then decoded into the answer. A body that does not decode is refused rather than shown.
char* HOST_CONN::ReadCodedBody(HEAP_TEXT answer, const std::string& strFirst, const BODY_FORM& form,
                               const EXCHANGE_DEADLINE& deadline) {
    constexpr std::size_t cbMaxAnswer = nAnswerBufferSize - 1;
    CHUNK_DECODER chunks(nMaxCodedBodyBytes);
    std::string strRaw;
    const auto take = [&](const char* pData, std::size_t cb) {
        if (form.bChunked) {
            chunks.Feed(std::string_view(pData, cb));
        } else {
            strRaw.append(pData, std::min(cb, nMaxCodedBodyBytes - strRaw.size()));
        }
    };
    take(strFirst.data(), strFirst.size());
    bool bBodyBegun = !strFirst.empty();
    char achBuffer[nRequestBufferSize];
    while ((form.bChunked ? chunks.State() == CHUNKS_STATE::NeedMore
                          : strRaw.size() < nMaxCodedBodyBytes)) {
        if (bBodyBegun && sock.WaitReadable(nBodyIdleMS) == 0) {
            break;
        }
        int nError = 0;
        const int nRead = ReceiveWithin(achBuffer, sizeof achBuffer, deadline, &nError);
        if (nRead == 0) {
            break;
        }
        if (nRead < 0) {
            if (bBodyBegun) {
                break; // decoded below: a body cut short does not decode
            }
            LogSocketErrorCode("read", nError);
            return HeapCopy(szErrReadBody);
        }
        take(achBuffer, static_cast<std::size_t>(nRead));
        bBodyBegun = true;
    }

    bool bDecoded = true;
    if (form.bChunked) {
        bDecoded = chunks.State() == CHUNKS_STATE::Done ||
                   (chunks.State() == CHUNKS_STATE::NeedMore && chunks.LastChunkSeen());
    }
    const std::string& strCoded = form.bChunked ? chunks.Data() : strRaw;
    std::string strPlain;
    if (bDecoded && !(strCoded.empty() && form.coding == CONTENT_CODING::Identity)) {
        bDecoded = InflateBody(strCoded, form.coding, cbMaxAnswer, &strPlain);
    }
    if (!bDecoded) {
        theDebug.Printf("Err: response body does not decode");
        return HeapCopy(szErrBodyCoding);
    }
    // The answer is a text: it ends at a zero byte, as a plain body's first bytes do.
    const std::size_t cb = std::min(std::strlen(strPlain.c_str()), cbMaxAnswer);
    std::memcpy(answer.get(), strPlain.data(), cb);
    answer.get()[cb] = '\0';
    return answer.release();
}
