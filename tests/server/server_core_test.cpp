// The rate service's core without a network: query decoding, the rate table, the answer texts.

#include "server/accounts/html_escape.h"
#include "server/http/query_string.h"
#include "server/rates/query.h"
#include "server/rates/rate_answer.h"
#include "server/rates/rate_table.h"
#include "support/cp1252.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <vector>

using namespace zentab;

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
        // Overlong forms, surrogates and values above U+10FFFF are no characters: each byte
        // becomes "?", so no "/" or "," passes in disguise.
        {"\xC0\xAF", "??"},
        {"\xE0\x80\xAC", "???"},
        {"\xED\xA0\x80", "???"},
        {"\xF4\x90\x80\x80", "????"},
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

const std::string kDatedHeader =
    "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate,"
    "first_day,last_day\n";

int32_t Day(const char* pszIso) {
    int64_t nDay = 0;
    EXPECT_TRUE(ParseIsoDay(pszIso, nDay)) << pszIso;
    return static_cast<int32_t>(nDay);
}

const int32_t kToday = static_cast<int32_t>(DaysFromCivil(2026, 12, 17));

const std::string kCodedHeader =
    "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate,"
    "county_code,city_code,special_name,special_code\n";

// The code columns, with and without dates, reach the answer; a table without them gives
// empty codes. A city whose rows disagree on a code names none.
TEST(RateTableTest, CodeColumnsReachTheAnswer) {
    struct CASE {
        const char* pszWhat;
        std::string strText;
        RATE_REQUEST request;
        std::vector<std::string> want; // county code, city code, special name, special code
    };
    RATE_REQUEST chicago;
    chicago.optZIP = "60601";
    RATE_REQUEST byCity;
    byCity.optState = "IL";
    byCity.optCity = "Chicago";
    const std::string kChicago = "60601,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25";
    const CASE cases[] = {
        {"no code columns", kHeader + kChicago + "\n", chicago, {"", "", "", ""}},
        {"codes",
         kCodedHeader + kChicago + ",17031, 14000 ,Transit Authority,RTA\n",
         chicago,
         {"17031", "14000", "Transit Authority", "RTA"}},
        {"codes after dates",
         kDatedHeader.substr(0, kDatedHeader.size() - 1) +
             ",county_code,city_code,special_name,special_code\n" + kChicago +
             ",2026-01-01,,17031,14000,,\n",
         chicago,
         {"17031", "14000", "", ""}},
        {"a city whose rows disagree on the city code",
         kCodedHeader + kChicago + ",17031,14000,Transit Authority,RTA\n" +
             "60602,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25,17031,14001,Transit Authority,RTA\n",
         byCity,
         {"17031", "", "Transit Authority", "RTA"}},
    };
    for (const CASE& c : cases) {
        CRateTable table;
        std::string strError;
        ASSERT_TRUE(table.Parse(c.strText, strError)) << c.pszWhat << ": " << strError;
        RATE_ANSWER answer;
        ASSERT_EQ(ResolveRates(table, c.request, kToday, answer), 0u) << c.pszWhat;
        EXPECT_EQ(std::vector<std::string>({answer.strCountyCode, answer.strCityCode,
                                            answer.strSpecialName, answer.strSpecialCode}),
                  c.want)
            << c.pszWhat;
        EXPECT_TRUE(answer.bCountyLevies && answer.bCityLevies && answer.bSpecialLevies);
    }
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
        {"zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate,"
         "first_day\n" +
             kRow,
         "line 1: expected the header"},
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
        {kHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0.0000001,6.2500001\n", "rate \"0.0000001\""},
        {kHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.5\n", "line 2: combined rate 6.5 is not"},
        // The sum is checked exactly: 0.1 + 0.2 is 0.3 here, and 0.3 + 0.000001 is not.
        {kHeader + "10001,NY,New York,New York,4,0.1,0.2,0.000001,4.3\n", "not the sum"},
        {kHeader + "10001,NY,New York,New York,4,0,4.5,0.375,8.5\n", "not the sum"},
        {kHeader + "02134,MA,Suf\"folk,Allston,6.25,0,0,0,6.25\n", "not usable"},
        {kHeader + "02134,MA,Suffolk,All\tston,6.25,0,0,0,6.25\n", "not usable"},
        {kHeader + "02134,MA,Suffolk,All\xC3,6.25,0,0,0,6.25\n", "not usable"},
        {kHeader + kRow + "# comment\n\n" + kRow,
         "line 5: ZIP code 02134 (open-ended) overlaps line 2 (open-ended)"},
        // The checked-through line is read: its day must be one, and a file states it once.
        {"# checked-through: 2026-13-01\n" + kHeader + kRow,
         "line 1: checked-through day \"2026-13-01\" is not a date written YYYY-MM-DD"},
        {kHeader + "# checked-through:\n" + kRow, "line 2: checked-through day \"\""},
        {kHeader + "# checked-through: 17.12.2026\n" + kRow, "checked-through day \"17.12.2026\""},
        {"# checked-through: 2026-12-17\n" + kHeader + "# checked-through: 2026-12-18\n" + kRow,
         "line 3: a second checked-through line (the first is line 1)"},
        // Periods: dates must be real days, first not after last, and no two periods of one ZIP
        // code may share a day.
        {kDatedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25\n", "expected 11 fields"},
        {kDatedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,2026-02-30,\n",
         "line 2: first day \"2026-02-30\" is not a date"},
        {kDatedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,,2025-13-01\n",
         "last day \"2025-13-01\""},
        {kDatedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,2026-1-01,\n", "first day"},
        {kDatedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,20260101,\n", "first day"},
        {kDatedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,2026-07-01,2026-06-30\n",
         "first day 2026-07-01 is after last day 2026-06-30"},
        {kDatedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,,2026-06-30\n" +
             "02134,MA,Suffolk,Allston,6.5,0,0,0,6.5,2026-06-30,\n",
         "line 3: ZIP code 02134 from 2026-06-30 overlaps line 2 (until 2026-06-30)"},
        {kDatedHeader + "02134,MA,Suffolk,Allston,6.5,0,0,0,6.5,2026-07-01,\n" +
             "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,2026-01-01,2026-12-31\n",
         "line 2: ZIP code 02134 from 2026-07-01 overlaps line 3 (2026-01-01 to 2026-12-31)"},
        {kDatedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,2026-01-01,\n" +
             "02134,MA,Suffolk,Allston,6.5,0,0,0,6.5,2026-07-01,\n",
         "line 3: ZIP code 02134 from 2026-07-01 overlaps line 2 (from 2026-01-01, open-ended)"},
        // The code columns: after the dates when there are dates, all four or none.
        {kHeader.substr(0, kHeader.size() - 1) + ",county_code,city_code\n" + kRow,
         "line 1: expected the header"},
        {kHeader.substr(0, kHeader.size() - 1) +
             ",county_code,city_code,special_name,special_code,first_day,last_day\n" + kRow,
         "line 1: expected the header"},
        {kCodedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,25025\n",
         "expected 13 fields, found 10"},
        {kCodedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,250\"25,,,\n", "code \""},
        {kCodedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,,,," + std::string(33, '7') +
             "\n",
         "at most 32 bytes"},
        {kCodedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,,,Tr\x01nsit,\n",
         "special district name"},
    };
    for (const CASE& c : cases) {
        CRateTable table;
        std::string strError;
        EXPECT_FALSE(table.Parse(c.strText, strError)) << c.strText;
        EXPECT_NE(strError.find(c.pszError), std::string::npos) << strError << " / " << c.pszError;
        EXPECT_EQ(table.size(), 0u);
    }
    // With a source the error names it too.
    CRateTable table;
    std::string strError;
    EXPECT_FALSE(table.Parse(kHeader + "0213,MA,Suffolk,Allston,6.25,0,0,0,6.25\n", strError,
                             "tables/MA.csv"));
    EXPECT_EQ(strError, "tables/MA.csv, line 2: ZIP code is not five digits");
}

TEST(RateTableTest, ReadsCommentsCrLfAndLooksUpByZIPAndCity) {
    CRateTable table;
    std::string strError;
    ASSERT_TRUE(table.Parse("\xEF\xBB\xBF# rates\r\n" + kHeader +
                                "60601,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25\r\n"
                                "60007,IL,Cook,Elk Grove Village,6.25,1.75,1,0,9\r\n"
                                "60106,IL,DuPage,Elk Grove Village,6.25,0.25,1,0,7.5\r\n"
                                "60602,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25",
                            strError))
        << strError;
    EXPECT_EQ(table.size(), 4u);
    const RATE_ROW* pRow = table.FindZIP("60601", kToday);
    ASSERT_NE(pRow, nullptr);
    EXPECT_EQ(table.Name(pRow->nCity), "Chicago");
    EXPECT_EQ(pRow->CombinedRate(), 10250000u);
    EXPECT_EQ(pRow->nSpecialRate, 1000000u);
    EXPECT_EQ(table.FindZIP("60603", kToday), nullptr);
    EXPECT_EQ(table.FindZIP("6060", kToday), nullptr);
    EXPECT_EQ(table.FindCity("IL", "", "chicago", kToday).size(), 2u);
    EXPECT_EQ(table.FindCity("IL", "dupage county", "Elk Grove Village", kToday).size(), 1u);
    EXPECT_TRUE(table.FindCity("NY", "", "Chicago", kToday).empty());

    // A city lookup joins the ZIP codes in order; a city whose ZIP codes differ in rate is not
    // answered as a whole, unless the county makes it one.
    RATE_REQUEST request;
    RATE_ANSWER answer;
    request.optState = "Illinois";
    request.optCity = "Chicago";
    ASSERT_EQ(ResolveRates(table, request, kToday, answer), 0u);
    EXPECT_EQ(FormatRateLine(answer, std::nullopt),
              "10.25,Sales,IL,6.25,Cook,1.75,Chicago,2.25,60601,60602\r\n");
    request.optCity = "Elk Grove Village";
    EXPECT_EQ(ResolveRates(table, request, kToday, answer), kResultFailed);
    request.optCounty = "DuPage";
    ASSERT_EQ(ResolveRates(table, request, kToday, answer), 0u);
    EXPECT_EQ(FormatRateLine(answer, 7),
              "TID=7,7.5,Sales,IL,6.25,DuPage,0.25,Elk Grove Village,1,60106\r\n");
    // The ZIP code wins when both are given.
    request.optZIP = "60007";
    ASSERT_EQ(ResolveRates(table, request, kToday, answer), 0u);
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
    ASSERT_EQ(ResolveRates(table, request, kToday, answer), 0u);
    EXPECT_EQ(FormatRateLine(answer, std::nullopt),
              "6.25,Sales,MA,6.25,,0,Twotown,0,01001,01002\r\n");
}

// Names are UTF-8 by the rules of DecodeUtf8: what it refuses (overlong forms, surrogates,
// sequences cut short, values above U+10FFFF) never gets into the table, nor do C1 controls. An
// overlong "," would otherwise reach the rate line, where a reader that decodes it would take the
// rest of the name for the next rate.
TEST(RateTableTest, NamesAreWellFormedUtf8WithoutControls) {
    struct CASE {
        const char* pszCity;
        bool bOk;
    };
    const CASE cases[] = {
        {"Allston", true},
        {"Ca\xC3\xB1on City", true},         // U+00F1
        {"Euro\xE2\x82\xACville", true},     // U+20AC
        {"Smile\xF0\x9F\x98\x80town", true}, // U+1F600
        {"Comma\xC0\xACTown", false},        // an overlong comma
        {"Slash\xE0\x80\xAFTown", false},    // an overlong slash, three bytes
        {"Half\xED\xA0\x80Town", false},     // a surrogate
        {"Big\xF4\x90\x80\x80Town", false},  // above U+10FFFF
        {"Cut\xE2\x82", false},
        {"Stray\x80Town", false},
        {"Csi\xC2\x9BTown", false}, // U+009B, a C1 control
        {"Bell\x07Town", false},
    };
    for (const CASE& c : cases) {
        CRateTable table;
        std::string strError;
        EXPECT_EQ(
            table.Parse(kHeader + "01001,MA,Hampden," + c.pszCity + ",6.25,0,0,0,6.25\n", strError),
            c.bOk)
            << c.pszCity << ": " << strError;
        if (!c.bOk) {
            EXPECT_NE(strError.find("line 2: county or city name is not usable"), std::string::npos)
                << strError;
        }
    }
}

// The three rates on the wire add up to the combined rate: the special districts' rate goes with
// the city where the place has a city rate, else with the county. The taxes are the
// calculator's: each shown rate text read as a float, per jurisdiction, half a cent up.
TEST(RateAnswerTest, SpecialDistrictsAreShownWithTheLocalJurisdiction) {
    CRateTable table;
    std::string strError;
    ASSERT_TRUE(table.Parse(kHeader + "10001,NY,New York,New York,4,0,4.5,0.375,8.875\n"
                                      "60601,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25\n"
                                      "90001,CA,Los Angeles,Florence,6,0.25,0,3.5,9.75\n"
                                      "97001,OR,Wasco,Antelope,0,0,0,0.5,0.5\n"
                                      "06001,CT,Hartford,Avon,6.35,0,0,0,6.35\n",
                            strError))
        << strError;
    struct CASE {
        const char* pszZIP;
        const char* pszAmount;
        const char* pszLine;
        int64_t nState, nCounty, nCity, nSpecial;
    };
    const CASE cases[] = {
        {"10001", "100.00", "8.875,Sales,NY,4,New York,0,New York,4.875,10001\r\n", 400, 0, 488,
         38},
        {"60601", "100.00", "10.25,Sales,IL,6.25,Cook,1.75,Chicago,2.25,60601\r\n", 625, 175, 225,
         100},
        {"90001", "100.00", "9.75,Sales,CA,6,Los Angeles,3.75,Florence,0,90001\r\n", 600, 375, 0,
         350},
        {"97001", "10.00", "0.5,Sales,OR,0,Wasco,0.5,Antelope,0,97001\r\n", 0, 5, 0, 5},
        // Half a cent per jurisdiction: 0.375 of 1 dollar is 0.375 cent, 4.875 of it 4.875.
        {"10001", "1.00", "8.875,Sales,NY,4,New York,0,New York,4.875,10001\r\n", 4, 0, 5, 0},
        // The float nearest 6.35 is a little below it: 10 dollars give 63 cents, not 64, as on
        // the calculator's screen.
        {"06001", "10.00", "6.35,Sales,CT,6.35,Hartford,0,Avon,0,06001\r\n", 63, 0, 0, 0},
    };
    for (const CASE& c : cases) {
        RATE_REQUEST request;
        request.optZIP = c.pszZIP;
        request.optAmountCents = ParseAmountCents(c.pszAmount);
        RATE_ANSWER answer;
        ASSERT_EQ(ResolveRates(table, request, kToday, answer), 0u) << c.pszZIP;
        EXPECT_EQ(FormatRateLine(answer, std::nullopt), c.pszLine);
        EXPECT_EQ(answer.nStateRate + answer.nCountyRate + answer.nCityRate, answer.nCombinedRate);
        TAX_SPLIT tax = SplitTax(*request.optAmountCents, answer);
        EXPECT_EQ(tax.nState, c.nState) << c.pszZIP << " " << c.pszAmount;
        EXPECT_EQ(tax.nCounty, c.nCounty) << c.pszZIP << " " << c.pszAmount;
        EXPECT_EQ(tax.nCity, c.nCity) << c.pszZIP << " " << c.pszAmount;
        EXPECT_EQ(tax.nSpecial, c.nSpecial) << c.pszZIP << " " << c.pszAmount;
    }
}

// "# checked-through: DAY" is a comment to anything else that reads the file, and the day through
// which its rates were checked to the loader; other comments stay comments.
TEST(RateTableTest, ReadsTheCheckedThroughDay) {
    const std::string kRow = "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25\n";
    struct CASE {
        std::string strText;
        const char* pszDay; // nullptr: none stated
    };
    const CASE cases[] = {
        {"# checked-through: 2026-12-17\n" + kHeader + kRow, "2026-12-17"},
        {"\xEF\xBB\xBF#checked-through:2026-12-17\r\n" + kHeader + kRow, "2026-12-17"},
        {"#   Checked-Through:   2026-12-17  \n" + kHeader + kRow, "2026-12-17"},
        {kHeader + kRow + "# checked-through: 2026-12-17", "2026-12-17"},
        {"# checked through 2026-12-17\n" + kHeader + kRow, nullptr},
        {"# not checked-through: 2026-12-17\n" + kHeader + kRow, nullptr},
        {kHeader + kRow, nullptr},
    };
    for (const CASE& c : cases) {
        CRateTable table;
        std::string strError;
        ASSERT_TRUE(table.Parse(c.strText, strError, "MA.csv")) << c.strText << strError;
        EXPECT_EQ(table.size(), 1u);
        if (c.pszDay == nullptr) {
            EXPECT_TRUE(table.CheckedThrough().empty()) << c.strText;
            continue;
        }
        ASSERT_EQ(table.CheckedThrough().size(), 1u) << c.strText;
        EXPECT_EQ(table.CheckedThrough()[0].strSource, "MA.csv");
        EXPECT_EQ(table.CheckedThrough()[0].nDay, Day(c.pszDay)) << c.strText;
    }
}

// A file checked more than 90 days before today is named in a warning; a fresh one, one checked
// "in the future" and one without the line are not.
TEST(RateTableTest, WarnsOfFilesCheckedMoreThanNinetyDaysAgo) {
    CRateTable table;
    std::string strError;
    ASSERT_TRUE(table.Parse("# checked-through: 2026-09-18\n" + kHeader +
                                "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25\n",
                            strError, "tables/MA.csv"))
        << strError;
    const int32_t nChecked = Day("2026-09-18");
    struct CASE {
        int32_t nToday;
        size_t nWarnings;
    };
    const CASE cases[] = {{nChecked - 1, 0},
                          {nChecked, 0},
                          {nChecked + 90, 0},
                          {nChecked + 91, 1},
                          {nChecked + 4000, 1}};
    for (const CASE& c : cases)
        EXPECT_EQ(StaleTableWarnings(table, c.nToday).size(), c.nWarnings) << c.nToday - nChecked;
    EXPECT_EQ(
        StaleTableWarnings(table, nChecked + 120),
        std::vector<std::string>{"rate table tables/MA.csv was checked through 2026-09-18, "
                                 "120 days ago (more than 90): its rates may be out of date"});
    ASSERT_TRUE(table.Parse(kHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25\n", strError));
    EXPECT_TRUE(StaleTableWarnings(table, nChecked + 4000).empty());
}

TEST(RateTableTest, TheRowInForceOnTheDayAnswers) {
    CRateTable table;
    std::string strError;
    ASSERT_TRUE(table.Parse(kDatedHeader +
                                // A rate change on 2026-07-01, rows out of order.
                                "10001,NY,New York,New York,4,0,4.5,0.5,9,2026-07-01,\n"
                                "10001,NY,New York,New York,4,0,4.5,0.375,8.875,,2026-06-30\n"
                                // A ZIP code that starts, one that ends, one with a gap.
                                "10002,NY,New York,New York,4,0,4.5,0.375,8.875,2026-07-01,\n"
                                "10003,NY,New York,New York,4,0,4.5,0.375,8.875,,2026-06-30\n"
                                "10004,NY,New York,New York,4,0,4.5,0.375,8.875,,2026-06-29\n"
                                "10004,NY,New York,New York,4,0,4.5,0.375,8.875,2026-07-01,\n"
                                // Same rates again from the first: no change.
                                "10005,NY,New York,New York,4,0,4.5,0.375,8.875,,2026-06-30\n"
                                "10005,NY,New York,New York,4,0,4.5,0.375,8.875,2026-07-01,\n"
                                "10006,NY,New York,New York,4,0,4.5,0.375,8.875,,\n",
                            strError))
        << strError;
    EXPECT_EQ(table.size(), 9u);
    EXPECT_EQ(table.ZIPCount(), 6u);
    struct CASE {
        const char* pszZIP;
        const char* pszDay;
        uint32_t nCombined; // 0: no row in force
    };
    const CASE cases[] = {
        {"10001", "1900-01-01", 8875000}, {"10001", "2026-06-30", 8875000},
        {"10001", "2026-07-01", 9000000}, {"10001", "9999-12-31", 9000000},
        {"10002", "2026-06-30", 0},       {"10002", "2026-07-01", 8875000},
        {"10003", "2026-06-30", 8875000}, {"10003", "2026-07-01", 0},
        {"10004", "2026-06-29", 8875000}, {"10004", "2026-06-30", 0},
        {"10004", "2026-07-01", 8875000},
    };
    for (const CASE& c : cases) {
        const RATE_ROW* pRow = table.FindZIP(c.pszZIP, Day(c.pszDay));
        EXPECT_EQ(pRow == nullptr ? 0u : pRow->CombinedRate(), c.nCombined)
            << c.pszZIP << " " << c.pszDay;
        // A ZIP code with no row in force is not in the table for that day.
        RATE_REQUEST request;
        request.optZIP = c.pszZIP;
        RATE_ANSWER answer;
        EXPECT_EQ(ResolveRates(table, request, Day(c.pszDay), answer),
                  c.nCombined == 0 ? kResultBadZIP : 0u);
    }
    // Cities see only the rows in force.
    EXPECT_EQ(table.FindCity("NY", "", "New York", Day("2026-06-30")).size(), 4u);
    EXPECT_EQ(table.FindCity("NY", "", "New York", Day("2026-07-01")).size(), 5u);
    EXPECT_EQ(table.FindCity("NY", "", "New York", Day("2026-06-29")).size(), 5u);
    // 10001 changes rate, 10002 starts, 10003 ends, 10004 comes back; 10005 stays as it was.
    EXPECT_EQ(table.CountChanges(Day("2026-06-30"), Day("2026-07-01")), 4u);
    EXPECT_EQ(table.CountChanges(Day("2026-07-01"), Day("2026-07-02")), 0u);
    EXPECT_EQ(table.CountChanges(Day("2026-06-29"), Day("2026-06-30")), 1u);
}

TEST(RateTableTest, IsoDaysRoundTrip) {
    struct CASE {
        const char* pszText;
        int32_t nDay;
    };
    const CASE cases[] = {{"1970-01-01", 0},       {"1969-12-31", -1},    {"2000-02-29", 11016},
                          {"2026-12-17", 20804},   {"2024-03-01", 19783}, {"9999-12-31", 2932896},
                          {"0001-01-01", -719162}, {"2100-03-01", 47541}};
    for (const CASE& c : cases) {
        int64_t nDay = 0;
        ASSERT_TRUE(ParseIsoDay(c.pszText, nDay)) << c.pszText;
        EXPECT_EQ(nDay, c.nDay) << c.pszText;
        EXPECT_EQ(FormatIsoDay(nDay), c.pszText);
    }
    for (const char* pszBad : {"2100-02-29", "2026-04-31", "2026-00-10", "0000-01-01", "2026-01-00",
                               "2026-01-1", "2026/01/01", " 2026-01-01"}) {
        int64_t nDay = 0;
        EXPECT_FALSE(ParseIsoDay(pszBad, nDay)) << pszBad;
    }
}

TEST(RateAnswerTest, RatesAreWrittenTheShortestExactWay) {
    struct CASE {
        const char* pszText;
        const char* pszFormatted;
        uint32_t nUnits;
    };
    const CASE cases[] = {{"6.25", "6.25", 6250000},   {"0", "0", 0},
                          {"8.875", "8.875", 8875000}, {"4.50", "4.5", 4500000},
                          {"6.00", "6", 6000000},      {"6.35", "6.35", 6350000},
                          {"100", "100", 100000000},   {"0.1", "0.1", 100000},
                          {"0.001", "0.001", 1000},    {"7.123456", "7.123456", 7123456},
                          {"007.5", "7.5", 7500000},   {"0.000001", "0.000001", 1}};
    for (const CASE& c : cases) {
        uint32_t nUnits = 0;
        ASSERT_TRUE(ParseRateUnits(c.pszText, nUnits)) << c.pszText;
        EXPECT_EQ(nUnits, c.nUnits) << c.pszText;
        EXPECT_EQ(FormatRateUnits(nUnits), c.pszFormatted) << c.pszText;
    }
    for (const char* pszBad : {"", ".5", "5.", "1.2.3", "100.000001", "1000", "-1", "+1", " 1",
                               "1e2", "7.1234567", "0x10", "nan"}) {
        uint32_t nUnits = 0;
        EXPECT_FALSE(ParseRateUnits(pszBad, nUnits)) << pszBad;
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

// A county's rate as the sample's source files list it, with the days it is in force (open ends
// kOpenFirstDay and kOpenLastDay).
struct COUNTY_RATE {
    int32_t nFirstDay;
    int32_t nLastDay;
    uint32_t nRate; // millionths of a percent
};

// County rates of a state as the sample's source files list them: "county,rate" lines, optionally
// followed by ",first_day,last_day", under '#' comments and a header; names upper-cased.
// nSubtract is taken off each rate (a file that lists total rates gives the county's part with
// the state rate subtracted). A line that cannot be read fails the test.
std::map<std::string, std::vector<COUNTY_RATE>> ReadCountyRates(const char* pszPath,
                                                                uint32_t nSubtract) {
    std::map<std::string, std::vector<COUNTY_RATE>> rates;
    std::ifstream file(pszPath);
    EXPECT_TRUE(file) << pszPath;
    bool bHeader = true;
    for (std::string strLine; std::getline(file, strLine);) {
        if (strLine.empty() || strLine[0] == '#')
            continue;
        if (bHeader) {
            bHeader = false;
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream in(strLine + ",");
        for (std::string strField; std::getline(in, strField, ',');)
            fields.push_back(strField);
        if (fields.size() == 2)
            fields.insert(fields.end(), {"", ""});
        COUNTY_RATE rate{kOpenFirstDay, kOpenLastDay, 0};
        int64_t nDay = 0;
        if (!fields[2].empty() && ParseIsoDay(fields[2], nDay))
            rate.nFirstDay = static_cast<int32_t>(nDay);
        if (!fields[3].empty() && ParseIsoDay(fields[3], nDay))
            rate.nLastDay = static_cast<int32_t>(nDay);
        EXPECT_TRUE(fields.size() == 4 && ParseRateUnits(fields[1], rate.nRate) &&
                    rate.nRate >= nSubtract &&
                    (fields[2].empty() || rate.nFirstDay != kOpenFirstDay) &&
                    (fields[3].empty() || rate.nLastDay != kOpenLastDay))
            << pszPath << ": " << strLine;
        rate.nRate -= nSubtract;
        std::string strCounty = fields[0];
        for (char& c : strCounty)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        rates[strCounty].push_back(rate);
    }
    return rates;
}

// The committed sample table: complete rates only, as its README promises, each row as its
// source lists it for the row's days.
TEST(SampleTableTest, HoldsOnlyKnownCompleteRates) {
    CRateTable table;
    std::string strError;
    ASSERT_TRUE(table.Load(ZENTAB_SOURCE_DIR "/data/rates.csv", strError)) << strError;
    // The state rates as state-rates-2026.csv lists them: "code,name,state_rate,avg_local_rate,
    // combined_rate" under '#' comments and a header. The states the sample gives at their
    // state rate alone must be listed there with no local rates (an average of 0; New Jersey's
    // average is below 0, so it is kept as text).
    std::map<std::string, std::pair<uint32_t, std::string>> fileRates;
    std::ifstream stateFile(ZENTAB_SOURCE_DIR "/data/state-rates-2026.csv");
    ASSERT_TRUE(stateFile);
    for (std::string strLine; std::getline(stateFile, strLine);) {
        if (strLine.empty() || strLine[0] == '#' || strLine.rfind("state_code,", 0) == 0)
            continue;
        std::vector<std::string> fields;
        std::istringstream in(strLine);
        for (std::string strField; std::getline(in, strField, ',');)
            fields.push_back(strField);
        uint32_t nRate = 0;
        ASSERT_TRUE(fields.size() == 5 && ParseRateUnits(fields[2], nRate)) << strLine;
        fileRates[fields[0]] = {nRate, fields[3]};
    }
    auto stateRate = [&fileRates](const std::string& strState) {
        auto it = fileRates.find(strState);
        EXPECT_NE(it, fileRates.end()) << strState;
        return it == fileRates.end() ? ~0u : it->second.first;
    };
    std::map<std::string, uint32_t> stateRates;
    for (const char* pszState :
         {"CT", "DC", "IN", "KY", "ME", "MD", "MA", "MI", "RI", "DE", "MT", "NH", "OR"}) {
        stateRates[pszState] = stateRate(pszState);
        uint32_t nLocal = 1;
        EXPECT_TRUE(ParseRateUnits(fileRates[pszState].second, nLocal) && nLocal == 0)
            << pszState << " has local rates";
    }
    for (const char* pszState : {"DE", "MT", "NH", "OR"})
        EXPECT_EQ(stateRates[pszState], 0u) << pszState;
    const std::set<std::string> nycCounties = {"New York", "Kings", "Bronx", "Queens", "Richmond"};
    // States whose local rates are county rates only, from their revenue departments' tables.
    struct COUNTY_STATE {
        uint32_t nStateRate;
        std::map<std::string, std::vector<COUNTY_RATE>> countyRates;
        size_t nRows = 0;
    };
    std::map<std::string, COUNTY_STATE> countyStates = {
        {"FL", {stateRate("FL"), ReadCountyRates(ZENTAB_SOURCE_DIR "/data/florida-surtax.csv", 0)}},
        {"NC",
         {stateRate("NC"),
          ReadCountyRates(ZENTAB_SOURCE_DIR "/data/north-carolina-rates.csv", stateRate("NC"))}}};
    for (const auto& [strState, county] : countyStates)
        ASSERT_FALSE(county.countyRates.empty()) << strState;
    size_t nNYC = 0, nChicago = 0;
    const std::span<const RATE_ROW> rows = table.Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const RATE_ROW& row = rows[i];
        char szZIP[6];
        std::snprintf(szZIP, sizeof szZIP, "%05u", row.nZIP);
        const std::string strState(CRateTable::StateCode(row.nState));
        // A ZIP code's rows follow one another without a gap from the open past to the open
        // future: a past day keeps the rate it had, and no day is without one.
        const bool bFirst = i == 0 || rows[i - 1].nZIP != row.nZIP;
        const bool bLast = i + 1 == rows.size() || rows[i + 1].nZIP != row.nZIP;
        EXPECT_EQ(row.nFirstDay, bFirst ? kOpenFirstDay : rows[i - 1].nLastDay + 1) << szZIP;
        if (bLast) {
            EXPECT_EQ(row.nLastDay, kOpenLastDay) << szZIP;
        }
        RATE_REQUEST request;
        request.optZIP = szZIP;
        RATE_ANSWER answer;
        ASSERT_EQ(ResolveRates(table, request, kToday, answer), 0u) << szZIP;
        if (strState == "NY") {
            ++nNYC;
            EXPECT_EQ(row.nStateRate, stateRate("NY")) << szZIP;
            EXPECT_TRUE(nycCounties.count(table.Name(row.nCounty))) << szZIP;
            EXPECT_EQ(FormatRateUnits(answer.nCombinedRate), "8.875") << szZIP;
            EXPECT_EQ(FormatRateUnits(answer.nCityRate), "4.875") << szZIP;
        } else if (strState == "IL") {
            ++nChicago;
            EXPECT_EQ(row.nStateRate, stateRate("IL")) << szZIP;
            EXPECT_EQ(table.Name(row.nCity), "Chicago") << szZIP;
            EXPECT_EQ(FormatRateUnits(answer.nCombinedRate), "10.25") << szZIP;
        } else if (auto itCounty = countyStates.find(strState); itCounty != countyStates.end()) {
            COUNTY_STATE& county = itCounty->second;
            ++county.nRows;
            std::string strCounty(table.Name(row.nCounty));
            for (char& c : strCounty)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            auto itRates = county.countyRates.find(strCounty);
            ASSERT_NE(itRates, county.countyRates.end()) << szZIP << " " << strCounty;
            // The row's days lie within one of the county's listed periods, whose rate it has.
            auto itRate = std::find_if(
                itRates->second.begin(), itRates->second.end(), [&row](const COUNTY_RATE& r) {
                    return r.nFirstDay <= row.nFirstDay && row.nLastDay <= r.nLastDay;
                });
            ASSERT_NE(itRate, itRates->second.end()) << szZIP << " " << strCounty;
            EXPECT_EQ(row.nStateRate, county.nStateRate) << szZIP;
            EXPECT_EQ(row.nCountyRate, itRate->nRate) << szZIP;
            EXPECT_EQ(row.nCityRate + row.nSpecialRate, 0u) << szZIP;
        } else {
            auto it = stateRates.find(strState);
            ASSERT_NE(it, stateRates.end()) << szZIP << " " << strState;
            EXPECT_EQ(row.CombinedRate(), it->second) << szZIP;
            EXPECT_EQ(row.nCountyRate + row.nCityRate + row.nSpecialRate, 0u) << szZIP;
        }
    }
    EXPECT_GT(nNYC, 100u);
    EXPECT_GT(nChicago, 40u);
    for (const auto& [strState, county] : countyStates)
        EXPECT_GT(county.nRows, 100u) << strState;

    // Mecklenburg County's rate rose from 7.25 to 8.25 on 2026-04-01: every ZIP code of the
    // county changes that day, and no other.
    struct CASE {
        const char* pszDay;
        const char* pszCombined;
    };
    const CASE charlotte[] = {{"2026-03-31", "7.25"},
                              {"2026-04-01", "8.25"},
                              {"2026-12-17", "8.25"},
                              {"2000-01-01", "7.25"}};
    for (const CASE& c : charlotte) {
        const RATE_ROW* pRow = table.FindZIP("28202", Day(c.pszDay));
        ASSERT_NE(pRow, nullptr) << c.pszDay;
        EXPECT_EQ(FormatRateUnits(pRow->CombinedRate()), c.pszCombined) << c.pszDay;
    }
    std::set<uint32_t> mecklenburgZIPs;
    for (const RATE_ROW& row : rows) {
        if (CRateTable::StateCode(row.nState) == "NC" && table.Name(row.nCounty) == "Mecklenburg")
            mecklenburgZIPs.insert(row.nZIP);
    }
    EXPECT_GT(mecklenburgZIPs.size(), 20u);
    EXPECT_EQ(table.CountChanges(Day("2026-03-31"), Day("2026-04-01")), mecklenburgZIPs.size());
    // The sample says through which day its sources were checked.
    EXPECT_EQ(table.CheckedThrough().size(), 1u);
}

// The sample's codes: the FIPS code of the county each row names, within the row's state; the
// place code of the two cities that levy a rate of their own and the name of their special
// district, and nothing for the cities that levy none. A ZIP code keeps its codes from one
// period to the next, and an answer carries them to the transaction it records.
TEST(SampleTableTest, CodesTheCountyItNamesAndTheCitiesThatLevy) {
    CRateTable table;
    std::string strError;
    ASSERT_TRUE(table.Load(ZENTAB_SOURCE_DIR "/data/rates.csv", strError)) << strError;
    const std::map<std::string, std::string> stateFips = {
        {"CT", "09"}, {"DC", "11"}, {"DE", "10"}, {"FL", "12"}, {"IL", "17"}, {"IN", "18"},
        {"KY", "21"}, {"MA", "25"}, {"MD", "24"}, {"ME", "23"}, {"MI", "26"}, {"MT", "30"},
        {"NC", "37"}, {"NH", "33"}, {"NY", "36"}, {"OR", "41"}, {"RI", "44"}};
    std::map<std::string, std::set<std::string>> namesOfCode; // "ST code" -> county names
    size_t nUncoded = 0;
    const std::span<const RATE_ROW> rows = table.Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const RATE_ROW& row = rows[i];
        char szZIP[6];
        std::snprintf(szZIP, sizeof szZIP, "%05u", row.nZIP);
        const std::string strState(CRateTable::StateCode(row.nState));
        const std::string& strCounty = table.Name(row.nCountyCode);
        if (strCounty.empty()) {
            ++nUncoded;
        } else {
            ASSERT_EQ(strCounty.size(), 5u) << szZIP;
            EXPECT_TRUE(std::all_of(strCounty.begin(), strCounty.end(),
                                    [](char c) { return c >= '0' && c <= '9'; }))
                << szZIP << " " << strCounty;
            ASSERT_TRUE(stateFips.count(strState)) << szZIP << " " << strState;
            EXPECT_EQ(strCounty.substr(0, 2), stateFips.at(strState)) << szZIP;
            namesOfCode[strCounty].insert(table.Name(row.nCounty));
        }
        const char* pszCity = strState == "NY" ? "51000" : strState == "IL" ? "14000" : "";
        EXPECT_EQ(table.Name(row.nCityCode), pszCity) << szZIP;
        const char* pszSpecial = strState == "NY" ? "Metropolitan Commuter Transportation District"
                                 : strState == "IL" ? "Regional Transportation Authority"
                                                    : "";
        EXPECT_EQ(table.Name(row.nSpecialName), pszSpecial) << szZIP;
        EXPECT_EQ(row.nSpecialRate > 0, *pszSpecial != '\0') << szZIP;
        EXPECT_EQ(table.Name(row.nSpecialCode), "") << szZIP;
        if (i > 0 && rows[i - 1].nZIP == row.nZIP) {
            EXPECT_EQ(rows[i - 1].nCountyCode, row.nCountyCode) << szZIP;
            EXPECT_EQ(rows[i - 1].nCityCode, row.nCityCode) << szZIP;
        }
    }
    // A code stands for one county. (A name may have two: Maryland's Baltimore is a city and a
    // county.)
    for (const auto& [strCode, names] : namesOfCode)
        EXPECT_EQ(names.size(), 1u) << strCode << " " << *names.begin() << ", " << *names.rbegin();
    // Only the few ZIP codes whose sources disagree or give no code for the named county.
    EXPECT_LE(nUncoded, 10u);
    EXPECT_GT(namesOfCode.size(), 200u);

    struct CASE {
        const char* pszZIP;
        const char* pszCounty;
        const char* pszCountyCode;
        const char* pszCityCode;
    };
    const CASE cases[] = {
        {"02134", "Suffolk", "25025", ""},     {"10001", "New York", "36061", "51000"},
        {"11201", "Kings", "36047", "51000"},  {"10451", "Bronx", "36005", "51000"},
        {"11354", "Queens", "36081", "51000"}, {"10301", "Richmond", "36085", "51000"},
        {"60601", "Cook", "17031", "14000"},   {"28202", "Mecklenburg", "37119", ""},
        {"27601", "Wake", "37183", ""},        {"20001", "District of Columbia", "11001", ""},
        {"06001", "Capitol", "09110", ""},     {"33301", "Broward", "12011", ""},
        {"21201", "Baltimore", "24510", ""},   {"21204", "Baltimore", "24005", ""},
    };
    for (const CASE& c : cases) {
        RATE_REQUEST request;
        request.optZIP = c.pszZIP;
        RATE_ANSWER answer;
        ASSERT_EQ(ResolveRates(table, request, kToday, answer), 0u) << c.pszZIP;
        EXPECT_EQ(answer.strCounty, c.pszCounty) << c.pszZIP;
        EXPECT_EQ(answer.strCountyCode, c.pszCountyCode) << c.pszZIP;
        EXPECT_EQ(answer.strCityCode, c.pszCityCode) << c.pszZIP;
    }
}

} // namespace
