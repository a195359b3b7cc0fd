// The answer side of the query object: the rate line, the "ERR" answers and the transport's
// markers, each with its result, its log lines and the fields it leaves behind.

#include "taxcalc/taxcalc.h"
#include "tests/common/temp_dir.h"
#include "tests/taxcalc/taxcalc_test_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zentab::test {
namespace {

// TID before the query: an answer without "TID=" must leave it alone.
constexpr std::int32_t nTIDBefore = 5;

// What the object holds after the answer; the defaults are the state of a consumed query.
struct FIELDS {
    float fTotal = 0;
    bool bUseTax = false;
    std::u16string state{};
    float fStateRate = 0;
    std::u16string county{};
    float fCountyRate = 0;
    std::u16string city{};
    float fCityRate = 0;
    std::u16string zip{};
    std::int32_t nTID = nTIDBefore;
};

const FIELDS boston = {.fTotal = 7.25f,
                       .state = u"Massachusetts",
                       .fStateRate = 6.25f,
                       .county = u"Suffolk",
                       .city = u"Boston",
                       .fCityRate = 1.0f,
                       .zip = u"02134"};

FIELDS With(FIELDS fields, std::int32_t nTID) {
    fields.nTID = nTID;
    return fields;
}

struct ANSWER_CASE {
    const char* pszName;
    std::optional<std::string> answer; // std::nullopt: the transport gave up
    HRESULT hr;
    std::vector<std::string> log;
    FIELDS fields;
};

void PrintTo(const ANSWER_CASE& row, std::ostream* os) {
    *os << row.pszName;
}

const std::string bostonLine = "7.25,Sales,Massachusetts,6.25,Suffolk,0,Boston,1,02134\r\n";
const std::vector<std::string> noLog;

std::vector<std::string> ParseFailureLog(int nCheck) {
    return {"Err#" + std::to_string(nCheck), "CTaxCalcImp::Error(80040201)"};
}

std::vector<std::string> ErrorLog(const char* pszCode) {
    return {std::string("CTaxCalcImp::Error(") + pszCode + ")"};
}

const ANSWER_CASE answerCases[] = {
    // Good lines.
    {"Boston", bostonLine, 0, noLog, boston},
    {"BostonWithTID", "TID=77," + bostonLine, 0, noLog, With(boston, 77)},
    {"LineFeedAloneAndTextAfterIt",
     "7.25,Sales,Massachusetts,6.25,Suffolk,0,Boston,1,02134\nTID=9,1,Use,x,1,y,1,z,1,99999\n", 0,
     noLog, boston},
    {"UseExactly", "7.25,Use,Massachusetts,6.25,Suffolk,0,Boston,1,02134\r\n", 0, noLog,
     [] {
         FIELDS f = boston;
         f.bUseTax = true;
         return f;
     }()},
    {"UseLowerCase", "7.25,use,Massachusetts,6.25,Suffolk,0,Boston,1,02134\r\n", 0, noLog, boston},
    {"UseWithBlank", "7.25,Use ,Massachusetts,6.25,Suffolk,0,Boston,1,02134\r\n", 0, noLog, boston},
    {"ZIPFieldKeepsItsCommas", "7.25,Sales,Massachusetts,6.25,Suffolk,0,Boston,1,02134,extra\r\n",
     0, noLog,
     [] {
         FIELDS f = boston;
         f.zip = u"02134,extra";
         return f;
     }()},
    {"EmptyNames", "7.25,Sales,,6.25,,0,,1,02134\n", 0, noLog,
     [] {
         FIELDS f = boston;
         f.state = f.county = f.city = u"";
         return f;
     }()},
    {"Windows1252Names",
     "8,Sales,Qu\xE9"
     "bec,5,\x80"
     "co,1,Montr\xE9"
     "al,2,10001\n",
     0,
     noLog,
     {.fTotal = 8,
      .state = u"Qu\u00e9bec",
      .fStateRate = 5,
      .county = u"\u20acco",
      .fCountyRate = 1,
      .city = u"Montr\u00e9al",
      .fCityRate = 2,
      .zip = u"10001"}},
    {"LineFeedInsideAName", "7.25,Sales,Massa\nchusetts,6.25,Suffolk,0,Boston,1,02134\r\n", 0,
     noLog,
     [] {
         FIELDS f = boston;
         f.state = u"Massa\nchusetts";
         return f;
     }()},
    {"RateForms",
     "1.5,Sales,MA,-,Suffolk,2.5e1,Boston,0.125abc,02134\n",
     0,
     noLog,
     {.fTotal = 1.5f,
      .state = u"MA",
      .county = u"Suffolk",
      .fCountyRate = 25,
      .city = u"Boston",
      .fCityRate = 0.125f,
      .zip = u"02134"}},
    {"RateIsNeverHexadecimal",
     "0x10,Sales,MA,1e,Suffolk,0,Boston,1,02134\n",
     0,
     noLog,
     {.fTotal = 0,
      .state = u"MA",
      .fStateRate = 1,
      .county = u"Suffolk",
      .city = u"Boston",
      .fCityRate = 1,
      .zip = u"02134"}},
    {"WholeRatesAreRates",
     "100,Sales,MA,100,Suffolk,0,Boston,0,02134\n",
     0,
     noLog,
     {.fTotal = 100,
      .state = u"MA",
      .fStateRate = 100,
      .county = u"Suffolk",
      .city = u"Boston",
      .zip = u"02134"}},
    {"TIDStopsAtTheFirstNonDigit", "TID=12ab," + bostonLine, 0, noLog, With(boston, 12)},
    {"TIDAtTheTopOfTheRange", "TID=2147483647," + bostonLine, 0, noLog, With(boston, 2147483647)},

    // Each failed check, with what was stored before it.
    {"Err1NoComma", "7.25 Sales", TC_E_UNKNOWN, ParseFailureLog(1), {}},
    {"Err1Empty", "", TC_E_UNKNOWN, ParseFailureLog(1), {}},
    {"Err1LowerCaseErr", "err2147746309", TC_E_UNKNOWN, ParseFailureLog(1), {}},
    {"Err2", "TID=x," + bostonLine, TC_E_UNKNOWN, ParseFailureLog(2), {}},
    // An id past the 32-bit range is refused, not cut to the largest one.
    {"Err2TIDJustAboveTheRange",
     "TID=2147483648," + bostonLine,
     TC_E_UNKNOWN,
     ParseFailureLog(2),
     {}},
    {"Err2TIDFarAboveTheRange",
     "TID=99999999999999," + bostonLine,
     TC_E_UNKNOWN,
     ParseFailureLog(2),
     {}},
    {"Err3", "TID=77,7.25", TC_E_UNKNOWN, ParseFailureLog(3), {.nTID = 77}},
    {"Err4Plus",
     "+7.25,Sales,Massachusetts,6.25,Suffolk,0,Boston,1,02134\r\n",
     TC_E_UNKNOWN,
     ParseFailureLog(4),
     {}},
    {"Err4Point",
     ".25,Sales,Massachusetts,6.25,Suffolk,0,Boston,1,02134\r\n",
     TC_E_UNKNOWN,
     ParseFailureLog(4),
     {}},
    {"Err4AfterTID",
     "TID=77,+1,Sales,Massachusetts,6.25,Suffolk,0,Boston,1,02134\r\n",
     TC_E_UNKNOWN,
     ParseFailureLog(4),
     {.nTID = 77}},
    // A rate that is not a percentage from 0 to 100 is a broken answer, never a success.
    {"Err4Negative",
     "-6.25,Sales,Massachusetts,6.25,Suffolk,0,Boston,1,02134\r\n",
     TC_E_UNKNOWN,
     ParseFailureLog(4),
     {}},
    {"Err4Infinite",
     "1e999,Sales,Massachusetts,6.25,Suffolk,0,Boston,1,02134\r\n",
     TC_E_UNKNOWN,
     ParseFailureLog(4),
     {}},
    {"Err4InfText",
     "inf,Sales,MA,6.25,Suffolk,0,Boston,1,02134\r\n",
     TC_E_UNKNOWN,
     ParseFailureLog(4),
     {}},
    {"Err4NaNText",
     "nan,Sales,MA,6.25,Suffolk,0,Boston,1,02134\r\n",
     TC_E_UNKNOWN,
     ParseFailureLog(4),
     {}},
    {"Err4AboveHundred",
     "100.01,Sales,MA,6.25,Suffolk,0,Boston,1,02134\r\n",
     TC_E_UNKNOWN,
     ParseFailureLog(4),
     {}},
    {"Err7Negative",
     "7.25,Sales,MA,-6.25,Suffolk,0,Boston,1,02134\n",
     TC_E_UNKNOWN,
     ParseFailureLog(7),
     {.fTotal = 7.25f, .state = u"MA"}},
    {"Err9AboveHundred",
     "7.25,Sales,MA,6.25,Suffolk,101,Boston,1,02134\n",
     TC_E_UNKNOWN,
     ParseFailureLog(9),
     {.fTotal = 7.25f, .state = u"MA", .fStateRate = 6.25f, .county = u"Suffolk"}},
    {"Err11Infinite",
     "7.25,Sales,MA,6.25,Suffolk,0.5,Boston,4e38,02134\n",
     TC_E_UNKNOWN,
     ParseFailureLog(11),
     {.fTotal = 7.25f,
      .state = u"MA",
      .fStateRate = 6.25f,
      .county = u"Suffolk",
      .fCountyRate = 0.5f,
      .city = u"Boston"}},
    {"Err5", "7.25,Sales", TC_E_UNKNOWN, ParseFailureLog(5), {.fTotal = 7.25f}},
    {"Err6",
     "7.25,Use,Massachusetts",
     TC_E_UNKNOWN,
     ParseFailureLog(6),
     {.fTotal = 7.25f, .bUseTax = true}},
    {"Err7NoComma",
     "7.25,Sales,MA,6.25",
     TC_E_UNKNOWN,
     ParseFailureLog(7),
     {.fTotal = 7.25f, .state = u"MA"}},
    {"Err7NotARate",
     "7.25,Sales,MA,x6,Suffolk,0,Boston,1,02134\n",
     TC_E_UNKNOWN,
     ParseFailureLog(7),
     {.fTotal = 7.25f, .state = u"MA"}},
    {"Err8",
     "7.25,Sales,MA,6.25,Suffolk",
     TC_E_UNKNOWN,
     ParseFailureLog(8),
     {.fTotal = 7.25f, .state = u"MA", .fStateRate = 6.25f}},
    {"Err9",
     "7.25,Sales,MA,6.25,Suffolk,+0.5,Boston,1,02134\n",
     TC_E_UNKNOWN,
     ParseFailureLog(9),
     {.fTotal = 7.25f, .state = u"MA", .fStateRate = 6.25f, .county = u"Suffolk"}},
    {"Err10",
     "7.25,Sales,MA,6.25,Suffolk,0.5,Boston",
     TC_E_UNKNOWN,
     ParseFailureLog(10),
     {.fTotal = 7.25f,
      .state = u"MA",
      .fStateRate = 6.25f,
      .county = u"Suffolk",
      .fCountyRate = 0.5f}},
    {"Err11",
     "7.25,Sales,MA,6.25,Suffolk,0.5,Boston,.1,02134\n",
     TC_E_UNKNOWN,
     ParseFailureLog(11),
     {.fTotal = 7.25f,
      .state = u"MA",
      .fStateRate = 6.25f,
      .county = u"Suffolk",
      .fCountyRate = 0.5f,
      .city = u"Boston"}},
    {"Err12NoLineFeed",
     "7.25,Sales,MA,6.25,Suffolk,0.5,Boston,1,02134",
     TC_E_UNKNOWN,
     ParseFailureLog(12),
     {.fTotal = 7.25f,
      .state = u"MA",
      .fStateRate = 6.25f,
      .county = u"Suffolk",
      .fCountyRate = 0.5f,
      .city = u"Boston",
      .fCityRate = 1}},
    {"Err12EmptyZIP",
     "7.25,Sales,MA,6.25,Suffolk,0.5,Boston,1,\r\n",
     TC_E_UNKNOWN,
     ParseFailureLog(12),
     {.fTotal = 7.25f,
      .state = u"MA",
      .fStateRate = 6.25f,
      .county = u"Suffolk",
      .fCountyRate = 0.5f,
      .city = u"Boston",
      .fCityRate = 1}},
    {"Err12ZIPNotADigit",
     "7.25,Sales,MA,6.25,Suffolk,0.5,Boston,1,Z2134\n",
     TC_E_UNKNOWN,
     ParseFailureLog(12),
     {.fTotal = 7.25f,
      .state = u"MA",
      .fStateRate = 6.25f,
      .county = u"Suffolk",
      .fCountyRate = 0.5f,
      .city = u"Boston",
      .fCityRate = 1}},

    // No answer, the transport's markers and the service's "ERR" answers.
    {"NoAnswer", std::nullopt, TC_E_CONNECT, ErrorLog("80040205"), {}},
    {"SendMarker", "ERR2147746309B", TC_E_CONNECT, ErrorLog("80040205"), {}},
    {"ReadHeaderMarker", "ERR2147746309C", TC_E_CONNECT, ErrorLog("80040205"), {}},
    {"ReadBodyMarker", "ERR2147746309D", TC_E_CONNECT, ErrorLog("80040205"), {}},
    {"StartupMarker", "ERR2147746315", TC_E_STARTUP, ErrorLog("8004020b"), {}},
    {"BodyCodingMarker", "ERR2147746305E", TC_E_UNKNOWN, ErrorLog("80040201"), {}},
    {"ErrAfterWhiteSpace", "ERR \t2147746308\r\n", TC_E_ZIP, ErrorLog("80040204"), {}},
    {"ErrNegative", "ERR-2147220992", TC_E_MERCHANT, ErrorLog("80040200"), {}},
    {"ErrLargestUnsigned", "ERR4294967295", -1, ErrorLog("ffffffff"), {}},
    {"ErrSmallestSigned",
     "ERR-2147483648",
     static_cast<HRESULT>(0x80000000u),
     ErrorLog("80000000"),
     {}},
    {"ErrWithoutDigits", "ERR", TC_E_UNKNOWN, ErrorLog("80040201"), {}},
    {"ErrWithLetterFirst", "ERRx2147746309", TC_E_UNKNOWN, ErrorLog("80040201"), {}},
    {"ErrSignWithoutDigits", "ERR-", TC_E_UNKNOWN, ErrorLog("80040201"), {}},
    {"ErrAboveUnsignedRange", "ERR4294967296", TC_E_UNKNOWN, ErrorLog("80040201"), {}},
    {"ErrBelowSignedRange", "ERR-2147483649", TC_E_UNKNOWN, ErrorLog("80040201"), {}},
    {"ErrFarOutOfRange", "ERR184467440737095516161", TC_E_UNKNOWN, ErrorLog("80040201"), {}},
};

class TaxCalcAnswerTest : public IsolatedTest, public ::testing::WithParamInterface<ANSWER_CASE> {};

TEST_P(TaxCalcAnswerTest, GivesItsResultLogAndFields) {
    const ANSWER_CASE& row = GetParam();
    CTaxCalcImp calc;
    FakeFetch fetch;
    calc.SetMID(12345);
    calc.TID = nTIDBefore;
    fetch.Answer(row.answer);

    float fRate = -1;
    EXPECT_EQ(calc.GetTotalRate(&fRate), row.hr);
    EXPECT_EQ(fRate, row.hr >= 0 ? row.fields.fTotal : 0.0f);
    EXPECT_EQ(TaxCalcLogLines(), row.log);

    const FIELDS& want = row.fields;
    EXPECT_FLOAT_EQ(calc.TotalRate, want.fTotal);
    EXPECT_EQ(calc.UseTax, want.bUseTax);
    EXPECT_EQ(Text(calc.State), want.state);
    EXPECT_FLOAT_EQ(calc.StateRate, want.fStateRate);
    EXPECT_EQ(Text(calc.County), want.county);
    EXPECT_FLOAT_EQ(calc.CountyRate, want.fCountyRate);
    EXPECT_EQ(Text(calc.City), want.city);
    EXPECT_FLOAT_EQ(calc.CityRate, want.fCityRate);
    EXPECT_EQ(Text(calc.ZIP), want.zip);
    EXPECT_EQ(calc.TID, want.nTID);
}

INSTANTIATE_TEST_SUITE_P(Answers, TaxCalcAnswerTest, ::testing::ValuesIn(answerCases),
                         [](const ::testing::TestParamInfo<ANSWER_CASE>& param) {
                             return std::string(param.param.pszName);
                         });

} // namespace
} // namespace zentab::test
