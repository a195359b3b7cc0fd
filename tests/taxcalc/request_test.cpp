// The request side of the query object: the path it builds, the arguments it hands the transport,
// and which parts of its state a query consumes.

#include "support/settings.h"
#include "taxcalc/taxcalc.h"
#include "tests/common/temp_dir.h"
#include "tests/taxcalc/taxcalc_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zentab::test {
namespace {

class TaxCalcRequestTest : public IsolatedTest {
protected:
    CTaxCalcImp calc;
    FakeFetch fetch;
};

struct PATH_CASE {
    const char* pszName;
    std::function<void(CTaxCalcImp&)> setup;
    std::string expectedPath;
};

TEST_F(TaxCalcRequestTest, BuildsThePathFromWhatWasSet) {
    const std::vector<PATH_CASE> cases = {
        {"the dialog's query: ID, the same digits as password, ZIP",
         [](CTaxCalcImp& c) {
             c.SetMID(12345);
             c.SetPassword(W(u"12345").c_str());
             c.SetZIP(W(u"02134").c_str());
         },
         "/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=02134"},
        {"empty city, county and state are sent as empty keys",
         [](CTaxCalcImp& c) {
             c.SetMID(1);
             c.SetPassword(W(u"1").c_str());
             c.SetCity(W(u"").c_str());
             c.SetCounty(W(u"").c_str());
             c.SetState(W(u"").c_str());
         },
         "/tc/rates.cgi?V1&MID=1&Pwd=1&CCI=&CCO=&CST="},
        {"keys go out in a fixed order whatever the order of the setters",
         [](CTaxCalcImp& c) {
             c.SetMID(77);
             c.SetZIP(W(u"55101").c_str());
             c.SetState(W(u"MN").c_str());
             c.SetCounty(W(u"Ramsey").c_str());
             c.SetCity(W(u"Saint Paul").c_str());
             c.SetPassword(W(u"pw").c_str());
         },
         "/tc/rates.cgi?V1&MID=77&Pwd=pw&CCI=Saint Paul&CCO=Ramsey&CST=MN&ZIP=55101"},
        {"a null password still sends the key", [](CTaxCalcImp& c) { c.SetMID(7); },
         "/tc/rates.cgi?V1&MID=7&Pwd="},
        {"a password cleared with null sends an empty key",
         [](CTaxCalcImp& c) {
             c.SetMID(7);
             c.SetPassword(W(u"secret").c_str());
             c.SetPassword(nullptr);
         },
         "/tc/rates.cgi?V1&MID=7&Pwd="},
        {"a null city text is sent as an empty key",
         [](CTaxCalcImp& c) {
             c.SetMID(7);
             c.SetCity(nullptr);
         },
         "/tc/rates.cgi?V1&MID=7&Pwd=&CCI="},
        {"the lowest ID is written signed", [](CTaxCalcImp& c) { c.SetMID(-2147483647 - 1); },
         "/tc/rates.cgi?V1&MID=-2147483648&Pwd="},
        {"blank, &, %, e-acute and euro sign as Windows-1252 bytes in upper-case hex",
         [](CTaxCalcImp& c) {
             c.SetMID(3);
             c.SetCity(W(u"Caf\u00e9 & Bar 100% \u20ac").c_str());
         },
         "/tc/rates.cgi?V1&MID=3&Pwd=&CCI=Caf%E9 %26 Bar 100%25 %80"},
        {"letters, digits and - . _ ~ stay; other ASCII is encoded",
         [](CTaxCalcImp& c) {
             c.SetMID(3);
             c.SetPassword(W(u"aZ09-._~=+/?#\t'").c_str());
         },
         "/tc/rates.cgi?V1&MID=3&Pwd=aZ09-._~%3D%2B%2F%3F%23%09%27"},
        {"a character with no 8-bit equivalent becomes the default character",
         [](CTaxCalcImp& c) {
             c.SetMID(3);
             c.SetState(W(u"\u4e2d").c_str());
         },
         "/tc/rates.cgi?V1&MID=3&Pwd=&CST=%3F"},
        {"the reserved text is never sent",
         [](CTaxCalcImp& c) {
             c.SetMID(3);
             c.SetReservedText(W(u"not for the wire").c_str());
         },
         "/tc/rates.cgi?V1&MID=3&Pwd="},
        {"a product code goes out only when flagged and not 0",
         [](CTaxCalcImp& c) {
             c.SetMID(3);
             c.ProductCodeSet = true;
             c.ProductCode = -42;
         },
         "/tc/rates.cgi?V1&MID=3&Pwd=&PC=-42"},
        {"a flagged product code 0 is not sent",
         [](CTaxCalcImp& c) {
             c.SetMID(3);
             c.ProductCodeSet = true;
         },
         "/tc/rates.cgi?V1&MID=3&Pwd="},
        {"an unflagged product code is not sent",
         [](CTaxCalcImp& c) {
             c.SetMID(3);
             c.ProductCode = 42;
         },
         "/tc/rates.cgi?V1&MID=3&Pwd="},
    };
    for (const PATH_CASE& row : cases) {
        SCOPED_TRACE(row.pszName);
        CTaxCalcImp one;
        FakeFetch rowFetch;
        row.setup(one);
        float fRate = -1;
        EXPECT_EQ(one.GetTotalRate(&fRate), TC_E_CONNECT);
        ASSERT_EQ(rowFetch.Calls().size(), 1u);
        EXPECT_EQ(rowFetch.Calls()[0].path, row.expectedPath);
    }
}

// The merchant's own password, when set, is what goes out as Pwd, whatever the caller passed (the
// calculator passes the customer ID's text, the password of a merchant who set none); it is
// encoded like every other value and never written to the debug log.
TEST_F(TaxCalcRequestTest, SendsThePwdSettingWhenSetAndNeverLogsIt) {
    const struct {
        const char* pszName;
        std::optional<std::string> setting;
        std::string expectedPath;
    } cases[] = {
        {"unset", std::nullopt, "/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=02134"},
        {"set", "Tr0ub4dor", "/tc/rates.cgi?V1&MID=12345&Pwd=Tr0ub4dor&ZIP=02134"},
        {"set with reserved bytes", "a&b=c d%\xE9",
         "/tc/rates.cgi?V1&MID=12345&Pwd=a%26b%3Dc d%25%E9&ZIP=02134"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (c.setting) {
            ASSERT_TRUE(SetSettingSecret(szSectionZentab, szValuePwd, *c.setting));
        }
        FakeFetch fetch2;
        fetch2.Answer("ERR2147746304"); // a failed login, so that the query logs its error
        calc.SetMID(12345);
        calc.SetPassword(W(u"12345").c_str());
        calc.SetZIP(W(u"02134").c_str());
        EXPECT_EQ(calc.GetTotalRate(nullptr), TC_E_MERCHANT);
        ASSERT_EQ(fetch2.Calls().size(), 1u);
        EXPECT_EQ(fetch2.Calls()[0].path, c.expectedPath);
        if (c.setting) {
            for (const std::string& line : TaxCalcLogLines()) {
                EXPECT_EQ(line.find(*c.setting), std::string::npos) << line;
            }
        }
    }
}

TEST_F(TaxCalcRequestTest, HandsTheTransportOneHostFromTheSettings) {
    calc.SetMID(5);
    calc.GetTotalRate(nullptr);
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, "rates.test"));
    calc.GetTotalRate(nullptr);

    ASSERT_EQ(fetch.Calls().size(), 2u);
    for (const FETCH_CALL& call : fetch.Calls()) {
        EXPECT_EQ(call.userAgent, "Vexa");
        EXPECT_EQ(call.referer, "Vexa");
        EXPECT_EQ(call.nHostCount, 1);
        EXPECT_EQ(call.nMaxTries, 10);
    }
    EXPECT_EQ(fetch.Calls()[0].hosts, std::vector<std::string>{"localhost"});
    // Read at every query, not once: a changed setting applies to the next one.
    EXPECT_EQ(fetch.Calls()[1].hosts, std::vector<std::string>{"rates.test"});
}

TEST_F(TaxCalcRequestTest, AQuerySendsOnlyTheLocationSetSinceThePreviousOne) {
    calc.SetMID(9);
    calc.SetPassword(W(u"9").c_str());
    calc.SetReservedText(W(u"kept").c_str());
    calc.SetCity(W(u"Boston").c_str());
    calc.SetCounty(W(u"Suffolk").c_str());
    calc.SetState(W(u"MA").c_str());
    calc.SetZIP(W(u"02134").c_str());
    calc.UseTax = true;
    fetch.Answer(std::nullopt);
    fetch.Answer("7.25,Sales,MA,6.25,Suffolk,0,Boston,1,02134\r\n");

    EXPECT_EQ(calc.GetTotalRate(nullptr), TC_E_CONNECT);

    // Consumed even though the query failed: empty texts, not null, and every flag down.
    for (BSTR bstr : {calc.City, calc.County, calc.State, calc.ZIP}) {
        ASSERT_NE(bstr, nullptr);
        EXPECT_EQ(SysStringLen(bstr), 0u);
    }
    for (bool bFlag : {calc.ReservedSet, calc.CitySet, calc.CountySet, calc.StateSet, calc.ZIPSet,
                       calc.ProductCodeSet, calc.UseTax}) {
        EXPECT_FALSE(bFlag);
    }
    EXPECT_EQ(calc.MID, 9);
    EXPECT_EQ(Text(calc.Password), u"9");
    EXPECT_EQ(Text(calc.ReservedText), u"kept");

    EXPECT_EQ(calc.GetTotalRate(nullptr), 0);
    ASSERT_EQ(fetch.Calls().size(), 2u);
    EXPECT_EQ(fetch.Calls()[0].path,
              "/tc/rates.cgi?V1&MID=9&Pwd=9&CCI=Boston&CCO=Suffolk&CST=MA&ZIP=02134");
    EXPECT_EQ(fetch.Calls()[1].path, "/tc/rates.cgi?V1&MID=9&Pwd=9");
}

TEST_F(TaxCalcRequestTest, MerchantIdZeroSendsNothingAndKeepsTheLocation) {
    calc.SetPassword(W(u"pw").c_str());
    calc.SetZIP(W(u"02134").c_str());
    float fRate = -1;
    std::int32_t nTID = -1;

    EXPECT_EQ(calc.GetTotalRate(&fRate), TC_E_MERCHANT);
    EXPECT_EQ(fRate, 0.0f);
    EXPECT_EQ(calc.GetTransactionID(&nTID), TC_E_MERCHANT);
    EXPECT_EQ(nTID, 0);
    EXPECT_TRUE(fetch.Calls().empty());
    EXPECT_TRUE(calc.ZIPSet);
    EXPECT_EQ(Text(calc.ZIP), u"02134");
    EXPECT_EQ(TaxCalcLogLines(), (std::vector<std::string>{"CTaxCalcImp::Error(80040200)",
                                                           "CTaxCalcImp::Error(80040200)"}));

    calc.SetMID(12345);
    fetch.Answer("7.25,Sales,MA,6.25,Suffolk,0,Boston,1,02134\r\n");
    EXPECT_EQ(calc.GetTotalRate(&fRate), 0);
    ASSERT_EQ(fetch.Calls().size(), 1u);
    EXPECT_EQ(fetch.Calls()[0].path, "/tc/rates.cgi?V1&MID=12345&Pwd=pw&ZIP=02134");
    EXPECT_FLOAT_EQ(fRate, 7.25f);
}

} // namespace
} // namespace zentab::test
