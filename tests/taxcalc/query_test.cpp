// The two query operations beyond path and answer: what each resets, the transaction query's ZIP
// rule and amount, and how each treats an exception.

#include "taxcalc/taxcalc.h"
#include "tests/common/temp_dir.h"
#include "tests/taxcalc/taxcalc_test_util.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

namespace zentab::test {
namespace {

const char szBoston[] = "7.25,Sales,Massachusetts,6.25,Suffolk,0.5,Boston,1,02134\r\n";

class TaxCalcQueryTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        calc.SetMID(12345);
        calc.SetPassword(W(u"12345").c_str());
    }

    CTaxCalcImp calc;
    FakeFetch fetch;
};

TEST_F(TaxCalcQueryTest, TotalRateWithoutOutParameterStillQueries) {
    calc.SetZIP(W(u"02134").c_str());
    fetch.Answer(szBoston);
    EXPECT_EQ(calc.GetTotalRate(nullptr), 0);
    EXPECT_EQ(fetch.Calls().size(), 1u);
    EXPECT_EQ(TaxCalcLogLines(), std::vector<std::string>{"no pfTotalRate"});
    EXPECT_FLOAT_EQ(calc.TotalRate, 7.25f);
    EXPECT_FLOAT_EQ(calc.StateRate, 6.25f);
    EXPECT_FLOAT_EQ(calc.CountyRate, 0.5f);
    EXPECT_FLOAT_EQ(calc.CityRate, 1.0f);
}

TEST_F(TaxCalcQueryTest, TotalRateZeroesTheRatesEvenWhenItSendsNothing) {
    fetch.Answer(szBoston);
    ASSERT_EQ(calc.GetTotalRate(nullptr), 0);
    calc.SetMID(0);
    float fRate = -1;
    EXPECT_EQ(calc.GetTotalRate(&fRate), TC_E_MERCHANT);
    EXPECT_EQ(fRate, 0.0f);
    for (float f : {calc.TotalRate, calc.StateRate, calc.CountyRate, calc.CityRate}) {
        EXPECT_EQ(f, 0.0f);
    }
}

TEST_F(TaxCalcQueryTest, TotalRateTurnsAnExceptionIntoAFailure) {
    calc.SetZIP(W(u"02134").c_str());
    fetch.ThrowNext();
    float fRate = -1;
    EXPECT_EQ(calc.GetTotalRate(&fRate), TC_E_UNKNOWN);
    EXPECT_EQ(fRate, 0.0f);
    EXPECT_EQ(TaxCalcLogLines(), std::vector<std::string>{"CTaxCalcImp::Error(80040201)"});
    // The location was consumed before the transport was called.
    EXPECT_FALSE(calc.ZIPSet);
}

TEST_F(TaxCalcQueryTest, TransactionSendsTheAmountAndReturnsTheTID) {
    calc.SetZIP(W(u"02134").c_str());
    fetch.Answer(std::string("TID=77,") + szBoston);
    std::int32_t nTID = -1;
    EXPECT_EQ(calc.GetTransactionID(&nTID), 0);
    EXPECT_EQ(nTID, 77);
    ASSERT_EQ(fetch.Calls().size(), 1u);
    EXPECT_EQ(fetch.Calls()[0].path, "/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=02134&Amt=0.00");
    EXPECT_EQ(Text(calc.ZIP), u"02134"); // the answer's ZIP refills the consumed field

    // An answer without "TID=" gives the id of the last answer that had one.
    calc.SetZIP(W(u"02134").c_str());
    fetch.Answer(szBoston);
    nTID = -1;
    EXPECT_EQ(calc.GetTransactionID(&nTID), 0);
    EXPECT_EQ(nTID, 77);

    // A failed query gives 0, and leaves the rates of the last answer alone.
    calc.SetZIP(W(u"02134").c_str());
    fetch.Answer("ERR2147746308");
    EXPECT_EQ(calc.GetTransactionID(&nTID), TC_E_ZIP);
    EXPECT_EQ(nTID, 0);
    EXPECT_FLOAT_EQ(calc.StateRate, 6.25f);
}

// Five characters, or a ZIP+4 code's nine or ten; anything else is refused before sending.
TEST_F(TaxCalcQueryTest, TransactionNeedsAZIPOfFiveCharacters) {
    struct ZIP_CASE {
        const char* pszName;
        std::optional<std::u16string> zip; // std::nullopt: SetZIP not called
    };
    const ZIP_CASE cases[] = {
        {"four characters", u"0213"},
        {"six characters", u"021345"},
        {"eight characters", u"02134123"},
        {"eleven characters", u"02134-12345"},
        {"empty", u""},
        {"never set", std::nullopt},
    };
    for (const ZIP_CASE& row : cases) {
        SCOPED_TRACE(row.pszName);
        CTaxCalcImp one;
        FakeFetch rowFetch;
        one.SetMID(1);
        if (row.zip) {
            one.SetZIP(W(*row.zip).c_str());
        }
        std::int32_t nTID = -1;
        EXPECT_EQ(one.GetTransactionID(&nTID), TC_E_ZIP);
        EXPECT_EQ(nTID, 0);
        EXPECT_TRUE(rowFetch.Calls().empty());
        EXPECT_EQ(one.ZIPSet, row.zip.has_value());
        EXPECT_EQ(Text(one.ZIP), row.zip.value_or(u""));
    }
    EXPECT_EQ(TaxCalcLogLines(), std::vector<std::string>(6, "CTaxCalcImp::Error(80040204)"));
}

TEST_F(TaxCalcQueryTest, ASecondTransactionNeedsANewZIP) {
    calc.SetZIP(W(u"02134").c_str());
    fetch.Answer(std::nullopt);
    std::int32_t nTID = -1;
    EXPECT_EQ(calc.GetTransactionID(&nTID), TC_E_CONNECT);
    EXPECT_EQ(calc.GetTransactionID(&nTID), TC_E_ZIP);
    EXPECT_EQ(fetch.Calls().size(), 1u);
}

TEST_F(TaxCalcQueryTest, TransactionLetsAnExceptionThrough) {
    calc.SetZIP(W(u"02134").c_str());
    fetch.ThrowNext();
    std::int32_t nTID = -1;
    EXPECT_THROW(calc.GetTransactionID(&nTID), std::bad_alloc);
    EXPECT_TRUE(TaxCalcLogLines().empty());
}

} // namespace
} // namespace zentab::test
