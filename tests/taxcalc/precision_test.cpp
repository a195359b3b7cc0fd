// ZIP+4 codes and street lines on the request, and the precision the service states for each
// answer in its X-Rate-Precision header: how the value is read, that it never touches the rates,
// and what the user is told when the rate is the lowest of several.

#include "net/http.h"
#include "taxcalc/saved_rates.h"
#include "taxcalc/taxcalc.h"
#include "tests/common/temp_dir.h"
#include "tests/taxcalc/taxcalc_test_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace std::string_literals;

namespace zentab::test {
namespace {

TEST(RatePrecisionValue, ReadsTheFourKindsAndNothingElse) {
    const struct {
        std::string value;
        std::string expected; // the value's own spelling; empty: unknown
    } cases[] = {
        {"address", "address"},
        {"zip4", "zip4"},
        {"zip5", "zip5"},
        {"zip5-lowest-of-3", "zip5-lowest-of-3"},
        {"zip5-lowest-of-2", "zip5-lowest-of-2"},
        {"zip5-lowest-of-999", "zip5-lowest-of-999"},
        // Letter case and the blanks around a field's value are not part of it.
        {"ZIP5-Lowest-Of-12", "zip5-lowest-of-12"},
        {" \tAddress \t", "address"},
        // Words this client does not know.
        {"", ""},
        {"zip9", ""},
        {"street", ""},
        {"zip", ""},
        {"zip 4", ""},
        {"zip4;q=1", ""},
        {"address x", ""},
        // Two values of a repeated field, joined: neither is the answer's.
        {"zip4, zip5", ""},
        // Counts that are not a count of rates of one ZIP code.
        {"zip5-lowest-of-", ""},
        {"zip5-lowest-of-1", ""},
        {"zip5-lowest-of-0", ""},
        {"zip5-lowest-of-03", ""},
        {"zip5-lowest-of-1000", ""},
        {"zip5-lowest-of-4294967299", ""},
        {"zip5-lowest-of-99999999999999999999999999", ""},
        {"zip5-lowest-of--3", ""},
        {"zip5-lowest-of-+3", ""},
        {"zip5-lowest-of-3x", ""},
        {"zip5-lowest-of-3 4", ""},
        {"zip5-lowest-of-3.0", ""},
        {"zip5-lowest-of-three", ""},
        {"zip5-lowest-of-0x10", ""},
        {"zip5-lowest-of-\xd9\xa3", ""}, // an Arabic-Indic digit three
        {"zip5-lowest-of-3\0"s, ""},
        {"zip5-lowest-3", ""},
        {"zip4-lowest-of-3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        const RATE_PRECISION precision = ReadRatePrecision(c.value);
        EXPECT_EQ(RatePrecisionText(precision), c.expected);
        EXPECT_EQ(precision.kind == PRECISION_KIND::Unknown, c.expected.empty());
    }
}

TEST(ZipForms, FiveDigitsOrZipPlusFourWithOrWithoutTheHyphen) {
    const struct {
        const char* pszZip;
        bool bValid;
    } cases[] = {
        {"98501", true},       {"98501-1001", true},   {"985011001", true},
        {"9850", false},       {"985010", false},      {"98501-", false},
        {"98501-100", false},  {"98501-10011", false}, {"98501 1001", false},
        {"9850a-1001", false}, {"98501-10a1", false},  {"98501+1001", false},
        {"", false},           {"98501--1001", false}, {"9850110011", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszZip);
        EXPECT_EQ(IsZipOrZip4(c.pszZip), c.bValid);
    }
}

class PrecisionQueryTest : public IsolatedTest {
protected:
    // One query for a ZIP code (and street line), as the calculator sends it.
    HRESULT Query(const std::u16string& zip, const std::u16string& address = u"") {
        calc.SetMID(12345);
        calc.SetPassword(W(u"12345").c_str());
        calc.SetZIP(W(zip).c_str());
        if (!address.empty()) {
            calc.SetAddress(W(address).c_str());
        }
        fRate = -1;
        return calc.GetTotalRate(&fRate);
    }

    CTaxCalcImp calc;
    FakeFetch fetch;
    float fRate = 0;
};

const std::string sLowestRate = "7.75,Sales,CA,6,San Diego,0.25,Jamul,1.5,91935\r\n";

TEST_F(PrecisionQueryTest, SendsZipPlusFourAndTheStreetLineBesideIt) {
    const struct {
        const char* pszName;
        std::u16string zip;
        std::u16string address;
        std::string expectedPath;
    } cases[] = {
        {"five digits, as ever", u"02134", u"", "/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=02134"},
        {"ZIP+4 with its hyphen", u"98501-1001", u"",
         "/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=98501-1001"},
        {"ZIP+4 without", u"985011001", u"", "/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=985011001"},
        // Blanks go to the transport, which sends them as "+"; # and / are encoded.
        {"a street line after its ZIP code", u"98501", u"123 N Main St #4/B",
         "/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=98501&ADDR=123 N Main St %234%2FB"},
        {"a street line with a ZIP+4 code", u"98501-1001", u"1 Capitol Way",
         "/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=98501-1001&ADDR=1 Capitol Way"},
        {"an address in Windows-1252", u"87501", u"12 Ca\u00f1on Rd",
         "/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=87501&ADDR=12 Ca%F1on Rd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        fetch.Answer(std::nullopt);
        Query(c.zip, c.address);
        ASSERT_FALSE(fetch.Calls().empty());
        EXPECT_EQ(fetch.Calls().back().path, c.expectedPath);
        EXPECT_EQ(fetch.Calls().back().fieldName, "X-Rate-Precision");
    }
}

TEST_F(PrecisionQueryTest, TheStreetLineIsConsumedAndNeverSentWithoutAZipCode) {
    calc.SetMID(7);
    calc.SetAddress(W(u"1 Main St").c_str());
    calc.SetCity(W(u"Olympia").c_str());
    calc.SetState(W(u"WA").c_str());
    fetch.Answer(std::nullopt);
    float fIgnored = 0;
    calc.GetTotalRate(&fIgnored);
    // Consumed with the location, so the next query (a ZIP code) does not carry it either.
    calc.SetZIP(W(u"98501").c_str());
    fetch.Answer(std::nullopt);
    calc.GetTotalRate(&fIgnored);
    ASSERT_EQ(fetch.Calls().size(), 2u);
    EXPECT_EQ(fetch.Calls()[0].path, "/tc/rates.cgi?V1&MID=7&Pwd=&CCI=Olympia&CST=WA");
    EXPECT_EQ(fetch.Calls()[1].path, "/tc/rates.cgi?V1&MID=7&Pwd=&ZIP=98501");
    EXPECT_FALSE(calc.AddressSet);
    EXPECT_EQ(Text(calc.Address), u"");
}

// Whatever the field says, the rates are the rate line's; only the precision differs.
TEST_F(PrecisionQueryTest, TheFieldGivesThePrecisionAndNeverChangesTheRates) {
    const std::string sNotice3 = "ZIP code 91935 has 3 rates; the lowest is shown. Give the "
                                 "ZIP+4 code or the street address for the exact one.";
    const struct {
        const char* pszName;
        std::optional<std::string> field; // none: the service sent no such field
        std::string expected;
        std::string notice;
    } cases[] = {
        {"an older service says nothing", std::nullopt, "", ""},
        {"address", "address", "address", ""},
        {"zip4", "zip4", "zip4", ""},
        {"zip5", "zip5", "zip5", ""},
        {"lowest of three", "zip5-lowest-of-3", "zip5-lowest-of-3", sNotice3},
        {"lowest of 42", "zip5-lowest-of-42", "zip5-lowest-of-42",
         "ZIP code 91935 has 42 rates; the lowest is shown. Give the ZIP+4 code or the street "
         "address for the exact one."},
        {"an empty value", "", "", ""},
        {"a word of a later service", "zip11", "", ""},
        {"a count that is not a number", "zip5-lowest-of-many", "", ""},
        {"an absurd count", "zip5-lowest-of-18446744073709551617", "", ""},
        {"a count of one", "zip5-lowest-of-1", "", ""},
        {"a control character", "zip5-lowest-of-3\x1b[2J", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (c.field) {
            fetch.AnswerWithField(sLowestRate, *c.field);
        } else {
            fetch.Answer(sLowestRate);
        }
        ASSERT_EQ(Query(u"91935"), 0);
        EXPECT_FLOAT_EQ(fRate, 7.75f);
        EXPECT_FLOAT_EQ(calc.StateRate, 6.0f);
        EXPECT_FLOAT_EQ(calc.CountyRate, 0.25f);
        EXPECT_FLOAT_EQ(calc.CityRate, 1.5f);
        EXPECT_EQ(Text(calc.City), u"Jamul");
        EXPECT_EQ(Text(calc.ZIP), u"91935");
        EXPECT_EQ(RatePrecisionText(calc.Precision), c.expected);
        EXPECT_EQ(calc.PrecisionNotice(), c.notice);
    }
}

TEST_F(PrecisionQueryTest, TheNoticeNamesTheFiveDigitsOfTheQuery) {
    // A ZIP+4 code the service has no range for falls back to its ZIP code's lowest rate.
    fetch.AnswerWithField(sLowestRate, "zip5-lowest-of-2");
    ASSERT_EQ(Query(u"919351234"), 0);
    EXPECT_EQ(calc.PrecisionNotice(),
              "ZIP code 91935 has 2 rates; the lowest is shown. Give the ZIP+4 code or the "
              "street address for the exact one.");
    // A query by names: the answer's ZIP code, when it is one.
    calc.SetMID(1);
    calc.SetCity(W(u"Jamul").c_str());
    calc.SetCounty(W(u"San Diego").c_str());
    calc.SetState(W(u"CA").c_str());
    fetch.AnswerWithField(sLowestRate, "zip5-lowest-of-4");
    ASSERT_EQ(calc.GetTotalRate(&fRate), 0);
    EXPECT_EQ(calc.PrecisionNotice().rfind("ZIP code 91935 has 4 rates;", 0), 0u);
    // Several ZIP codes in the answer name none of them.
    calc.SetCity(W(u"Jamul").c_str());
    fetch.AnswerWithField("7.75,Sales,CA,6,San Diego,0.25,Jamul,1.5,91935,91916\r\n",
                          "zip5-lowest-of-4");
    ASSERT_EQ(calc.GetTotalRate(&fRate), 0);
    EXPECT_EQ(RatePrecisionText(calc.Precision), "zip5-lowest-of-4");
    EXPECT_EQ(calc.PrecisionNotice(), "");
}

// The precision belongs to one answer: the next query starts without one, whatever it ends in.
TEST_F(PrecisionQueryTest, APrecisionDoesNotOutliveItsAnswer) {
    const struct {
        const char* pszName;
        std::optional<std::string> answer;
    } cases[] = {
        {"no host answered", std::nullopt},
        {"the service refused", "ERR2147746308"},
        {"an answer that does not read", "7.75,Sales"},
        {"an answer without the field", sLowestRate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        fetch.AnswerWithField(sLowestRate, "zip5-lowest-of-3");
        ASSERT_EQ(Query(u"91935"), 0);
        ASSERT_EQ(RatePrecisionText(calc.Precision), "zip5-lowest-of-3");
        fetch.Answer(c.answer);
        Query(u"91935");
        EXPECT_EQ(calc.Precision.kind, PRECISION_KIND::Unknown);
        EXPECT_EQ(calc.PrecisionNotice(), "");
    }
}

// The field beside an "ERR" answer states nothing: the refusal stands and no precision is kept.
TEST_F(PrecisionQueryTest, AFieldBesideAnErrorAnswerIsIgnored) {
    fetch.AnswerWithField("ERR2147746308", "zip5-lowest-of-3");
    EXPECT_EQ(Query(u"91935"), TC_E_ZIP);
    EXPECT_EQ(calc.Precision.kind, PRECISION_KIND::Unknown);
    EXPECT_EQ(calc.PrecisionNotice(), "");
}

// Saved rates: an address's answer is that address's alone, so it is neither saved nor shown
// for another query; both spellings of a ZIP+4 code are one place; saved rates carry no
// precision.
TEST_F(PrecisionQueryTest, SavedRatesByZipPlusFourButNeverByAddress) {
    fetch.AnswerWithField("8.9,Sales,WA,6.5,Thurston,0,Olympia,2.4,98501\r\n", "address");
    ASSERT_EQ(Query(u"98501", u"1 Capitol Way"), 0);
    fetch.Answer(std::nullopt);
    EXPECT_EQ(Query(u"98501", u"1 Capitol Way"), TC_E_CONNECT);
    fetch.Answer(std::nullopt);
    EXPECT_EQ(Query(u"98501"), TC_E_CONNECT);

    fetch.AnswerWithField("9.4,Sales,WA,6.5,Thurston,0,Tumwater,2.9,98501\r\n", "zip4");
    ASSERT_EQ(Query(u"98501-1001"), 0);
    EXPECT_EQ(RatePrecisionText(calc.Precision), "zip4");
    fetch.Answer(std::nullopt);
    EXPECT_EQ(Query(u"985011001"), TC_S_SAVED);
    EXPECT_FLOAT_EQ(fRate, 9.4f);
    EXPECT_EQ(calc.Precision.kind, PRECISION_KIND::Unknown);
    // The ZIP code itself has no saved answer of its own.
    fetch.Answer(std::nullopt);
    EXPECT_EQ(Query(u"98501"), TC_E_CONNECT);
}

} // namespace
} // namespace zentab::test
