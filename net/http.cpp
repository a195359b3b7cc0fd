// One HTTP/1.1 GET exchange over a TCP connection: the socket holder, the request, the skipping
// of the response header and the collection of the body until the server closes.

#include "net/http.h"

#include "net/heap_text.h"
#include "net/socket_platform.h"
#include "support/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
// resolution; while no lookup has succeeded every open tries again.
bool bStreamProtocolKnown = false;
int nStreamProtocol = 0;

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

// The error code is read first: formatting and writing the line may change it.
void LogSocketError(const char* pszStep) {
    const int nError = theSocketCalls.pLastError();
    char szLine[5000];
    std::snprintf(szLine, sizeof szLine, "Err: %s - %s/%d", "", pszStep, nError);
    theDebug.Printf("%s", szLine);
}

bool TCP_SOCKET::Open(const char* pszHost, std::uint16_t nPort, std::uint32_t nConnectTimeoutMS) {
    SOCK_ADDRESS address;
    if (!theSocketCalls.pResolve(pszHost, &address)) {
        LogSocketError("gethostbyname()");
        return false;
    }
    if (!bStreamProtocolKnown) {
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
        theSocketCalls.pClose(hSocket);
        hSocket = 0;
        return false;
    }
    if (theSocketCalls.pConnect(hSocket, address, nPort, nConnectTimeoutMS) < 0) {
        LogSocketError("connect()");
        theSocketCalls.pClose(hSocket);
        hSocket = 0;
        return false;
    }
    return hSocket > 0;
}

std::int32_t TCP_SOCKET::Send(const void* pData, std::int32_t nLength) {
    return theSocketCalls.pSend(hSocket, pData, nLength);
}

std::int32_t TCP_SOCKET::Receive(void* pBuffer, std::int32_t nMaxBytes, std::uint32_t nTimeoutMS) {
    const int nRead = theSocketCalls.pRecv(hSocket, pBuffer, nMaxBytes, nTimeoutMS);
    if (nRead < 0) {
        LogSocketError("recv()");
        return -1;
    }
    return nRead;
}

char* HOST_CONN::HttpGet(const char* pszUserAgent, const char* pszReferer, const char* pszPath,
                         std::uint32_t nReceiveTimeoutMS) {
    char* pszAnswer = static_cast<char*>(std::malloc(nAnswerBufferSize));
    if (pszAnswer == nullptr) {
        return nullptr;
    }
    pszAnswer[0] = '\0';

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
    request.Append("Accept-Encoding: gzip, compress\r\n");
    request.Append("Accept-Language: en\r\n");
    request.Append("Accept-Charset: iso-8859-1,*,utf-8\r\n");
    request.Append("\r\n");

    // A request cut to the buffer would reach the server as a different request (or as half of
    // one); one that does not fit is not sent at all and fails like a failed send.
    if (!request.Fits() || sock.Send(achBuffer, request.Length()) < 0) {
        LogSocketError("write hdrs");
        std::free(pszAnswer);
        return HeapCopy(szErrSend);
    }

    // Header phase: the chunks go through the request buffer; the state carries across chunks.
    int nLength = 0;
    bool bBodyBegun = false;
    int nState = 0;
    for (;;) {
        const int nRead = sock.Receive(achBuffer, nRequestBufferSize - 1, nReceiveTimeoutMS);
        if (nRead < 0) {
            LogSocketError("read hdrs");
            std::free(pszAnswer);
            return HeapCopy(szErrReadHeader);
        }
        if (nRead == 0) {
            return pszAnswer; // closed before the end of the header: an empty answer
        }
        achBuffer[nRead] = '\0';
        int i = 0;
        while (i < nRead && nState != nHeaderEnd) {
            nState = NextHeaderState(nState, achBuffer[i++]);
        }
        if (nState == nHeaderEnd) {
            // Body bytes that came with the end of the header, up to a zero byte among them.
            std::strcpy(pszAnswer, achBuffer + i);
            nLength = static_cast<int>(std::strlen(pszAnswer));
            bBodyBegun = i < nRead;
            break;
        }
    }

    // Body phase: everything until the server closes, at most nAnswerBufferSize - 1 bytes.
    while (nLength < nAnswerBufferSize - 1) {
        // A server that keeps the connection open after the body would hold the answer forever;
        // a second of silence once the body has begun counts as the close.
        if (bBodyBegun && theSocketCalls.pWaitReadable(sock.hSocket, nBodyIdleMS) == 0) {
            break;
        }
        const int nRead =
            sock.Receive(pszAnswer + nLength, nAnswerBufferSize - nLength - 1, nReceiveTimeoutMS);
        if (nRead == 0) {
            break;
        }
        if (nRead < 0) {
            if (nLength > 0) {
                break;
            }
            LogSocketError("read");
            std::free(pszAnswer);
            return HeapCopy(szErrReadBody);
        }
        nLength += nRead;
        pszAnswer[nLength] = '\0';
        bBodyBegun = true;
    }
    return pszAnswer;
}
