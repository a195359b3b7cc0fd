// A RateHost list: how it is split and checked, and queries through the real transport reaching
// each host of the list on its own port (or on RatePort), with the pool's draws chosen.

#include "net/http.h"
#include "net/selection_draw.h"
#include "support/host_list.h"
#include "support/settings.h"
#include "taxcalc/taxcalc.h"
#include "tests/common/scripted_server.h"
#include "tests/common/temp_dir.h"
#include "tests/taxcalc/taxcalc_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentab::test {
namespace {

TEST(RateHostListTest, GoodListsSplitIntoTheNamesAsWritten) {
    const struct {
        const char* pszText;
        std::vector<std::string> hosts;
    } cases[] = {
        {"localhost", {"localhost"}},
        {"rates.example:8081", {"rates.example:8081"}},
        {"a,b:8081", {"a", "b:8081"}},
        {" a.example , B-2.example:1 ,\t10.0.0.7:65535",
         {"a.example", "B-2.example:1", "10.0.0.7:65535"}},
        {"h1,h2,h3,h4,h5,h6,h7,h8,h9,h10",
         {"h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9", "h10"}},
        // The same host twice is not an error: the pool keeps one entry per name.
        {"a,a", {"a", "a"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> hosts;
        std::string strError;
        EXPECT_TRUE(ParseRateHosts(c.pszText, &hosts, &strError)) << c.pszText << ": " << strError;
        EXPECT_EQ(hosts, c.hosts) << c.pszText;
    }
}

TEST(RateHostListTest, BadListsAreRefusedWithTheReason) {
    const struct {
        std::string text;
        const char* pszReason;
    } cases[] = {
        {"", "entry 1 is empty"},
        {"a,", "entry 2 is empty"},
        {",a", "entry 1 is empty"},
        {"a, ,b", "entry 2 is empty"},
        {"h1,h2,h3,h4,h5,h6,h7,h8,h9,h10,h11", "more than 10 hosts"},
        {"a:0", "'a:0' has a port that is not a whole number from 1 to 65535"},
        {"a:65536", "has a port"},
        {"a:", "has a port"},
        {"a:80x", "has a port"},
        {"a:-1", "has a port"},
        {"a:123456", "has a port"},
        {"a,b:8081:8082", "'b:8081:8082' is not a host name"},
        {":8081", "is not a host name"},
        {"a b", "is not a host name"},
        {"rates_1.example", "is not a host name"},
        {"[::1]:8081", "is not a host name"},
        {".example", "is not a host name"},
        {"-a.example", "is not a host name"},
        {"a..example", "is not a host name"},
        {"\xc9ly.example", "is not a host name"},
        {std::string(254, 'a'), "is not a host name"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> hosts = {"untouched"};
        std::string strError;
        EXPECT_FALSE(ParseRateHosts(c.text, &hosts, &strError)) << c.text;
        EXPECT_NE(strError.find(c.pszReason), std::string::npos) << c.text << ": " << strError;
        EXPECT_EQ(hosts, std::vector<std::string>{"untouched"}) << c.text;
    }
}

class RateHostsQueryTest : public TransportTest {
protected:
    void TearDown() override {
        SetSelectionDrawHook({});
        TransportTest::TearDown();
    }

    static std::string HostHeader(const std::string& request) {
        const std::size_t start = request.find("\r\nHost: ");
        if (start == std::string::npos) {
            return "<none>";
        }
        const std::size_t end = request.find("\r\n", start + 2);
        return request.substr(start + 8, end - start - 8);
    }
};

const char kRateAnswer[] = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
                           "6.25,Sales,MA,6.25,Suffolk,0,Boston,0,02134\r\n";

// The first entry names its own port; the second has none and takes RatePort. The draws pick the
// first host, then the last; each gets its query, the Host line as written in the list, and an
// average under its own name.
TEST_F(RateHostsQueryTest, EachHostOfTheListGetsItsQueryOnItsPort) {
    ScriptedServer first(ScriptedServer::Answer(kRateAnswer));
    ScriptedServer second(ScriptedServer::Answer(kRateAnswer));
    const std::string strFirst = "127.0.0.1:" + std::to_string(first.port());
    ASSERT_TRUE(
        SetSettingString(szSectionZentab, "", szValueRateHost, (strFirst + ",127.0.0.1").c_str()));
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueRatePort, second.port()));
    // Saved averages of equal weight, so that the last draw always lands on the last host. A
    // minute each: any answer on loopback, however loaded the machine, pulls its average below.
    ASSERT_TRUE(SetSettingDWORD(szSectionTTS, strFirst.c_str(), szValueAvgeMS, 60000));
    ASSERT_TRUE(SetSettingDWORD(szSectionTTS, "127.0.0.1", szValueAvgeMS, 60000));
    std::vector<int> draws = {0, static_cast<int>(nSelectionScale)};
    SetSelectionDrawHook([&draws] {
        const int nDraw = draws.front();
        draws.erase(draws.begin());
        return nDraw;
    });

    CTaxCalcImp calc;
    calc.SetMID(12345);
    calc.SetPassword(W(u"12345").c_str());
    for (int i = 0; i < 2; ++i) {
        calc.SetZIP(W(u"02134").c_str());
        float fRate = -1;
        EXPECT_EQ(calc.GetTotalRate(&fRate), 0) << i;
        EXPECT_FLOAT_EQ(fRate, 6.25f) << i;
    }

    ASSERT_EQ(first.requests().size(), 1u);
    ASSERT_EQ(second.requests().size(), 1u);
    EXPECT_EQ(HostHeader(first.requests()[0]), strFirst);
    EXPECT_EQ(HostHeader(second.requests()[0]), "127.0.0.1");
    // Each name keeps its own sub-key, the colon as written; both averages took a sample.
    EXPECT_LT(GetSettingDWORD(szSectionTTS, strFirst.c_str(), szValueAvgeMS, 0), 60000u);
    EXPECT_LT(GetSettingDWORD(szSectionTTS, "127.0.0.1", szValueAvgeMS, 0), 60000u);
#ifndef _WIN32
    // On POSIX the key lines of the timing file beside the settings carry the names, the colon
    // unescaped.
    FlushSettings();
    const std::string file = ReadFile(settingsFile().parent_path() / "timing.reg").value_or("");
    EXPECT_NE(file.find("\\TTS\\" + strFirst + "]"), std::string::npos) << file;
    EXPECT_NE(file.find("\\TTS\\127.0.0.1]"), std::string::npos) << file;
#endif
    EXPECT_TRUE(TaxCalcLogLines().empty());
}

// A list that does not pass is not narrowed to its good entries: the query fails as an
// unreachable host does, no host is asked, and the log says why.
TEST_F(RateHostsQueryTest, BadListFailsTheQueryWithoutAConnection) {
    ScriptedServer server(ScriptedServer::Answer(kRateAnswer));
    const std::string strGood = "127.0.0.1:" + std::to_string(server.port());
    const struct {
        std::string text;
        const char* pszReason;
    } cases[] = {
        {strGood + ",,127.0.0.1", "RateHost: entry 2 is empty"},
        {strGood + ",127.0.0.1:70000", "RateHost: entry 2 '127.0.0.1:70000' has a port"},
        {strGood + ",bad_name", "RateHost: entry 2 'bad_name' is not a host name"},
        {strGood + ",h2,h3,h4,h5,h6,h7,h8,h9,h10,h11", "RateHost: more than 10 hosts"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, c.text.c_str()));
        CTaxCalcImp calc;
        calc.SetMID(12345);
        calc.SetZIP(W(u"02134").c_str());
        float fRate = -1;
        EXPECT_EQ(calc.GetTotalRate(&fRate), TC_E_CONNECT) << c.text;
        EXPECT_EQ(fRate, 0) << c.text;
        const std::string log = ReadFile(std::filesystem::path("log") / "debug.txt").value_or("");
        EXPECT_NE(log.find(c.pszReason), std::string::npos) << c.text << "\n" << log;
    }
    EXPECT_EQ(server.connections(), 0);
}

} // namespace
} // namespace zentab::test
