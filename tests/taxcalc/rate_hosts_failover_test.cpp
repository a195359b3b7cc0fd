// The query object against two real quenmarkd instances on 127.0.0.1, one of them killed in the
// middle of the run: the survivor answers every query within the try budget, and the dead host's
// saved average takes a penalty sample for every failed try.

#include "net/http.h"
#include "net/selection_draw.h"
#include "support/settings.h"
#include "taxcalc/taxcalc.h"
#include "tests/common/quenmarkd_process.h"
#include "tests/common/temp_dir.h"
#include "tests/taxcalc/taxcalc_test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/wait.h>

namespace zentab::test {
namespace {

class RateHostsFailoverTest : public TransportTest {};

const HOST_CONN* PoolEntry(const std::string& name) {
    for (std::uint32_t i = 0; i < theHostPool.nHosts; ++i) {
        if (name == theHostPool.aHosts[i].pszHost) {
            return &theHostPool.aHosts[i];
        }
    }
    return nullptr;
}

TEST_F(RateHostsFailoverTest, SurvivorAnswersEveryQueryAndTheDeadHostIsPenalised) {
    QUENMARKD_OPTIONS options;
    options.nMID = 12345;
    options.strPassword = "rate-hosts-pw";
    CQuenmarkdProcess alive(QUENMARKD_BIN, ZENTAB_SOURCE_DIR "/data/rates.csv", options);
    CQuenmarkdProcess doomed(QUENMARKD_BIN, ZENTAB_SOURCE_DIR "/data/rates.csv", options);
    ASSERT_TRUE(alive.IsReady());
    ASSERT_TRUE(doomed.IsReady());
    const std::string strAlive = "127.0.0.1:" + std::to_string(alive.port());
    const std::string strDoomed = "127.0.0.1:" + std::to_string(doomed.port());
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost,
                                 (strAlive + "," + strDoomed).c_str()));
    // RatePort leads nowhere: every connection must use the port of its entry.
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueRatePort, 9));
    // A fixed seed makes the run repeatable; the outcome does not rest on it.
    SeedSelectionDraw(20261217);

    CTaxCalcImp calc;
    calc.SetMID(12345);
    calc.SetPassword(W(u"rate-hosts-pw").c_str());
    const auto query = [&calc](int i) {
        calc.SetZIP(W(u"02134").c_str());
        float fRate = -1;
        EXPECT_EQ(calc.GetTotalRate(&fRate), 0) << "query " << i;
        EXPECT_FLOAT_EQ(fRate, 6.25f) << "query " << i;
    };
    // Both hosts serve until one of them has been used.
    int nQuery = 0;
    while (nQuery < 40 &&
           (PoolEntry(strDoomed) == nullptr || PoolEntry(strDoomed)->nSamples == 0)) {
        query(nQuery++);
    }
    const HOST_CONN* pDoomed = PoolEntry(strDoomed);
    ASSERT_NE(pDoomed, nullptr);
    ASSERT_GT(pDoomed->nSamples, 0u) << "the pool never drew the second host";
    const std::uint32_t nAvgeBefore = pDoomed->nAvgeMS;
    const std::uint32_t nSamplesBefore = pDoomed->nSamples;
    EXPECT_EQ(GetSettingDWORD(szSectionTTS, strDoomed.c_str(), szValueAvgeMS, 0xFFFFFFFFu),
              nAvgeBefore);

    // The second host's share of the draws: the scale above the first host's threshold.
    const auto secondShare = [] {
        std::uint32_t anThresholds[nPoolCapacity];
        EXPECT_EQ(theHostPool.BuildThresholds(anThresholds), 2u);
        return nSelectionScale - anThresholds[0];
    };
    ASSERT_EQ(theHostPool.aHosts[1].pszHost, strDoomed);

    ASSERT_TRUE(doomed.Signal(SIGKILL));
    const int nStatus = doomed.Stop();
    ASSERT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL) << nStatus;

    // The first query after the kill draws the dead host (the last) and then the survivor: one
    // failed try, answered on the second. While the two averages are still alike, the last
    // draw reaches the last host.
    int nDraw = 0;
    SetSelectionDrawHook([&nDraw] { return nDraw++ == 0 ? static_cast<int>(nSelectionScale) : 0; });
    query(nQuery++);
    SetSelectionDrawHook({});
    EXPECT_EQ(nDraw, 2);
    // Then the pool's own draws; by now the dead host is drawn rarely, if ever.
    for (int i = 0; i < 30; ++i) {
        query(nQuery++);
    }

    // Every try on the dead host failed to connect and counted as one sample of nPenaltyMS,
    // averaged with what it had: the average rises toward the penalty, and its weight falls.
    const std::uint32_t nPenalties = pDoomed->nSamples - nSamplesBefore;
    EXPECT_GE(nPenalties, 1u);
    std::uint64_t nExpected = nAvgeBefore;
    for (std::uint32_t k = 0; k < nPenalties; ++k) {
        nExpected = (nExpected * (nSamplesBefore + k) + nPenaltyMS) / (nSamplesBefore + k + 1);
    }
    const DWORD dwStored = GetSettingDWORD(szSectionTTS, strDoomed.c_str(), szValueAvgeMS, 0);
    EXPECT_EQ(dwStored, nExpected);
    EXPECT_GT(dwStored, nAvgeBefore);
    // Its share of the draws falls. The share also rests on the survivor's average, which moves
    // with the machine's load while the test runs, so both shares are taken against the
    // survivor's average of now: the one the dead host had before the kill, and its own.
    const std::uint32_t nShareAfter = secondShare();
    const std::uint32_t nAvgeAfter = theHostPool.aHosts[1].nAvgeMS;
    theHostPool.aHosts[1].nAvgeMS = nAvgeBefore;
    const std::uint32_t nShareBefore = secondShare();
    theHostPool.aHosts[1].nAvgeMS = nAvgeAfter;
    EXPECT_LT(nShareAfter, nShareBefore);
    // The survivor's measured average stays far below a penalty's.
    EXPECT_LT(GetSettingDWORD(szSectionTTS, strAlive.c_str(), szValueAvgeMS, nPenaltyMS),
              nPenaltyMS / 2);
}

} // namespace
} // namespace zentab::test
