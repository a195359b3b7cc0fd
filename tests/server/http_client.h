#pragma once
// A raw HTTP client for the tests: sends chosen bytes to 127.0.0.1 and reads what comes back.

#include <chrono>
#include <cstdint>
#include <string>

// The request as the calculator sends it: blanks of the path as "+", no Connection header.
std::string ClientRequest(const std::string& strPath);

struct RAW_REPLY {
    std::string strData;  // everything received
    bool bClosed = false; // the server closed the connection (as opposed to the time limit)
};

// Connects, sends strRequest, then reads until the server closes or nLimit passes.
RAW_REPLY Exchange(uint16_t nPort, const std::string& strRequest,
                   std::chrono::milliseconds limit = std::chrono::seconds(10),
                   const char* pszSource = nullptr);

// The body of a response (after the blank line), or "" when there is none.
std::string BodyOf(const std::string& strResponse);
// The status code of a response, 0 when there is no status line.
int StatusOf(const std::string& strResponse);

// An open connection for tests that send in pieces. pszSource binds the client's end to another
// loopback address (127.0.0.2, say), so that the server sees another client.
class CTestConnection {
public:
    explicit CTestConnection(uint16_t nPort, const char* pszSource = nullptr);
    ~CTestConnection();
    CTestConnection(const CTestConnection&) = delete;
    CTestConnection& operator=(const CTestConnection&) = delete;
    bool IsOpen() const { return m_fd >= 0; }
    bool Send(const std::string& strData);
    // Reads what arrives within the limit; stops early at a close or once strUntil is seen.
    RAW_REPLY Read(std::chrono::milliseconds limit, const std::string& strUntil = "");
    // True once the server has read everything sent so far on this connection (the kernel holds
    // none of it for the server's socket any more), polling until the limit.
    bool WaitUntilServerRead(std::chrono::milliseconds limit) const;

private:
    int m_fd = -1;
};
