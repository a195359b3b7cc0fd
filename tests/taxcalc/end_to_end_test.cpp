// The query object through the real transport: a scripted HTTP server on 127.0.0.1, reached through
// the RateHost and RatePort settings, sees the request and sends the answer.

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

class TaxCalcEndToEndTest : public TransportTest {
protected:
    // Points the settings at the server; the transport reads them at every query.
    static void UseServer(const ScriptedServer& server) {
        ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, "127.0.0.1"));
        ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueRatePort, server.port()));
    }

    // The request line and the header block that arrived.
    static std::string RequestLine(const std::string& request) {
        return request.substr(0, request.find("\r\n"));
    }
};

TEST_F(TaxCalcEndToEndTest, ALocationQueryTravelsToTheServerAndBack) {
    ScriptedServer server(ScriptedServer::Answer(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
        "6.875,Sales,MN,6.875,Ramsey,0.5,Saint Paul,0.5,55101,55102\r\n"));
    UseServer(server);

    CTaxCalcImp calc;
    calc.SetMID(12345);
    calc.SetPassword(W(u"12345").c_str());
    calc.SetCity(W(u"Saint Paul & \u00c9ly").c_str());
    calc.SetCounty(W(u"Ramsey").c_str());
    calc.SetState(W(u"MN").c_str());
    float fRate = -1;
    EXPECT_EQ(calc.GetTotalRate(&fRate), 0);

    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    // Blanks reach the wire as "+", the other bytes as the object encoded them.
    EXPECT_EQ(RequestLine(request), "GET /tc/rates.cgi?V1&MID=12345&Pwd=12345"
                                    "&CCI=Saint+Paul+%26+%C9ly&CCO=Ramsey&CST=MN HTTP/1.1");
    EXPECT_NE(request.find("\r\nUser-Agent: Vexa\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nReferer: Vexa\r\n"), std::string::npos);

    EXPECT_FLOAT_EQ(fRate, 6.875f);
    EXPECT_FALSE(calc.UseTax);
    EXPECT_EQ(Text(calc.State), u"MN");
    EXPECT_FLOAT_EQ(calc.StateRate, 6.875f);
    EXPECT_EQ(Text(calc.County), u"Ramsey");
    EXPECT_FLOAT_EQ(calc.CountyRate, 0.5f);
    EXPECT_EQ(Text(calc.City), u"Saint Paul");
    EXPECT_FLOAT_EQ(calc.CityRate, 0.5f);
    EXPECT_EQ(Text(calc.ZIP), u"55101,55102");
    EXPECT_TRUE(TaxCalcLogLines().empty());
}

TEST_F(TaxCalcEndToEndTest, AServiceErrorComesBackAsItsCode) {
    ScriptedServer server(ScriptedServer::Answer("HTTP/1.1 200 OK\r\n\r\nERR2147746308\r\n"));
    UseServer(server);

    CTaxCalcImp calc;
    calc.SetMID(12345);
    calc.SetPassword(W(u"12345").c_str());
    calc.SetZIP(W(u"99999").c_str());
    std::int32_t nTID = -1;
    EXPECT_EQ(calc.GetTransactionID(&nTID), TC_E_ZIP);
    EXPECT_EQ(nTID, 0);

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(RequestLine(server.requests()[0]),
              "GET /tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=99999&Amt=0.00 HTTP/1.1");
    EXPECT_EQ(TaxCalcLogLines(), std::vector<std::string>{"CTaxCalcImp::Error(80040204)"});
}

} // namespace
} // namespace zentab::test
