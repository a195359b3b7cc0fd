#include "tests/net/net_fixture.h"

#include "net/heap_text.h"
#include "net/http.h"
#include "net/selection_draw.h"
#include "net/socket_platform.h"
#include "support/settings.h"

#include <memory>
#include <sstream>

namespace zentab::test {

void RestartHostPool() {
    std::destroy_at(&theHostPool);
    std::construct_at(&theHostPool);
}

Connected::Connected(std::uint16_t nPort, const char* pszName) {
    conn.pszHost = pszName != nullptr ? HeapCopy(pszName) : nullptr;
    bOpen = conn.sock.Open("127.0.0.1", nPort);
}

Connected::~Connected() {
    conn.sock.Close();
}

std::string Get(std::uint16_t nPort, const char* pszPath, std::uint32_t nReceiveTimeoutMS) {
    Connected host(nPort);
    EXPECT_TRUE(host.bOpen);
    HEAP_TEXT answer(host.conn.HttpGet("Vexa", "Vexa", pszPath, nReceiveTimeoutMS));
    EXPECT_NE(answer, nullptr);
    return answer ? std::string(answer.get()) : "<null>";
}

std::string SocketErrorLine(const std::string& step, int nError) {
    return "Err:  - " + step + "/" + std::to_string(nError);
}

void NetTest::SetUp() {
    IsolatedTest::SetUp();
    theSocketCalls = theDefaultSocketCalls;
    SetSelectionDrawHook({});
    RestartHostPool();
}

void NetTest::TearDown() {
    // The pool saves its averages here, while the test's own settings folder is still in use.
    theSocketCalls = theDefaultSocketCalls;
    SetSelectionDrawHook({});
    RestartHostPool();
    IsolatedTest::TearDown();
}

std::vector<std::string> NetTest::LogLines() const {
    std::vector<std::string> lines;
    const auto text = ReadFile(logDir() / "debug.txt");
    if (!text) {
        return lines;
    }
    std::istringstream in(*text);
    std::string line;
    int nSkip = 2;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (nSkip > 0) {
            --nSkip;
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

void NetTest::SetSetting(const char* pszValueName, std::uint32_t nValue) const {
    SetSettingDWORD(szSectionZentab, "", pszValueName, nValue);
}

} // namespace zentab::test
