// The host pool and HttpFetch: weighted picks with chosen draws, averages and their saving,
// budgets, and the time-outs, against real servers on 127.0.0.1.

#include "net/heap_text.h"
#include "net/http.h"
#include "net/selection_draw.h"
#include "net/socket_platform.h"
#include "support/settings.h"
#include "tests/common/scripted_server.h"
#include "tests/net/net_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using zentab::test::NetTest;
using zentab::test::RestartHostPool;
using zentab::test::ScriptedServer;
using zentab::test::SocketErrorLine;

namespace {

// szOkResponse is a whole reply: a status line, an empty header and one rate line as the body.
// szRateLine is the body alone, which is what a successful Fetch is expected to return.
const char szOkResponse[] =
    "HTTP/1.1 200 OK\r\n\r\n7.25,Sales,MA,6.25,Suffolk,0,Boston,1,02134\r\n";
const char szRateLine[] = "7.25,Sales,MA,6.25,Suffolk,0,Boston,1,02134\r\n";
const char* const apszLoopback[] = {"127.0.0.1"};

// The default lets a test tell a stored average from no stored value. Below, 99999 and 4242 serve
// as such defaults, and no real average is expected to equal them.
std::uint32_t SavedAverage(const char* pszHost, std::uint32_t nDefault = 0) {
    return GetSettingDWORD(szSectionTTS, pszHost, szValueAvgeMS, nDefault);
}

// Every fetch uses the same names and path. nMaxTries is the budget of tries for the whole fetch.
// The result is an owned HEAP_TEXT: null when nothing came back, otherwise the body or one of the
// szErr markers.
HEAP_TEXT Fetch(std::int32_t nMaxTries, const char* const* apszHosts = apszLoopback,
                std::int32_t nCount = 1) {
    return HEAP_TEXT(HttpFetch("Vexa", "Vexa", apszHosts, nCount, "/tc/rates.cgi?V1", nMaxTries));
}

// The draws the pool makes, in order, chosen by the test; a draw past the list fails the test.
class ChosenDraws {
public:
    // Installs the hook at construction, so every draw the pool makes while this object lives
    // comes from the deque, front first.
    explicit ChosenDraws(std::deque<int> draws) : m_draws(std::move(draws)) {
        // The lambda captures this, so the object has to outlive every pick it serves. Each test
        // keeps it in a scope that ends before any pick that should use ordinary draws.
        SetSelectionDrawHook([this] {
            if (m_draws.empty()) {
                ADD_FAILURE() << "more draws than chosen";
                // Returning 0 after the failure still lets the pick go on; a draw of 0 falls on
                // the first entry of the table.
                return 0;
            }
            const int nDraw = m_draws.front();
            m_draws.pop_front();
            return nDraw;
        });
    }
    // An empty function removes the hook, so later picks draw on their own again.
    ~ChosenDraws() { SetSelectionDrawHook({}); }
    std::size_t left() const { return m_draws.size(); }

private:
    std::deque<int> m_draws;
};

// A pool whose entries carry the given averages (by hand, without settings).
void FillPool(HOST_POOL& pool, const std::vector<std::uint32_t>& averages) {
    for (std::uint32_t nAverage : averages) {
        HOST_CONN& entry = pool.aHosts[pool.nHosts++];
        entry.nAvgeMS = nAverage;
    }
}

// ---------------------------------------------------------------------------------------------
// Weights and thresholds.

TEST_F(NetTest, ThresholdsFollowTheInverseAverages) {
    struct Case {
        const char* pszName;
        std::vector<std::uint32_t> averages;
        std::vector<std::uint32_t> thresholds;
    };
    // Expected thresholds are cumulative on a 0..32767 scale, and the last is always 32767. For
    // 100 and 300, (4 * 32767 + 2) / 5 = 131070 / 5 = 26214; the + 2 rounds 26213.6 to the nearest
    // value. For 200 beside an unmeasured host, 324 is about 32767 / 101. Three unmeasured hosts
    // step by 10922, and the third is set to 32767 rather than 32766. For 120000, 120000 and 90,
    // the two slow hosts get 25 each.
    const Case cases[] = {
        {"one host, whatever its average", {5000}, {32767}},
        {"one host without an average", {0}, {32767}},
        {"100 and 300: four fifths to the first", {100, 300}, {(4 * 32767 + 2) / 5, 32767}},
        {"200 and unmeasured: the new host gets 99 %", {200, 0}, {324, 32767}},
        {"three unmeasured hosts share evenly", {0, 0, 0}, {10922, 21844, 32767}},
        {"equal hosts", {250, 250, 250, 250}, {8192, 16384, 24576, 32767}},
        // In 32-bit arithmetic S / 1 alone wraps here and the fast host looks like the slow one.
        {"a fast host beside a very slow one", {1, 4000000000u}, {32767, 32767}},
        {"penalised hosts beside a normal one", {120000, 120000, 90}, {25, 50, 32767}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        HOST_POOL pool;
        FillPool(pool, c.averages);
        // The table is sized for a full pool. BuildThresholds returns how many rows it filled,
        // which is expected to equal the number of hosts here.
        std::uint32_t anThresholds[nPoolCapacity] = {};
        ASSERT_EQ(pool.BuildThresholds(anThresholds), c.averages.size());
        EXPECT_EQ(std::vector<std::uint32_t>(anThresholds, anThresholds + c.averages.size()),
                  c.thresholds);
    }
}

// A draw picks the first entry whose threshold is not below it: 100/300 splits at 26214.
TEST_F(NetTest, DrawsPickTheHostWhoseThresholdIsReached) {
    // Each pick really connects to this server, so the empty log at the end also shows that no
    // connect failed.
    ScriptedServer server(ScriptedServer::Answer(szOkResponse));
    SetSettingDWORD(szSectionTTS, "127.0.0.1", szValueAvgeMS, 100);
    SetSettingDWORD(szSectionTTS, "localhost", szValueAvgeMS, 300);
    // Saved averages of 100 and 300 give the same table as the 100/300 case above, split at 26214.
    HOST_POOL pool;
    pool.AddHost("127.0.0.1");
    pool.AddHost("localhost");

    const struct {
        int nDraw;
        int nEntry;
    } picks[] = {{0, 0}, {26214, 0}, {26215, 1}, {32767, 1}, {13000, 0}};
    std::deque<int> chosen;
    for (const auto& pick : picks) {
        chosen.push_back(pick.nDraw);
    }
    ChosenDraws draws(chosen);
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.nDraw);
        // A budget of 1 per pick: one successful connect uses the single try and leaves 0.
        std::int32_t nBudget = 1;
        HOST_CONN* pChosen = pool.GetNextBestConnection(server.port(), &nBudget);
        EXPECT_EQ(pChosen, &pool.aHosts[pick.nEntry]);
        EXPECT_EQ(nBudget, 0);
    }
    EXPECT_TRUE(LogLines().empty());
}

// ---------------------------------------------------------------------------------------------
// Averages.

TEST_F(NetTest, FirstSampleOfAnUnmeasuredHostReplacesItsZero) {
    HOST_CONN host;
    // With no saved value, Init leaves both the average and the count at 0.
    host.Init("rates-a");
    EXPECT_EQ(host.nAvgeMS, 0u);
    EXPECT_EQ(host.nSamples, 0u);

    // The first sample is taken as it is, not averaged with the 0, and it is saved at once.
    host.AddSample(250);

    EXPECT_EQ(host.nAvgeMS, 250u);
    EXPECT_EQ(host.nSamples, 1u);
    EXPECT_EQ(SavedAverage("rates-a"), 250u);
}

TEST_F(NetTest, SavedAverageCountsAsTheFirstSample) {
    // The saved 300 comes back as one sample. Adding 100 gives (300 + 100) / 2 = 200. The penalty
    // sample then gives (200 * 2 + 120000) / 3 = 120400 / 3 = 40133 in integer division; the
    // expectation writes the penalty as 120000.
    SetSettingDWORD(szSectionTTS, "rates-a", szValueAvgeMS, 300);
    HOST_CONN host;
    host.Init("rates-a");
    EXPECT_EQ(host.nAvgeMS, 300u);
    EXPECT_EQ(host.nSamples, 1u);

    host.AddSample(100);
    EXPECT_EQ(host.nAvgeMS, 200u);
    EXPECT_EQ(host.nSamples, 2u);
    EXPECT_EQ(SavedAverage("rates-a"), 200u);

    host.AddSample(nPenaltyMS);
    EXPECT_EQ(host.nAvgeMS, (200u * 2 + 120000) / 3);
    EXPECT_EQ(host.nSamples, 3u);
    EXPECT_EQ(SavedAverage("rates-a"), (200u * 2 + 120000) / 3);
}

// 120000 x 40000 samples wraps in 32 bits; the mean of equal samples must stay that sample.
TEST_F(NetTest, AverageOfManyPenaltiesDoesNotWrap) {
    HOST_CONN host;
    host.Init("rates-a");
    // The state is set by hand. After the next sample the running sum is 120000 * 40001 =
    // 4800120000, which is past 2^32 = 4294967296.
    host.nAvgeMS = nPenaltyMS;
    host.nSamples = 40000;

    host.AddSample(nPenaltyMS);
    EXPECT_EQ(host.nAvgeMS, nPenaltyMS);

    // The sample is 120000 - 80002 = 39998. (4800120000 + 39998) / 40002 = 119998.00005, which
    // truncates to 119998, the penalty minus 2.
    host.AddSample(nPenaltyMS - 40001 * 2);
    EXPECT_EQ(host.nAvgeMS, nPenaltyMS - 2);
}

TEST_F(NetTest, NamelessHostKeepsItsAverageUnderQuestionMarks) {
    HOST_CONN host;
    host.Init(nullptr);
    host.AddSample(70);
    EXPECT_EQ(SavedAverage("??"), 70u);
}

// ---------------------------------------------------------------------------------------------
// Hosts joining the pool.

TEST_F(NetTest, HostsJoinOnceByExactName) {
    HOST_POOL pool;
    const char* const apszHosts[] = {"alpha", "beta", "alpha", "ALPHA", "beta"};
    // Names are compared exactly, so "ALPHA" joins as a third host while the repeats of "alpha"
    // and "beta" are skipped. Counts of 0 and -3 add nothing.
    pool.AddHosts(apszHosts, 5);
    pool.AddHosts(apszHosts, 0);
    pool.AddHosts(apszHosts, -3);

    ASSERT_EQ(pool.nHosts, 3u);
    EXPECT_STREQ(pool.aHosts[0].pszHost, "alpha");
    EXPECT_STREQ(pool.aHosts[1].pszHost, "beta");
    EXPECT_STREQ(pool.aHosts[2].pszHost, "ALPHA");
}

TEST_F(NetTest, EleventhHostIsNotAddedAndSaysSo) {
    HOST_POOL pool;
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i) {
        names.push_back("host" + std::to_string(i));
    }
    for (const std::string& name : names) {
        // The pool holds ten. Only host10, the first name refused, is logged.
        pool.AddHost(name.c_str());
    }
    // A known name returns quietly even when the pool is full.
    pool.AddHost("host3"); // known already: no complaint

    EXPECT_EQ(pool.nHosts, 10u);
    EXPECT_STREQ(pool.aHosts[9].pszHost, "host9");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "Error: HOST_POOL::AddHost() pool full, host10 not added"}));
}

TEST_F(NetTest, PickFromAnEmptyPoolFailsLikeAnExhaustedBudget) {
    HOST_POOL pool;
    std::int32_t nBudget = 3;
    // An empty pool fails the pick and logs the same line as a spent budget, even with 3 tries
    // left.
    EXPECT_EQ(pool.GetNextBestConnection(80, &nBudget), nullptr);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Error: Couldn't GetNextBestConnection()"}));

    // Fetch with no hosts and a count of 0 adds nothing and fails through the same pick.
    EXPECT_EQ(Fetch(3, nullptr, 0), nullptr);
    EXPECT_EQ(theHostPool.nHosts, 0u);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Error: Couldn't GetNextBestConnection()",
                                                    "Error: Couldn't GetNextBestConnection()"}));
}

// ---------------------------------------------------------------------------------------------
// Fetches.

TEST_F(NetTest, FetchReturnsTheBodyAndRecordsTheExchangeTime) {
    ScriptedServer server(ScriptedServer::Answer(szOkResponse));
    // The RatePort setting points the loopback host at this server.
    SetSetting(szValueRatePort, server.port());

    HEAP_TEXT answer = Fetch(10);

    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer.get(), szRateLine);
    EXPECT_EQ(server.connections(), 1);
    ASSERT_EQ(theHostPool.nHosts, 1u);
    const HOST_CONN& host = theHostPool.aHosts[0];
    EXPECT_EQ(host.nSamples, 1u);
    // The 5000 ms bound only shows that a measured time was recorded, not the penalty.
    EXPECT_LT(host.nAvgeMS, 5000u);
    EXPECT_EQ(SavedAverage("127.0.0.1", 99999), host.nAvgeMS);
    EXPECT_GT(host.sock.hSocket, 0); // left open until the next connect or the exit
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(bWinsockStarted);
}

TEST_F(NetTest, RefusingHostUsesTheWholeBudgetInsideThePick) {
    // Every connect here is refused. Each of the 10 tries logs connect() and then
    // HOST_CONN::Connect(), all inside one pick. The pick then gives up with a single line, and
    // Fetch itself logs no nMaxTries line. Each refusal adds a penalty sample, so ten of them
    // leave the average exactly at the penalty, and the entry's socket is back at 0.
    zentab::test::RefusingPort refusing;
    SetSetting(szValueRatePort, refusing.port());

    EXPECT_EQ(Fetch(10), nullptr);

    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        expected.push_back(SocketErrorLine("connect()", zentab::test::RefusedError()));
        expected.push_back(SocketErrorLine("HOST_CONN::Connect()", zentab::test::RefusedError()));
    }
    expected.push_back("Error: Couldn't GetNextBestConnection()");
    EXPECT_EQ(LogLines(), expected);
    const HOST_CONN& host = theHostPool.aHosts[0];
    EXPECT_EQ(host.nSamples, 10u);
    EXPECT_EQ(host.nAvgeMS, nPenaltyMS);
    EXPECT_EQ(host.sock.hSocket, 0);
    EXPECT_EQ(SavedAverage("127.0.0.1"), nPenaltyMS);
}

TEST_F(NetTest, HostThatClosesAtOnceUsesTheBudgetOnEmptyAnswers) {
    // Connects succeed here, so each try gets past the pick. Each empty answer costs one try and
    // one penalty sample. The log gets only the single nMaxTries line once all 10 are used.
    ScriptedServer server(ScriptedServer::Script{}); // reads the request, closes
    SetSetting(szValueRatePort, server.port());

    EXPECT_EQ(Fetch(10), nullptr);

    EXPECT_EQ(server.connections(), 10);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Error: nMaxTries"}));
    const HOST_CONN& host = theHostPool.aHosts[0];
    EXPECT_EQ(host.nSamples, 10u);
    EXPECT_EQ(host.nAvgeMS, nPenaltyMS);
}

TEST_F(NetTest, BudgetZeroStartsAndAddsButNeverConnects) {
    ScriptedServer server(ScriptedServer::Answer(szOkResponse));
    SetSetting(szValueRatePort, server.port());

    // A budget of 0 and a negative one both return null. Winsock is still started and the host
    // still joins, but no connection is made; each fetch logs nMaxTries once.
    for (std::int32_t nBudget : {0, -5}) {
        EXPECT_EQ(Fetch(nBudget), nullptr);
    }

    EXPECT_TRUE(bWinsockStarted);
    EXPECT_EQ(theHostPool.nHosts, 1u);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Error: nMaxTries", "Error: nMaxTries"}));
}

TEST_F(NetTest, ErrorMarkerIsReturnedAtOnceAsAnOrdinarySample) {
    ScriptedServer::Script script;
    // The server resets the connection after a 100 ms pause. The read-header marker is returned as
    // the answer with no second try, and the sample is the measured time, not the penalty.
    script.nEndPauseMS = 100;
    script.ending = ScriptedServer::Ending::Reset;
    ScriptedServer server(script);
    SetSetting(szValueRatePort, server.port());

    HEAP_TEXT answer = Fetch(10);

    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer.get(), szErrReadHeader);
    EXPECT_EQ(server.connections(), 1);
    const HOST_CONN& host = theHostPool.aHosts[0];
    EXPECT_EQ(host.nSamples, 1u);
    EXPECT_LT(host.nAvgeMS, 5000u);
}

// Every send fails. The test's pLastError hook then reports a reset, which is the code the "write
// hdrs" line carries.
int FailingSend(std::int32_t, const void*, std::int32_t) {
    return -1;
}

TEST_F(NetTest, FailedSendEndsTheFetchWithTheSendMarker) {
    ScriptedServer server(ScriptedServer::Answer(szOkResponse));
    SetSetting(szValueRatePort, server.port());
    theSocketCalls.pSend = FailingSend;
    theSocketCalls.pLastError = [] { return zentab::test::ResetError(); };

    HEAP_TEXT answer = Fetch(10);

    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer.get(), szErrSend);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              SocketErrorLine("write hdrs", zentab::test::ResetError())}));
    EXPECT_EQ(theHostPool.aHosts[0].nSamples, 1u);
    EXPECT_LT(theHostPool.aHosts[0].nAvgeMS, 5000u);
    RestartHostPool(); // closes the socket, so the server sees the end of its one connection
    // The server counts a connection as served only when it ends, which happens in RestartHostPool
    // above.
    ASSERT_TRUE(server.WaitServed(1));
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(NetTest, FailedStartupReturnsItsMarkerAndIsTriedAgain) {
    ScriptedServer server(ScriptedServer::Answer(szOkResponse));
    SetSetting(szValueRatePort, server.port());
    // The flag is cleared so that the failing startup hook is reached. 10091 is just the code that
    // hook reports, and it is expected in the log line.
    bWinsockStarted = false;
    theSocketCalls.pStartup = [] { return false; };
    theSocketCalls.pLastError = [] { return 10091; };

    HEAP_TEXT failed = Fetch(10);

    ASSERT_NE(failed, nullptr);
    EXPECT_STREQ(failed.get(), szErrStartup);
    EXPECT_FALSE(bWinsockStarted);
    // A failed startup returns its marker before any host joins or any connect happens.
    EXPECT_EQ(theHostPool.nHosts, 0u);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{SocketErrorLine("WSAStartup", 10091)}));

    // With the real calls back and the flag still false, the next fetch runs startup again and
    // succeeds.
    theSocketCalls = theDefaultSocketCalls;
    HEAP_TEXT answer = Fetch(10);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer.get(), szRateLine);
    EXPECT_TRUE(bWinsockStarted);
}

// A host that failed is left out of the next draws of the same pick while another is untried;
// once all have failed, all are drawn again on their averages of now.
TEST_F(NetTest, HostThatFailedInAPickWaitsUntilTheOthersHaveFailedToo) {
    zentab::test::RefusingPort refusing;
    // Both saved averages are 100, so the thresholds are 16384 and 32767. Each saved value counts
    // as one sample. Entry 0 ends with 1 + 2 penalties = 3 samples and entry 1 with 1 + 1 = 2,
    // using all 3 tries.
    SetSettingDWORD(szSectionTTS, "127.0.0.1", szValueAvgeMS, 100);
    SetSettingDWORD(szSectionTTS, "localhost", szValueAvgeMS, 100);
    HOST_POOL pool;
    pool.AddHost("127.0.0.1");
    pool.AddHost("localhost");

    // Thresholds 16384 and 32767: the first draw chooses entry 0; the second has only entry 1
    // left; the third, with both failed and both averages penalised alike, chooses entry 0 again.
    ChosenDraws draws({16384, 16384, 16384});
    std::int32_t nBudget = 3;
    EXPECT_EQ(pool.GetNextBestConnection(refusing.port(), &nBudget), nullptr);
    EXPECT_EQ(nBudget, 0);
    EXPECT_EQ(draws.left(), 0u);
    EXPECT_EQ(pool.aHosts[0].nSamples, 3u);
    EXPECT_EQ(pool.aHosts[1].nSamples, 2u);
}

TEST_F(NetTest, ThresholdsLeaveOutTheHostsThatFailed) {
    struct Case {
        const char* pszName;
        std::vector<std::uint32_t> averages;
        std::uint32_t nLeftOut;
        std::vector<std::uint32_t> entries;
        std::vector<std::uint32_t> thresholds;
    };
    // Bit i of nLeftOut leaves out entry i. anEntries maps each row of the table back to its pool
    // index. With the first of three unmeasured hosts left out, 16383 is 32767 / 2 truncated.
    // Leaving out 50 from 100, 50, 300 gives the 100/300 table again. With every host left out the
    // count is 0. Bits 2 and 3 point past a two-entry pool and change nothing.
    const Case cases[] = {
        {"nothing left out: the whole table", {200, 0}, 0, {0, 1}, {324, 32767}},
        {"the unmeasured host left out", {200, 0}, 0b10, {0}, {32767}},
        {"the first of three left out", {0, 0, 0}, 0b001, {1, 2}, {16383, 32767}},
        {"the middle one left out", {100, 50, 300}, 0b010, {0, 2}, {(4 * 32767 + 2) / 5, 32767}},
        {"every host left out", {100, 300}, 0b11, {}, {}},
        {"bits past the pool change nothing",
         {100, 300},
         0b1100,
         {0, 1},
         {(4 * 32767 + 2) / 5, 32767}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        HOST_POOL pool;
        FillPool(pool, c.averages);
        std::uint32_t anThresholds[nPoolCapacity] = {};
        std::uint32_t anEntries[nPoolCapacity] = {};
        const std::uint32_t nCount = pool.BuildThresholds(c.nLeftOut, anThresholds, anEntries);
        EXPECT_EQ(std::vector<std::uint32_t>(anEntries, anEntries + nCount), c.entries);
        EXPECT_EQ(std::vector<std::uint32_t>(anThresholds, anThresholds + nCount), c.thresholds);
    }
}

// RateHost "dead,live": the first fetch happens to draw the live host, so the dead one joins
// unmeasured and weighs about 99 % of the next table. Every later fetch must still be answered:
// the dead (or empty-answering) host is tried at most once before the live one.
TEST_F(NetTest, StandbyHostThatIsDownDoesNotBreakLaterFetches) {
    ScriptedServer live(ScriptedServer::Answer(szOkResponse));
    zentab::test::RefusingPort refusing;
    ScriptedServer closing(ScriptedServer::Script{}); // reads the request, closes: empty answer
    // Host names that carry their own port bypass RatePort. The same strings are the keys of the
    // saved averages.
    const std::string strLive = "127.0.0.1:" + std::to_string(live.port());
    const struct {
        const char* pszName;
        std::uint16_t nPort;
    } bad[] = {{"refusing connections", refusing.port()}, {"closing at once", closing.port()}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.pszName);
        const std::string strBad = "127.0.0.1:" + std::to_string(b.nPort);
        const char* const apszHosts[] = {strBad.c_str(), strLive.c_str()};
        // Fifty runs, each with its own seed, so the three later fetches meet many different
        // draws.
        for (int nRun = 0; nRun < 50; ++nRun) {
            SCOPED_TRACE(nRun);
            RestartHostPool();
            SeedSelectionDraw(static_cast<std::uint32_t>(nRun) * 7919u + 1);
            // A saved 0 makes both hosts join unmeasured.
            SetSettingDWORD(szSectionTTS, strBad.c_str(), szValueAvgeMS, 0);
            SetSettingDWORD(szSectionTTS, strLive.c_str(), szValueAvgeMS, 0);
            {
                // 32767 falls on the last threshold, the live host. The hook is removed at the end
                // of this block, so the later fetches use the seeded draws.
                ChosenDraws draws({32767}); // the live host, the last entry
                ASSERT_STREQ(Fetch(10, apszHosts, 2).get(), szRateLine);
            }
            // The bad host was not tried in the first fetch, so it stays unmeasured and weighs
            // about 99 % of the next table.
            ASSERT_EQ(theHostPool.aHosts[0].nSamples, 0u);
            for (int nFetch = 0; nFetch < 3; ++nFetch) {
                ASSERT_STREQ(Fetch(10, apszHosts, 2).get(), szRateLine) << "fetch " << nFetch;
            }
        }
        // Draws that always fall on the bad host: it is tried once, then the live one answers.
        RestartHostPool();
        SetSettingDWORD(szSectionTTS, strBad.c_str(), szValueAvgeMS, 0);
        SetSettingDWORD(szSectionTTS, strLive.c_str(), szValueAvgeMS, 0);
        // A draw of 0 always falls on entry 0, the bad host. After it fails it is left out, so the
        // next draw can only reach the live host. Each ends with one sample, and the bad host's
        // sample is the penalty.
        SetSelectionDrawHook([] { return 0; });
        ASSERT_STREQ(Fetch(10, apszHosts, 2).get(), szRateLine);
        SetSelectionDrawHook({});
        EXPECT_EQ(theHostPool.aHosts[0].nSamples, 1u);
        EXPECT_EQ(theHostPool.aHosts[0].nAvgeMS, nPenaltyMS);
        EXPECT_EQ(theHostPool.aHosts[1].nSamples, 1u);
    }
}

TEST_F(NetTest, SameHostInTwoFetchesStaysOneEntry) {
    ScriptedServer server(ScriptedServer::Answer(szOkResponse));
    SetSetting(szValueRatePort, server.port());

    // The two fetches connect separately, as the two server connections show, but they update one
    // entry, which ends with 2 samples.
    HEAP_TEXT first = Fetch(10);
    const std::int32_t hFirstSocket = theHostPool.aHosts[0].sock.hSocket;
    HEAP_TEXT second = Fetch(10);

    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(theHostPool.nHosts, 1u);
    EXPECT_EQ(theHostPool.aHosts[0].nSamples, 2u);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_GT(hFirstSocket, 0);
}

// A socket is closed when its entry connects again, and never earlier.
TEST_F(NetTest, PreviousSocketIsClosedByTheNextConnect) {
    ScriptedServer server(ScriptedServer::Answer(szOkResponse));
    SetSetting(szValueRatePort, server.port());
    // The vector is static so that the captureless lambda can reach it. It is cleared because a
    // static keeps its contents across repeated runs of the test.
    static std::vector<std::int32_t> closed;
    closed.clear();
    theSocketCalls.pClose = [](std::int32_t hSocket) {
        closed.push_back(hSocket);
        // The hook still closes the real socket, so the server sees each connection end.
        SockClose(hSocket);
    };

    HEAP_TEXT first = Fetch(10);
    const std::int32_t hFirst = theHostPool.aHosts[0].sock.hSocket;
    EXPECT_TRUE(closed.empty());
    HEAP_TEXT second = Fetch(10);
    const std::int32_t hSecond = theHostPool.aHosts[0].sock.hSocket;
    // The second connect closes only the first socket.
    EXPECT_EQ(closed, std::vector<std::int32_t>{hFirst});

    RestartHostPool();
    // Restarting the pool closes the socket that is still open.
    EXPECT_EQ(closed, (std::vector<std::int32_t>{hFirst, hSecond}));
}

// ---------------------------------------------------------------------------------------------
// Statistics across runs.

TEST_F(NetTest, SavedAverageIsReadByTheNextRunAndWrittenAgainAtExit) {
    ScriptedServer server(ScriptedServer::Answer(szOkResponse));
    SetSetting(szValueRatePort, server.port());

    // First run: one exchange, saved at once.
    ASSERT_NE(Fetch(10), nullptr);
    const std::uint32_t nMeasured = theHostPool.aHosts[0].nAvgeMS;
    EXPECT_EQ(SavedAverage("127.0.0.1", 99999), nMeasured);
    RestartHostPool();

    // Second run: the saved value comes back as one sample; the host is not used, yet its
    // average is written again at exit (over a value someone changed meanwhile).
    SetSettingDWORD(szSectionTTS, "127.0.0.1", szValueAvgeMS, 300);
    theHostPool.AddHost("127.0.0.1");
    EXPECT_EQ(theHostPool.aHosts[0].nAvgeMS, 300u);
    EXPECT_EQ(theHostPool.aHosts[0].nSamples, 1u);
    // The stored value is changed while the entry still holds 300. The teardown writes 300 over
    // it.
    SetSettingDWORD(szSectionTTS, "127.0.0.1", szValueAvgeMS, 777);
    RestartHostPool();
    EXPECT_EQ(SavedAverage("127.0.0.1"), 300u);
}

TEST_F(NetTest, UnmeasuredUnusedHostWritesNothingAtExit) {
    // An unmeasured host that is never used stores nothing, so the default 4242 comes back.
    theHostPool.AddHost("quiet-host");
    RestartHostPool();
    EXPECT_EQ(SavedAverage("quiet-host", 4242), 4242u);
}

// ---------------------------------------------------------------------------------------------
// Time-outs: nothing waits without end. Bounds are generous; these are not measurements.

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(NetTest, HostThatNeverAnswersFailsWithinTheReceiveTimeout) {
    ScriptedServer::Script script;
    script.ending = ScriptedServer::Ending::Hang;
    ScriptedServer server(script);
    SetSetting(szValueRatePort, server.port());
    // With a 500 ms receive time-out, the 0.4 s lower bound leaves room for timer slack. The log
    // shows recv() and then "read hdrs".
    SetSetting(szValueReceiveTimeoutMS, 500);

    const auto start = Clock::now();
    HEAP_TEXT answer = Fetch(10);
    const double dSeconds = SecondsSince(start);

    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer.get(), szErrReadHeader);
    EXPECT_GE(dSeconds, 0.4);
    EXPECT_LT(dSeconds, 5.0);
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{SocketErrorLine("recv()", SockTimeoutError()),
                                        SocketErrorLine("read hdrs", SockTimeoutError())}));
}

TEST_F(NetTest, HeaderWithoutBodyOnAnOpenConnectionFailsWithinTheReceiveTimeout) {
    ScriptedServer::Script script;
    // The header arrives complete but no body follows. The marker becomes szErrReadBody and the
    // second log line reads "read".
    script.chunks = {"HTTP/1.1 200 OK\r\n\r\n"};
    script.ending = ScriptedServer::Ending::Hang;
    ScriptedServer server(script);
    SetSetting(szValueRatePort, server.port());
    SetSetting(szValueReceiveTimeoutMS, 500);

    const auto start = Clock::now();
    HEAP_TEXT answer = Fetch(10);

    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer.get(), szErrReadBody);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{SocketErrorLine("recv()", SockTimeoutError()),
                                                    SocketErrorLine("read", SockTimeoutError())}));
}

TEST_F(NetTest, BodyOnAConnectionKeptOpenComesBackAfterAboutASecond) {
    ScriptedServer::Script script;
    // Both body pieces arrive, but the connection stays open. No receive time-out is set here, and
    // the whole body is expected after at least 0.9 s with nothing logged.
    script.chunks = {"HTTP/1.1 200 OK\r\n\r\n7.25,Sales,", "MA,6.25,Suffolk,0,Boston,1,02134\r\n"};
    script.ending = ScriptedServer::Ending::Hang;
    ScriptedServer server(script);
    SetSetting(szValueRatePort, server.port());

    const auto start = Clock::now();
    HEAP_TEXT answer = Fetch(10);
    const double dSeconds = SecondsSince(start);

    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer.get(), szRateLine);
    EXPECT_GE(dSeconds, 0.9);
    EXPECT_LT(dSeconds, 5.0);
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(NetTest, UnansweredConnectFailsWithinTheConnectTimeout) {
    zentab::test::SilentListener silent;
    // Skipped where the system answers every connect, since the connect time-out could not then be
    // reached.
    if (!silent.silent()) {
        GTEST_SKIP() << "this system answers every connect to a full listener";
    }
    SetSetting(szValueRatePort, silent.port());
    SetSetting(szValueConnectTimeoutMS, 300);

    const auto start = Clock::now();
    // Two tries of 300 ms each make about 0.6 s; 0.5 s leaves slack. Each try logs a pair of
    // lines, and the pick adds one more line at the end.
    EXPECT_EQ(Fetch(2), nullptr);
    const double dSeconds = SecondsSince(start);

    EXPECT_GE(dSeconds, 0.5);
    EXPECT_LT(dSeconds, 5.0);
    const std::string connectLine = SocketErrorLine("connect()", SockTimeoutError());
    const std::string poolLine = SocketErrorLine("HOST_CONN::Connect()", SockTimeoutError());
    EXPECT_EQ(LogLines(), (std::vector<std::string>{connectLine, poolLine, connectLine, poolLine,
                                                    "Error: Couldn't GetNextBestConnection()"}));
    EXPECT_EQ(theHostPool.aHosts[0].nAvgeMS, nPenaltyMS);
}

} // namespace
