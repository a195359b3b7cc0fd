// The calculator's handlers, driven through the recording window with a scripted rate answer and
// a real settings file in a temporary folder.

#include "app/levadi_dlg.h"
#include "support/settings.h"
#include "tests/common/dlg_int_cases.h"
#include "tests/common/fake_dialog_window.h"
#include "tests/common/fake_fetch.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zentab::test {

namespace {

const char szBoston[] = "7.25,Sales,MA,6.25,Suffolk,0,Boston,1,02134\r\n";

class LevadiDlgTest : public IsolatedTest {
protected:
    // Stores the customer ID, then builds and initialises the dialog as a front end does.
    void Start(DWORD dwMID) {
        if (dwMID != 0) {
            ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, dwMID));
        }
        dlg = std::make_unique<CLevadiDlg>(wnd);
        wnd.Connect(*dlg);
        EXPECT_FALSE(dlg->OnInitDialog());
    }

    // Types a ZIP code into an empty edit and presses Calculate with the given answer.
    void Calculate(const std::string& zip, std::optional<std::string> answer) {
        wnd.ReplaceAll(IDC_ZIP, "");
        wnd.TypeText(IDC_ZIP, zip);
        fetch.Answer(std::move(answer));
        dlg->OnOK();
    }

    FakeDialogWindow wnd;
    FakeFetch fetch;
    std::unique_ptr<CLevadiDlg> dlg;
};

TEST_F(LevadiDlgTest, InitialisationSetsUpTheWindowInOrder) {
    Start(0);
    using Op = FakeDialogWindow::Op;
    const std::vector<Op> expected = {
        {"LoadIcon", IDR_MAINFRAME, ""},
        {"Separator", 0, ""},
        {"MenuItem", IDM_ABOUTBOX, "&About Zentab"},
        {"SetIcon", 0, ""},
        {"Limit", IDC_ZIP, "5"},
        {"Limit", IDC_AMOUNT, "7"},
        {"SetText", IDC_COMPUTED_RATE, ""},
        {"Enable", IDOK, "0"},
        {"Focus", IDC_ZIP, ""},
    };
    EXPECT_EQ(wnd.ops, expected);
    EXPECT_NE(wnd.hBigIcon, nullptr);
    EXPECT_EQ(wnd.hBigIcon, dlg->m_hIcon);
    EXPECT_FALSE(dlg->m_bWritingBack);
    EXPECT_FALSE(wnd.HasText(IDC_CUSTOMER_ID));
}

TEST_F(LevadiDlgTest, NoAboutItemWithoutSystemMenuOrString) {
    for (const bool bMenu : {false, true}) {
        FakeDialogWindow other;
        other.bHasSystemMenu = bMenu;
        other.strings.clear();
        CLevadiDlg dlgOther(other);
        dlgOther.OnInitDialog();
        EXPECT_TRUE(other.systemMenu.empty()) << "system menu " << bMenu;
        EXPECT_EQ(other.hBigIcon, dlgOther.m_hIcon);
    }
}

struct CustomerIdCase {
    DWORD dwStored;
    const char* pszShown; // nullptr: the control is never written
};

void PrintTo(const CustomerIdCase& c, std::ostream* os) {
    *os << c.dwStored;
}

class CustomerIdTest : public LevadiDlgTest,
                       public ::testing::WithParamInterface<CustomerIdCase> {};

TEST_P(CustomerIdTest, ShowsTheStoredIdAsSignedNumber) {
    Start(GetParam().dwStored);
    if (GetParam().pszShown == nullptr) {
        EXPECT_FALSE(wnd.HasText(IDC_CUSTOMER_ID));
    } else {
        EXPECT_EQ(wnd.Text(IDC_CUSTOMER_ID), GetParam().pszShown);
    }
}

INSTANTIATE_TEST_SUITE_P(Stored, CustomerIdTest,
                         ::testing::Values(CustomerIdCase{0, nullptr},
                                           CustomerIdCase{12345, "12345"},
                                           CustomerIdCase{2147483647, "2147483647"},
                                           CustomerIdCase{2147483648u, "-2147483648"},
                                           CustomerIdCase{4294967295u, "-1"}));

TEST_F(LevadiDlgTest, TypingTheZipEnablesCalculateOnlyAtFiveCharacters) {
    Start(12345);
    wnd.ReplaceAll(IDC_AMOUNT, "100");
    Calculate("02134", std::string(szBoston));
    ASSERT_TRUE(wnd.messages.empty());

    wnd.ReplaceAll(IDC_ZIP, "");
    wnd.TypeText(IDC_ZIP, "0213");
    EXPECT_FALSE(wnd.IsEnabled(IDOK));
    wnd.TypeChar(IDC_ZIP, '4');
    EXPECT_TRUE(wnd.IsEnabled(IDOK));
    // The edit refuses a sixth character.
    wnd.TypeChar(IDC_ZIP, '5');
    EXPECT_EQ(wnd.Text(IDC_ZIP), "02134");

    // Put the results back, then take one digit away.
    Calculate("02134", std::string(szBoston));
    const std::size_t nMark = wnd.ops.size();
    wnd.Backspace(IDC_ZIP);
    EXPECT_FALSE(wnd.IsEnabled(IDOK));
    const std::vector<int> cleared = {IDC_COMPUTED_RATE, IDC_CITY,        IDC_COUNTY,    IDC_STATE,
                                      IDC_CITY_RATE,     IDC_COUNTY_RATE, IDC_STATE_RATE};
    EXPECT_EQ(wnd.TextWritesSince(nMark), cleared);
    for (int nID : cleared) {
        EXPECT_EQ(wnd.Text(nID), "") << nID;
    }
    EXPECT_EQ(wnd.Text(IDC_TOTAL_TAX), "$7.25 ");
    EXPECT_EQ(wnd.Text(IDC_CITY_TAX), "$1.00 ");
    EXPECT_EQ(wnd.Text(IDC_COUNTY_TAX), "$0.00 ");
    EXPECT_EQ(wnd.Text(IDC_STATE_TAX), "$6.25 ");
}

TEST_F(LevadiDlgTest, DeletingTheWholeZipClearsNothing) {
    Start(12345);
    Calculate("02134", std::string(szBoston));
    const std::size_t nMark = wnd.ops.size();
    wnd.ReplaceAll(IDC_ZIP, "");
    EXPECT_TRUE(wnd.TextWritesSince(nMark).empty());
    EXPECT_FALSE(wnd.IsEnabled(IDOK));
    EXPECT_EQ(wnd.Text(IDC_CITY), "Boston");
    EXPECT_EQ(wnd.Text(IDC_COMPUTED_RATE), "Computed Sales Tax: 7.25%");
}

TEST_F(LevadiDlgTest, CalculateWritesResultsInOrderAndWritesTheZipBack) {
    Start(12345);
    wnd.ReplaceAll(IDC_AMOUNT, "100");
    wnd.TypeText(IDC_ZIP, "02134");
    fetch.Answer(std::string(szBoston));
    const std::size_t nMark = wnd.ops.size();
    dlg->OnOK();

    ASSERT_EQ(fetch.Calls().size(), 1u);
    EXPECT_EQ(fetch.Calls()[0].path, "/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=02134");
    EXPECT_TRUE(wnd.messages.empty());
    const std::vector<int> writes = {
        IDC_COMPUTED_RATE, IDC_CITY,      IDC_COUNTY,      IDC_STATE,
        IDC_COMPUTED_RATE, IDC_CITY_RATE, IDC_COUNTY_RATE, IDC_STATE_RATE,
        IDC_TOTAL_TAX,     IDC_CITY_TAX,  IDC_COUNTY_TAX,  IDC_STATE_TAX,
        IDC_CITY,          IDC_COUNTY,    IDC_STATE,       IDC_ZIP};
    EXPECT_EQ(wnd.TextWritesSince(nMark), writes);
    EXPECT_EQ(wnd.Text(IDC_COMPUTED_RATE), "Computed Sales Tax: 7.25%");
    EXPECT_EQ(wnd.Text(IDC_CITY_RATE), "1%");
    EXPECT_EQ(wnd.Text(IDC_COUNTY_RATE), "--");
    EXPECT_EQ(wnd.Text(IDC_STATE_RATE), "6.25%");
    EXPECT_EQ(wnd.Text(IDC_CITY), "Boston");
    EXPECT_EQ(wnd.Text(IDC_COUNTY), "Suffolk");
    EXPECT_EQ(wnd.Text(IDC_STATE), "MA");
    EXPECT_EQ(wnd.Text(IDC_ZIP), "02134");
    EXPECT_EQ(dlg->m_hrLastResult, 0);

    // The wait cursor spans the query and ends after the ZIP edit is focused and selected; the
    // rate line is cleared before it starts.
    const auto& ops = wnd.ops;
    ASSERT_GE(ops.size(), nMark + 4);
    EXPECT_EQ(ops[nMark], (FakeDialogWindow::Op{"SetText", IDC_COMPUTED_RATE, ""}));
    EXPECT_EQ(ops[nMark + 1].name, "BeginWait");
    const std::vector<FakeDialogWindow::Op> tail(ops.end() - 3, ops.end());
    const std::vector<FakeDialogWindow::Op> expectedTail = {
        {"Focus", IDC_ZIP, ""}, {"SelectAll", IDC_ZIP, ""}, {"EndWait", 0, ""}};
    EXPECT_EQ(tail, expectedTail);
    EXPECT_EQ(wnd.nWaitDepth, 0);
    EXPECT_TRUE(wnd.IsEnabled(IDOK));
}

TEST_F(LevadiDlgTest, TaxTypeNamesTheComputedLine) {
    const struct {
        const char* pszAnswer;
        const char* pszLine;
    } cases[] = {
        {"7.25,Use,MA,6.25,Suffolk,0,Boston,1,02134\r\n", "Computed Use Tax: 7.25%"},
        {"7.25,use,MA,6.25,Suffolk,0,Boston,1,02134\r\n", "Computed Sales Tax: 7.25%"},
        {"8.875,Sales,NY,4,New York,0,New York,4.5,10001\r\n", "Computed Sales Tax: 8.875%"},
        {"0,Sales,OR,0,Multnomah,0,Portland,0,97201\r\n", "Computed Sales Tax: --"},
    };
    Start(12345);
    for (const auto& c : cases) {
        Calculate("02134", std::string(c.pszAnswer));
        EXPECT_EQ(wnd.Text(IDC_COMPUTED_RATE), c.pszLine) << c.pszAnswer;
    }
}

TEST_F(LevadiDlgTest, WrittenBackZipOfAnyLengthKeepsCalculateAndTheResults) {
    const char* const zips[] = {"0213", "021345", "02134,02135,02163"};
    Start(12345);
    for (const char* pszZip : zips) {
        Calculate("02134", "6.25,Sales,MA,6.25,Suffolk,0,Boston,0," + std::string(pszZip) + "\n");
        EXPECT_EQ(wnd.Text(IDC_ZIP), pszZip);
        EXPECT_TRUE(wnd.IsEnabled(IDOK)) << pszZip;
        EXPECT_EQ(wnd.Text(IDC_COMPUTED_RATE), "Computed Sales Tax: 6.25%") << pszZip;
        EXPECT_EQ(wnd.Text(IDC_STATE_RATE), "6.25%") << pszZip;
        EXPECT_EQ(wnd.Text(IDC_CITY), "Boston") << pszZip;
        EXPECT_FALSE(dlg->m_bWritingBack);
    }
    // Once written back, the user's own change of the ZIP applies the rule again.
    wnd.Backspace(IDC_ZIP);
    EXPECT_EQ(wnd.Text(IDC_COMPUTED_RATE), "");
}

TEST_F(LevadiDlgTest, NoCustomerIdEndsInTheMerchantMessageWithoutAQuery) {
    Start(0);
    wnd.TypeText(IDC_ZIP, "02134");
    const std::size_t nMark = wnd.ops.size();
    dlg->OnOK();

    EXPECT_TRUE(fetch.Calls().empty());
    ASSERT_EQ(wnd.messages, std::vector<std::string>{"Merchant ID not entered or not valid"});
    // The wait cursor stays up while the message is shown.
    EXPECT_EQ(wnd.waitDepthAtMessage, std::vector<int>{1});
    using Op = FakeDialogWindow::Op;
    const std::vector<Op> expected = {
        {"SetText", IDC_COMPUTED_RATE, ""},
        {"BeginWait", 0, ""},
        {"SetText", IDC_CITY, ""},
        {"SetText", IDC_COUNTY, ""},
        {"SetText", IDC_STATE, ""},
        {"MessageBox", 0, "Merchant ID not entered or not valid"},
        {"Focus", IDC_ZIP, ""},
        {"SelectAll", IDC_ZIP, ""},
        {"EndWait", 0, ""},
    };
    EXPECT_EQ(std::vector<Op>(wnd.ops.begin() + static_cast<long>(nMark), wnd.ops.end()), expected);
    EXPECT_EQ(wnd.Text(IDC_ZIP), "02134");
    EXPECT_EQ(dlg->m_hrLastResult, TC_E_MERCHANT);
}

TEST(FakeDialogWindowTest, ReadsControlTextAsNumberAsEveryWindowDoes) {
    FakeDialogWindow wnd;
    for (const DLG_INT_CASE& c : aDlgIntCases) {
        wnd.SetDlgItemText(IDC_CUSTOMER_ID, c.text);
        EXPECT_EQ(wnd.GetDlgItemInt(IDC_CUSTOMER_ID), c.nNumber) << '"' << c.text << '"';
    }
}

TEST_F(LevadiDlgTest, AllOnesCustomerIdIsSentAsMinusOne) {
    Start(4294967295u);
    EXPECT_EQ(wnd.Text(IDC_CUSTOMER_ID), "-1");
    Calculate("02134", std::string(szBoston));
    ASSERT_EQ(fetch.Calls().size(), 1u);
    EXPECT_EQ(fetch.Calls()[0].path, "/tc/rates.cgi?V1&MID=-1&Pwd=-1&ZIP=02134");

    dlg->OnAccountLogin();
    EXPECT_EQ(wnd.openedURLs,
              std::vector<std::string>{"http://localhost/m.cgi?MID=4294967295&Login"});
}

TEST_F(LevadiDlgTest, FailedQueryShowsOneMessageAndKeepsEarlierFigures) {
    const struct {
        std::optional<std::string> answer;
        const char* pszMessage;
    } cases[] = {
        {std::string("ERR2147746308"), "not a valid ZIP code"},
        {std::string("ERR2147746306"), "ST not entered or not valid"},
        {std::string("ERR2147746307"), "City not entered or not valid"},
        {std::string("ERR2147746315"), "Unknown error condition"},
        {std::string("ERR2147746309C"), "Can't connect to Quenmark"},
        {std::nullopt, "Can't connect to Quenmark"},
        {std::string("garbage"), "Unknown error condition"},
    };
    Start(12345);
    wnd.ReplaceAll(IDC_AMOUNT, "100");
    for (const auto& c : cases) {
        Calculate("02134", std::string(szBoston));
        wnd.messages.clear();
        wnd.ReplaceAll(IDC_ZIP, "99999");
        fetch.Answer(c.answer);
        const std::size_t nMark = wnd.ops.size();
        dlg->OnOK();
        EXPECT_EQ(wnd.messages, std::vector<std::string>{c.pszMessage});
        // Only the rate line and the three names are written (cleared); the typed ZIP and the
        // amounts of the previous answer stay.
        const std::vector<int> writes = {IDC_COMPUTED_RATE, IDC_CITY, IDC_COUNTY, IDC_STATE};
        EXPECT_EQ(wnd.TextWritesSince(nMark), writes) << c.pszMessage;
        EXPECT_EQ(wnd.Text(IDC_COMPUTED_RATE), "") << c.pszMessage;
        EXPECT_EQ(wnd.Text(IDC_CITY), "") << c.pszMessage;
        EXPECT_EQ(wnd.Text(IDC_ZIP), "99999");
        EXPECT_EQ(wnd.Text(IDC_TOTAL_TAX), "$7.25 ") << c.pszMessage;
        EXPECT_EQ(wnd.Text(IDC_STATE_TAX), "$6.25 ") << c.pszMessage;
        EXPECT_LT(dlg->m_hrLastResult, 0);
        EXPECT_EQ(wnd.nWaitDepth, 0);
        wnd.messages.clear();
    }
}

// When no host answers, a place answered before shows its saved rates, and the one message box
// names their day instead of "Can't connect".
TEST_F(LevadiDlgTest, UnreachableServiceShowsTheSavedRatesAndSaysOfWhichDay) {
    Start(12345);
    wnd.ReplaceAll(IDC_AMOUNT, "100");
    Calculate("02134", std::string(szBoston));
    ASSERT_EQ(dlg->m_hrLastResult, 0);
    wnd.messages.clear();
    wnd.ReplaceAll(IDC_COMPUTED_RATE, "");
    Calculate("02134", std::nullopt);
    EXPECT_EQ(dlg->m_hrLastResult, TC_S_SAVED);
    ASSERT_EQ(wnd.messages.size(), 1u);
    EXPECT_EQ(wnd.messages[0].rfind("Quenmark could not be reached: these are the rates of ", 0),
              0u)
        << wnd.messages[0];
    EXPECT_EQ(wnd.messages[0], dlg->m_taxCalc.SavedRatesNotice());
    EXPECT_EQ(wnd.Text(IDC_COMPUTED_RATE), "Computed Sales Tax: 7.25%");
    EXPECT_EQ(wnd.Text(IDC_TOTAL_TAX), "$7.25 ");
    EXPECT_EQ(wnd.nWaitDepth, 0);
}

TEST_F(LevadiDlgTest, EmptyZipQueriesByTheNamesInTheControls) {
    Start(12345);
    wnd.SetDlgItemText(IDC_CITY, "Boston");
    wnd.SetDlgItemText(IDC_COUNTY, "");
    wnd.SetDlgItemText(IDC_STATE, "MA");
    fetch.Answer(std::string("6.25,Sales,MA,6.25,Suffolk,0,Boston,0,02108,02109\r\n"));
    dlg->OnOK();
    ASSERT_EQ(fetch.Calls().size(), 1u);
    EXPECT_EQ(fetch.Calls()[0].path, "/tc/rates.cgi?V1&MID=12345&Pwd=12345&CCI=Boston&CCO=&CST=MA");
    EXPECT_EQ(wnd.Text(IDC_ZIP), "02108,02109");
    EXPECT_EQ(wnd.Text(IDC_COUNTY), "Suffolk");
    // Calculate itself never changes the button.
    EXPECT_FALSE(wnd.IsEnabled(IDOK));
}

TEST_F(LevadiDlgTest, WindowsTextsCrossToTheQueryAndBack) {
    Start(12345);
    wnd.SetDlgItemText(IDC_CITY, "Bogot\xe1");
    wnd.SetDlgItemText(IDC_STATE, "NM");
    fetch.Answer(std::string("5,Sales,NM,5,Do\xf1"
                             "a Ana,0,Espa\xf1ola,0,87532\n"));
    dlg->OnOK();
    ASSERT_EQ(fetch.Calls().size(), 1u);
    EXPECT_NE(fetch.Calls()[0].path.find("CCI=Bogot%E1"), std::string::npos)
        << fetch.Calls()[0].path;
    EXPECT_EQ(wnd.Text(IDC_COUNTY), "Do\xf1"
                                    "a Ana");
    EXPECT_EQ(wnd.Text(IDC_CITY), "Espa\xf1ola");
}

TEST_F(LevadiDlgTest, OutOfMemoryDuringCalculateShowsTheUnknownErrorAndEndsTheWaitCursor) {
    Start(12345);
    wnd.TypeText(IDC_ZIP, "02134");
    wnd.throwOnGetText = IDC_ZIP;
    EXPECT_NO_THROW(dlg->OnOK());
    EXPECT_EQ(wnd.messages, std::vector<std::string>{"Unknown error condition"});
    EXPECT_EQ(wnd.nWaitDepth, 0);
    EXPECT_EQ(wnd.nFocus, IDC_ZIP);
    EXPECT_EQ(dlg->m_hrLastResult, TC_E_UNKNOWN);
    EXPECT_TRUE(fetch.Calls().empty());

    // The other handlers swallow it too.
    EXPECT_NO_THROW(dlg->OnChangeZip());
    wnd.throwOnGetText = IDC_AMOUNT;
    EXPECT_NO_THROW(dlg->OnChangeAmount());
}

struct AmountCase {
    const char* pszAmount;
    float fCity, fCounty, fState;
    // Total, city, county, state; all four empty when the amounts are cleared.
    const char* apszExpected[4];
};

void PrintTo(const AmountCase& c, std::ostream* os) {
    *os << '"' << c.pszAmount << "\" at " << c.fCity << "/" << c.fCounty << "/" << c.fState;
}

class AmountTest : public LevadiDlgTest, public ::testing::WithParamInterface<AmountCase> {};

TEST_P(AmountTest, AmountRule) {
    const AmountCase& c = GetParam();
    Start(12345);
    // Something in every field first, so that a clear is visible.
    for (int nID : {IDC_TOTAL_TAX, IDC_CITY_TAX, IDC_COUNTY_TAX, IDC_STATE_TAX}) {
        wnd.SetDlgItemText(nID, "x");
    }
    dlg->m_taxCalc.CityRate = c.fCity;
    dlg->m_taxCalc.CountyRate = c.fCounty;
    dlg->m_taxCalc.StateRate = c.fState;
    const std::size_t nMark = wnd.ops.size();
    wnd.ReplaceAll(IDC_AMOUNT, c.pszAmount);

    const std::vector<int> order = {IDC_TOTAL_TAX, IDC_CITY_TAX, IDC_COUNTY_TAX, IDC_STATE_TAX};
    EXPECT_EQ(wnd.TextWritesSince(nMark), order);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(wnd.Text(order[i]), c.apszExpected[i]) << "field " << order[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Amounts, AmountTest,
    ::testing::Values(
        AmountCase{"100", 1, 0, 6.25f, {"$7.25 ", "$1.00 ", "$0.00 ", "$6.25 "}},
        // Half a cent rounds up.
        AmountCase{"2", 0, 0, 6.25f, {"$0.13 ", "$0.00 ", "$0.00 ", "$0.13 "}},
        // 0.005 is not more than 0.005; a hair more computes.
        AmountCase{"0.005", 1, 0, 6.25f, {"", "", "", ""}},
        AmountCase{"0.0051", 1, 0, 6.25f, {"$0.00 ", "$0.00 ", "$0.00 ", "$0.00 "}},
        AmountCase{"0", 1, 0, 6.25f, {"", "", "", ""}},
        AmountCase{"-5", 1, 0, 6.25f, {"", "", "", ""}},
        AmountCase{"", 1, 0, 6.25f, {"", "", "", ""}},
        // atof's reading: letters first give no number, blanks and a sign are skipped, reading
        // stops at the first character that does not fit, an exponent counts.
        AmountCase{"abc", 1, 0, 6.25f, {"", "", "", ""}},
        AmountCase{"inf", 1, 0, 6.25f, {"", "", "", ""}},
        AmountCase{"nan", 1, 0, 6.25f, {"", "", "", ""}},
        AmountCase{" +100", 1, 0, 6.25f, {"$7.25 ", "$1.00 ", "$0.00 ", "$6.25 "}},
        AmountCase{"100abc", 1, 0, 6.25f, {"$7.25 ", "$1.00 ", "$0.00 ", "$6.25 "}},
        AmountCase{"1e2", 1, 0, 6.25f, {"$7.25 ", "$1.00 ", "$0.00 ", "$6.25 "}},
        AmountCase{"100e", 1, 0, 6.25f, {"$7.25 ", "$1.00 ", "$0.00 ", "$6.25 "}},
        AmountCase{"100,5", 1, 0, 6.25f, {"$7.25 ", "$1.00 ", "$0.00 ", "$6.25 "}},
        AmountCase{".5e3", 0, 0, 10, {"$50.00 ", "$0.00 ", "$0.00 ", "$50.00 "}},
        // The total is the sum of the three rounded amounts, not the rounded sum.
        AmountCase{"1", 0.5f, 0.5f, 0.5f, {"$0.03 ", "$0.01 ", "$0.01 ", "$0.01 "}},
        // Beyond 32-bit cents: the largest amount the edit holds without an exponent, and one
        // with an exponent.
        AmountCase{"9999999",
                   1,
                   1.75f,
                   6.25f,
                   {"$899999.91 ", "$99999.99 ", "$174999.98 ", "$624999.94 "}},
        AmountCase{"1e15",
                   0,
                   0,
                   6.25f,
                   {"$62500000000000.00 ", "$0.00 ", "$0.00 ", "$62500000000000.00 "}},
        // Cents beyond 64 bits cannot be shown truly: cleared, like an amount that is no number.
        AmountCase{"9e99999", 1, 0, 6.25f, {"", "", "", ""}},
        AmountCase{"1e300", 1, 0, 6.25f, {"", "", "", ""}},
        // A negative rate gives a negative tax: -15 cents plus the half cent, truncated toward
        // zero, is -14.
        AmountCase{"10", -1.5f, 0, 0, {"$-0.14 ", "$-0.14 ", "$0.00 ", "$0.00 "}}));

TEST_F(LevadiDlgTest, AmountBeforeAnyCalculateShowsZeroTax) {
    Start(12345);
    wnd.TypeText(IDC_AMOUNT, "100");
    for (int nID : {IDC_TOTAL_TAX, IDC_CITY_TAX, IDC_COUNTY_TAX, IDC_STATE_TAX}) {
        EXPECT_EQ(wnd.Text(nID), "$0.00 ") << nID;
    }
    // The amount edit takes 7 characters.
    wnd.TypeText(IDC_AMOUNT, "123456789");
    EXPECT_EQ(wnd.Text(IDC_AMOUNT), "1001234");
}

TEST_F(LevadiDlgTest, ZipChangeKeepsTheRatesTheAmountRuleUses) {
    Start(12345);
    Calculate("02134", std::string(szBoston));
    wnd.Backspace(IDC_ZIP);
    EXPECT_EQ(wnd.Text(IDC_STATE_RATE), "");
    wnd.ReplaceAll(IDC_AMOUNT, "100");
    EXPECT_EQ(wnd.Text(IDC_STATE_TAX), "$6.25 ");
    EXPECT_EQ(wnd.Text(IDC_TOTAL_TAX), "$7.25 ");
}

TEST_F(LevadiDlgTest, SystemCommands) {
    const struct {
        unsigned nID;
        bool bAbout;
    } cases[] = {{0x10, true}, {0x1F, true}, {0x20, false}, {0x0F, false}, {0xF060, false}};
    Start(0);
    for (const auto& c : cases) {
        wnd.nAboutBoxes = 0;
        wnd.defaultSysCommands.clear();
        dlg->OnSysCommand(c.nID, 77);
        EXPECT_EQ(wnd.nAboutBoxes, c.bAbout ? 1 : 0) << std::hex << c.nID;
        if (c.bAbout) {
            EXPECT_TRUE(wnd.defaultSysCommands.empty());
        } else {
            ASSERT_EQ(wnd.defaultSysCommands.size(), 1u) << std::hex << c.nID;
            EXPECT_EQ(wnd.defaultSysCommands[0].first, c.nID);
            EXPECT_EQ(wnd.defaultSysCommands[0].second, 77);
        }
    }
}

TEST_F(LevadiDlgTest, AccountButtonReadsTheStoredIdAndHost) {
    Start(12345);
    // The button reads the store at the moment of the click, not the control.
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 77));
    dlg->OnAccountLogin();
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueAccountHost, "account.example"));
    dlg->OnAccountLogin();
    const std::vector<std::string> expected = {"http://localhost/m.cgi?MID=77&Login",
                                               "http://account.example/m.cgi?MID=77&Login"};
    EXPECT_EQ(wnd.openedURLs, expected);
}

TEST_F(LevadiDlgTest, AccountHostTooLongOpensNothingAndLogsOneLine) {
    Start(4294967295u);
    ASSERT_TRUE(
        SetSettingString(szSectionZentab, "", szValueAccountHost, std::string(46, 'h').c_str()));
    dlg->OnAccountLogin();
    EXPECT_TRUE(wnd.openedURLs.empty());
    const auto log = ReadFile(logDir() / "debug.txt");
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("Error: AccountHost too long for the account URL"), std::string::npos)
        << *log;
}

} // namespace

} // namespace zentab::test
