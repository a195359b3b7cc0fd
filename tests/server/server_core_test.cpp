// The rate service's core without a network: query decoding, the rate table, the answer texts.

#include "server/query.h"
#include "server/rate_answer.h"
#include "server/rate_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

namespace {

const std::string kHeader =
    "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate\n";

TEST(QueryDecodeTest, DecodesKeysAndValues) {
    struct CASE {
        const char* pszQuery;
        std::vector<std::tuple<std::string, std::string, bool>> expected;
    };
    const CASE cases[] = {
        {"V1&MID=12345&Pwd=", {{"V1", "", false}, {"MID", "12345", true}, {"Pwd", "", true}}},
        {"CCI=New+York&CCO=a%20b", {{"CCI", "New York", true}, {"CCO", "a b", true}}},
        // An escaped "+" is a plus sign; escapes take either case of hex digit.
        {"x=1%2B1&y=%2b", {{"x", "1+1", true}, {"y", "+", true}}},
        // Windows-1252 bytes come out as UTF-8, including the ones above 0x7F below 0xA0.
        {"CCI=Ca%F1on&e=%80&q=%93",
         {{"CCI", "Ca\xC3\xB1on", true}, {"e", "\xE2\x82\xAC", true}, {"q", "\xE2\x80\x9C", true}}},
        {"a=%00b", {{"a", std::string("\0b", 2), true}}},
        // Empty parts are skipped; a value may hold "=".
        {"&&a=1&&b=x=y&", {{"a", "1", true}, {"b", "x=y", true}}},
        {"", {}},
        {"%50wd=s", {{"Pwd", "s", true}}},
    };
    for (const CASE& c : cases) {
        std::vector<QUERY_PARAM> params;
        ASSERT_TRUE(DecodeQuery(c.pszQuery, params)) << c.pszQuery;
        ASSERT_EQ(params.size(), c.expected.size()) << c.pszQuery;
        for (size_t i = 0; i < params.size(); ++i) {
            EXPECT_EQ(params[i].strKey, std::get<0>(c.expected[i])) << c.pszQuery;
            EXPECT_EQ(params[i].strValue, std::get<1>(c.expected[i])) << c.pszQuery;
            EXPECT_EQ(params[i].bHasValue, std::get<2>(c.expected[i])) << c.pszQuery;
        }
    }
}

TEST(QueryDecodeTest, RejectsBrokenEscapes) {
    for (const char* pszQuery : {"a=%", "a=%4", "a=%G0", "a=%0G", "%zz=1", "a=1&b=%", "a=%%41"}) {
        std::vector<QUERY_PARAM> params;
        EXPECT_FALSE(DecodeQuery(pszQuery, params)) << pszQuery;
    }
}

TEST(Cp1252Test, EveryByteSurvivesTheRoundTrip) {
    for (int n = 1; n < 256; ++n) {
        std::string byte(1, static_cast<char>(n));
        EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(byte)), byte) << n;
    }
}

TEST(Cp1252Test, UnmappableAndInvalidUtf8BecomeQuestionMarks) {
    struct CASE {
        std::string strUtf8;
        std::string strCp1252;
    };
    const CASE cases[] = {
        {"Fr\xC3\xA9mont", "Fr\xE9mont"},
        {"\xE2\x82\xAC 5", "\x80 5"},
        {"\xE4\xB8\xAD", "?"},       // CJK: not in the code page
        {"\xF0\x9F\x98\x80!", "?!"}, // four-byte sequence
        {"a\xC3", "a?"},             // cut short
        {"\xC3(", "?("},             // bad continuation byte
        {"\xFF\xFE", "??"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(Utf8ToCp1252(c.strUtf8), c.strCp1252) << c.strUtf8;
}

TEST(LogMaskTest, PasswordValuesAndControlBytesNeverReachTheLog) {
    struct CASE {
        std::string strTarget;
        std::string strLogged;
    };
    const CASE cases[] = {
        {"/tc/rates.cgi?V1&MID=1&Pwd=hunter2&ZIP=02134",
         "/tc/rates.cgi?V1&MID=1&Pwd=***&ZIP=02134"},
        {"/x?pwd=a&PASSWORD=b&NewPass=c", "/x?pwd=***&PASSWORD=***&NewPass=***"},
        {"/x?%50wd=a", "/x?%50wd=***"},
        {"/x?%zzPwd=a&Pwd", "/x?%zzPwd=***&Pwd"},
        {"/x?Pwd=a=b&Pwd=", "/x?Pwd=***&Pwd=***"},
        {std::string("/a\nb?c=\x01\\", 9), "/a\\x0Ab?c=\\x01\\x5C"},
        {"/no-query", "/no-query"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(MaskTargetForLog(c.strTarget), c.strLogged) << c.strTarget;
}

TEST(HtmlEscapeTest, EscapesMarkupCharacters) {
    EXPECT_EQ(HtmlEscape("<a href=\"x\">Tom's & Jerry's</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; Jerry&#39;s&lt;/a&gt;");
}

TEST(NumberParseTest, CustomerIdsAndAmounts) {
    struct MID_CASE {
        const char* pszText;
        std::optional<uint32_t> expected;
    };
    const MID_CASE mids[] = {{"12345", 12345u}, {"1", 1u},          {"2147483647", 2147483647u},
                             {"0", {}},         {"2147483648", {}}, {"-1", {}},
                             {"", {}},          {"12a", {}},        {"99999999999", {}},
                             {" 1", {}},        {"007", 7u}};
    for (const MID_CASE& c : mids)
        EXPECT_EQ(ParseMID(c.pszText), c.expected) << c.pszText;

    struct AMT_CASE {
        const char* pszText;
        std::optional<int64_t> expected;
    };
    const AMT_CASE amounts[] = {
        {"0.00", 0},          {"12.5", 1250}, {"12.34", 1234},
        {"7", 700},           {"1.234", {}},  {"-1.00", {}},
        {"1.", {}},           {".5", {}},     {"", {}},
        {"1e3", {}},          {"1,00", {}},   {"999999999999.99", 99999999999999},
        {"1000000000000", {}}};
    for (const AMT_CASE& c : amounts)
        EXPECT_EQ(ParseAmountCents(c.pszText), c.expected) << c.pszText;
}

TEST(RateTableTest, RejectsBadFilesWithTheLineAndReason) {
    struct CASE {
        std::string strText;
        const char* pszError;
    };
    const std::string kRow = "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25\n";
    const CASE cases[] = {
        {"", "no header"},
        {"# only a comment\n", "no header"},
        {"zip,state\n" + kRow, "line 1: expected the header"},
        {kHeader, "no rows"},
        {kHeader + "2134,MA,Suffolk,Allston,6.25,0,0,0,6.25\n",
         "line 2: ZIP code is not five digits"},
        {kHeader + "0213A,MA,Suffolk,Allston,6.25,0,0,0,6.25\n", "ZIP code"},
        {kHeader + "02134,XX,Suffolk,Allston,6.25,0,0,0,6.25\n", "unknown state code \"XX\""},
        {kHeader + "02134,ma,Suffolk,Allston,6.25,0,0,0,6.25\n", "unknown state code"},
        {kHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0\n", "expected 9 fields, found 8"},
        {kHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,x\n", "more than 9 fields"},
        {kHeader + "02134,MA,Suffolk,Allston,6.25,-1,0,0,5.25\n", "rate \"-1\""},
        {kHeader + "02134,MA,Suffolk,Allston,6.25,,0,0,6.25\n", "rate \"\""},
        {kHeader + "02134,MA,Suffolk,Allston,6.25,1e1,0,0,16.25\n", "rate \"1e1\""},
        {kHeader + "02134,MA,Suffolk,Allston,6.,0,0,0,6\n", "rate \"6.\""},
        {kHeader + "02134,MA,Suffolk,Allston,101,0,0,0,101\n", "rate \"101\""},
        {kHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.5\n", "not the sum"},
        {kHeader + "02134,MA,Suf\"folk,Allston,6.25,0,0,0,6.25\n", "not usable"},
        {kHeader + "02134,MA,Suffolk,All\tston,6.25,0,0,0,6.25\n", "not usable"},
        {kHeader + "02134,MA,Suffolk,All\xC3,6.25,0,0,0,6.25\n", "not usable"},
        {kHeader + kRow + "# comment\n\n" + kRow, "line 5: ZIP code 02134 appears twice"},
    };
    for (const CASE& c : cases) {
        CRateTable table;
        std::string strError;
        EXPECT_FALSE(table.Parse(c.strText, strError)) << c.strText;
        EXPECT_NE(strError.find(c.pszError), std::string::npos) << strError << " / " << c.pszError;
        EXPECT_EQ(table.size(), 0u);
    }
}

TEST(RateTableTest, ReadsCommentsCrLfAndLooksUpByZIPAndCity) {
    CRateTable table;
    std::string strError;
    ASSERT_TRUE(table.Parse("# rates\r\n" + kHeader +
                                "60601,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25\r\n"
                                "60007,IL,Cook,Elk Grove Village,6.25,1.75,1,0,9\r\n"
                                "60106,IL,DuPage,Elk Grove Village,6.25,0.25,1,0,7.5\r\n"
                                "60602,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25",
                            strError))
        << strError;
    EXPECT_EQ(table.size(), 4u);
    const RATE_ROW* pRow = table.FindZIP("60601");
    ASSERT_NE(pRow, nullptr);
    EXPECT_EQ(pRow->strCity, "Chicago");
    EXPECT_EQ(pRow->fCombinedRate, 10.25);
    EXPECT_EQ(pRow->fSpecialRate, 1.0);
    EXPECT_EQ(table.FindZIP("60603"), nullptr);
    EXPECT_EQ(table.FindCity("IL", "", "chicago").size(), 2u);
    EXPECT_EQ(table.FindCity("IL", "dupage county", "Elk Grove Village").size(), 1u);
    EXPECT_TRUE(table.FindCity("NY", "", "Chicago").empty());

    // A city lookup joins the ZIP codes in order; a city whose ZIP codes differ in rate is not
    // answered as a whole, unless the county makes it one.
    RATE_REQUEST request;
    RATE_ANSWER answer;
    request.optState = "Illinois";
    request.optCity = "Chicago";
    ASSERT_EQ(ResolveRates(table, request, answer), 0u);
    EXPECT_EQ(FormatRateLine(answer, std::nullopt),
              "10.25,Sales,IL,6.25,Cook,1.75,Chicago,1.25,60601,60602\r\n");
    request.optCity = "Elk Grove Village";
    EXPECT_EQ(ResolveRates(table, request, answer), kResultFailed);
    request.optCounty = "DuPage";
    ASSERT_EQ(ResolveRates(table, request, answer), 0u);
    EXPECT_EQ(FormatRateLine(answer, 7),
              "TID=7,7.5,Sales,IL,6.25,DuPage,0.25,Elk Grove Village,1,60106\r\n");
    // The ZIP code wins when both are given.
    request.optZIP = "60007";
    ASSERT_EQ(ResolveRates(table, request, answer), 0u);
    EXPECT_EQ(answer.strZIPs, "60007");
}

TEST(RateTableTest, CityOverSeveralCountiesNamesNone) {
    CRateTable table;
    std::string strError;
    ASSERT_TRUE(table.Parse(kHeader + "01001,MA,Hampden,Twotown,6.25,0,0,0,6.25\n"
                                      "01002,MA,Hampshire,Twotown,6.25,0,0,0,6.25\n",
                            strError));
    RATE_REQUEST request;
    request.optState = "MA";
    request.optCity = "Twotown";
    RATE_ANSWER answer;
    ASSERT_EQ(ResolveRates(table, request, answer), 0u);
    EXPECT_EQ(FormatRateLine(answer, std::nullopt),
              "6.25,Sales,MA,6.25,,0,Twotown,0,01001,01002\r\n");
}

TEST(RateAnswerTest, RatesAreWrittenTheShortestExactWay) {
    struct CASE {
        const char* pszText;
        const char* pszFormatted;
    };
    const CASE cases[] = {{"6.25", "6.25"},   {"0", "0"},
                          {"8.875", "8.875"}, {"4.50", "4.5"},
                          {"6.00", "6"},      {"6.35", "6.35"},
                          {"100", "100"},     {"0.1", "0.1"},
                          {"0.001", "0.001"}, {"7.1234567", "7.1234567"}};
    for (const CASE& c : cases) {
        double fRate = -1;
        ASSERT_TRUE(ParseRateText(c.pszText, fRate)) << c.pszText;
        EXPECT_EQ(FormatRate(fRate), c.pszFormatted) << c.pszText;
    }
}

TEST(RateAnswerTest, ErrorsAreUnsignedDecimalCodes) {
    EXPECT_EQ(FormatError(kResultBadLogin), "ERR2147746304\r\n");
    EXPECT_EQ(FormatError(kResultBadZIP), "ERR2147746308\r\n");
}

TEST(RateAnswerTest, RequestReading) {
    struct CASE {
        const char* pszQuery;
        uint32_t nCode;
    };
    const CASE cases[] = {
        {"V1&MID=5&Pwd=5&ZIP=02134", 0},
        {"V1&MID=5&Pwd=5&ZIP=02134&Amt=1.00&PC=7", 0},
        {"V1&MID=0&Pwd=0&ZIP=02134", kResultBadLogin},
        {"V1&Pwd=0&ZIP=02134", kResultBadLogin},
        {"MID=5&Pwd=5&ZIP=02134", kResultFailed},
        {"V1=2&MID=5&Pwd=5&ZIP=02134", kResultFailed},
        {"V1&MID=5&Pwd=5&ZIP=02134&Amt=", kResultFailed},
    };
    for (const CASE& c : cases) {
        std::vector<QUERY_PARAM> params;
        ASSERT_TRUE(DecodeQuery(c.pszQuery, params));
        RATE_REQUEST request;
        EXPECT_EQ(ReadRateRequest(params, request), c.nCode) << c.pszQuery;
    }
}

TEST(RateAnswerTest, TaxIsRoundedToTheCent) {
    EXPECT_EQ(TaxCents(1000, 6.25), 63);  // 0.625
    EXPECT_EQ(TaxCents(1000, 8.875), 89); // 0.8875
    EXPECT_EQ(TaxCents(0, 10.25), 0);
    EXPECT_EQ(TaxCents(123456, 8.875), 10957); // 109.5672
}

// The committed sample table: complete rates only, as its README promises.
TEST(SampleTableTest, HoldsOnlyKnownCompleteRates) {
    CRateTable table;
    std::string strError;
    ASSERT_TRUE(table.LoadFile(ZENTAB_SOURCE_DIR "/data/rates.csv", strError)) << strError;
    const std::map<std::string, double> stateRates = {
        {"CT", 6.35}, {"DC", 6}, {"IN", 7}, {"KY", 6}, {"ME", 5.5}, {"MD", 6}, {"MA", 6.25},
        {"MI", 6},    {"RI", 7}, {"DE", 0}, {"MT", 0}, {"NH", 0},   {"OR", 0}};
    const std::set<std::string> nycCounties = {"New York", "Kings", "Bronx", "Queens", "Richmond"};
    size_t nNYC = 0, nChicago = 0;
    for (int n = 0; n < 100000; ++n) {
        char szZIP[6];
        std::snprintf(szZIP, sizeof szZIP, "%05d", n);
        const RATE_ROW* pRow = table.FindZIP(szZIP);
        if (pRow == nullptr)
            continue;
        if (pRow->strState == "NY") {
            ++nNYC;
            EXPECT_TRUE(nycCounties.count(pRow->strCounty)) << szZIP;
            EXPECT_EQ(pRow->fCombinedRate, 8.875) << szZIP;
            EXPECT_EQ(pRow->fCityRate, 4.5) << szZIP;
        } else if (pRow->strState == "IL") {
            ++nChicago;
            EXPECT_EQ(pRow->strCity, "Chicago") << szZIP;
            EXPECT_EQ(pRow->fCombinedRate, 10.25) << szZIP;
        } else {
            auto it = stateRates.find(pRow->strState);
            ASSERT_NE(it, stateRates.end()) << szZIP << " " << pRow->strState;
            EXPECT_EQ(pRow->fCombinedRate, it->second) << szZIP;
            EXPECT_EQ(pRow->fCountyRate + pRow->fCityRate + pRow->fSpecialRate, 0) << szZIP;
        }
    }
    EXPECT_GT(nNYC, 100u);
    EXPECT_GT(nChicago, 40u);
}

} // namespace
