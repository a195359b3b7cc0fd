#pragma once
// The transport tests' fixture: a folder of the test's own (log/, settings), the socket calls and
// the draw put back to the real ones, and a fresh host pool before and after each test, so that
// tests also pass when one process runs them all.

#include "net/heap_text.h"
#include "net/http.h"
#include "tests/common/temp_dir.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zentab::test {

class NetTest : public IsolatedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The lines of log/debug.txt after its time-stamp line and the empty line; none when the
    // run wrote nothing.
    std::vector<std::string> LogLines() const;
    void SetSetting(const char* pszValueName, std::uint32_t nValue) const;
};

// A host entry connected to a loopback port; its socket is closed at the end, as the pool would.
struct Connected {
    explicit Connected(std::uint16_t nPort, const char* pszName = "127.0.0.1");
    ~Connected();
    Connected(const Connected&) = delete;
    Connected& operator=(const Connected&) = delete;

    HOST_CONN conn;
    bool bOpen = false;
};

// One exchange with a loopback port: the answer, or "<null>" when there was none.
std::string Get(std::uint16_t nPort, const char* pszPath = "/tc/rates.cgi?V1",
                std::uint32_t nReceiveTimeoutMS = nDefaultReceiveTimeoutMS);

// Ends the pool's run as the process exit does (sockets closed, averages saved) and starts a new
// one with an empty pool.
void RestartHostPool();

// The socket-error line for a step and an error code.
std::string SocketErrorLine(const std::string& step, int nError);

// The platform's error codes that the loopback servers provoke.
int RefusedError();
int ResetError();

} // namespace zentab::test
