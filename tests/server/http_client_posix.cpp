#include "tests/server/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

std::string ClientRequest(const std::string& strPath) {
    std::string strLine = strPath;
    for (char& c : strLine) {
        if (c == ' ')
            c = '+';
    }
    return "GET " + strLine +
           " HTTP/1.1\r\nHost: localhost\r\nReferer: Vexa\r\nUser-Agent: Vexa\r\nAccept: */*\r\n"
           "Accept-Encoding: gzip, compress\r\nAccept-Language: en\r\n"
           "Accept-Charset: iso-8859-1,*,utf-8\r\n\r\n";
}

CTestConnection::CTestConnection(uint16_t nPort, const char* pszSource) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0)
        return;
    if (pszSource != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (inet_pton(AF_INET, pszSource, &source.sin_addr) != 1 ||
            bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            close(m_fd);
            m_fd = -1;
            return;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

bool CTestConnection::WaitUntilServerRead(std::chrono::milliseconds limit) const {
    sockaddr_in local{}, peer{};
    socklen_t cbLocal = sizeof local, cbPeer = sizeof peer;
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &cbLocal) != 0 ||
        getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &cbPeer) != 0)
        return false;
    // The server's socket as /proc/net/tcp lists it: its own address first (the address in
    // host byte order as hex, the port as hex), then ours.
    char szServer[32], szClient[32];
    std::snprintf(szServer, sizeof szServer, "%08X:%04X", peer.sin_addr.s_addr,
                  ntohs(peer.sin_port));
    std::snprintf(szClient, sizeof szClient, "%08X:%04X", local.sin_addr.s_addr,
                  ntohs(local.sin_port));
    const auto tEnd = std::chrono::steady_clock::now() + limit;
    do {
        std::ifstream table("/proc/net/tcp");
        std::string strLine;
        while (std::getline(table, strLine)) {
            std::istringstream fields(strLine);
            std::string strSlot, strLocal, strRemote, strState, strQueues;
            fields >> strSlot >> strLocal >> strRemote >> strState >> strQueues;
            // tx_queue:rx_queue, in hex: nothing left to read means an rx_queue of 0.
            if (strLocal == szServer && strRemote == szClient &&
                strQueues.substr(strQueues.find(':') + 1) == "00000000")
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < tEnd);
    return false;
}

CTestConnection::~CTestConnection() {
    if (m_fd >= 0)
        close(m_fd);
}

bool CTestConnection::Send(const std::string& strData) {
    size_t nSent = 0;
    while (nSent < strData.size()) {
        ssize_t n = send(m_fd, strData.data() + nSent, strData.size() - nSent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        nSent += static_cast<size_t>(n);
    }
    return true;
}

RAW_REPLY CTestConnection::Read(std::chrono::milliseconds limit, const std::string& strUntil) {
    RAW_REPLY reply;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[16384];
    while (true) {
        if (!strUntil.empty() && reply.strData.find(strUntil) != std::string::npos)
            return reply;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return reply;
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            reply.bClosed = true;
            return reply;
        }
        reply.strData.append(buf, static_cast<size_t>(n));
    }
}

RAW_REPLY Exchange(uint16_t nPort, const std::string& strRequest, std::chrono::milliseconds limit,
                   const char* pszSource) {
    CTestConnection conn(nPort, pszSource);
    if (!conn.IsOpen() || !conn.Send(strRequest))
        return {};
    return conn.Read(limit);
}

std::string BodyOf(const std::string& strResponse) {
    size_t nEnd = strResponse.find("\r\n\r\n");
    return nEnd == std::string::npos ? std::string() : strResponse.substr(nEnd + 4);
}

int StatusOf(const std::string& strResponse) {
    if (strResponse.rfind("HTTP/1.", 0) != 0 || strResponse.size() < 12)
        return 0;
    return std::atoi(strResponse.c_str() + 9);
}
