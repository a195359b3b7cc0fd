// The pure rules of the calculator: rate text, result messages, the account URL, the number reading
// of a control, the icon position, the banner font and the end of a field that gives way.

#include "app/levadi_dlg.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <optional>
#include <set>
#include <string>

namespace {

TEST(FormatRate, Examples) {
    const struct {
        float fRate;
        const char* pszText;
    } cases[] = {
        {7.25f, "7.25%"},
        {6.0f, "6%"},
        {10.0f, "10%"},
        {8.875f, "8.875%"},
        {0.5f, "0.5%"},
        {0.000001f, "0%"},
        {-1.5f, "-1.5%"},
        {0.0f, "--"},
        {-0.0f, "--"},
        {100.0f, "100%"},
        // The edges of the usual range, where "%7.5f" fills the 12-byte buffer.
        {9999.99999f, "10000%"},
        {-999.99999f, "-1000%"},
        {9999.5f, "9999.5%"},
        // Beyond it: the same rules, nothing cut off.
        {123456.5f, "123456.5%"},
        {-12345.25f, "-12345.25%"},
        {1e30f, "1000000015047466219876688855040%"},
        {FLT_MAX, "340282346638528859811704183484516925440%"},
        {-FLT_MAX, "-340282346638528859811704183484516925440%"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(FormatRate(c.fRate), c.pszText) << c.fRate;
    }
}

TEST(FormatRate, NotANumberKeepsTheRules) {
    EXPECT_STREQ(FormatRate(std::nanf("")), "    nan%");
    EXPECT_STREQ(FormatRate(INFINITY), "    inf%");
}

TEST(ResultMessage, RowsAndFallback) {
    const struct {
        std::uint32_t nCode;
        const char* pszText;
    } cases[] = {
        {0x80040200u, "Merchant ID not entered or not valid"},
        {0x80040201u, "Unknown error condition"},
        {0x80040202u, "ST not entered or not valid"},
        {0x80040203u, "City not entered or not valid"},
        {0x80040204u, "not a valid ZIP code"},
        {0x80040205u, "Can't connect to Quenmark"},
        {0x80040206u, "Unknown error condition"},
        {0x8004020Bu, "Unknown error condition"},
        {0x800401FFu, "Unknown error condition"},
        {0x80004005u, "Unknown error condition"},
        {0xFFFFFFFFu, "Unknown error condition"},
        {0x80000000u, "Unknown error condition"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ResultMessage(static_cast<HRESULT>(c.nCode)), c.pszText)
            << std::hex << c.nCode;
    }
}

TEST(AccountURL, FitsIn79CharactersOrOpensNothing) {
    const std::string host45(45, 'h');
    const std::string url = CLevadiDlg::AccountURL(host45, 4294967295u);
    EXPECT_EQ(url.size(), 79u);
    EXPECT_EQ(url, "http://" + host45 + "/m.cgi?MID=4294967295&Login");
    EXPECT_EQ(CLevadiDlg::AccountURL(std::string(46, 'h'), 4294967295u), "");
    // A shorter ID leaves room for a longer host.
    EXPECT_EQ(CLevadiDlg::AccountURL(std::string(54, 'h'), 0).size(), 79u);
    EXPECT_EQ(CLevadiDlg::AccountURL("localhost", 0), "http://localhost/m.cgi?MID=0&Login");
    EXPECT_EQ(CLevadiDlg::AccountURL(std::string("evil\0.example", 13), 1), "");
}

TEST(MinimisedIcon, CentredWithTruncatingDivision) {
    const struct {
        int w, h, cx, cy, x, y;
    } cases[] = {
        {294, 318, 32, 32, 131, 143},
        {100, 50, 32, 32, 34, 9},
        {32, 32, 32, 32, 0, 0},
        // A client smaller than the icon: toward zero, not toward minus infinity.
        {10, 0, 32, 32, -10, -15},
    };
    for (const auto& c : cases) {
        int x = 999, y = 999;
        CLevadiDlg::IconPosition(c.w, c.h, c.cx, c.cy, &x, &y);
        EXPECT_EQ(x, c.x) << c.w;
        EXPECT_EQ(y, c.y) << c.h;
    }
}

TEST(BannerFont, OnlyTheStaticBanner) {
    EXPECT_TRUE(CLevadiDlg::WantsBannerFont(true, IDC_BANNER));
    EXPECT_FALSE(CLevadiDlg::WantsBannerFont(false, IDC_BANNER));
    EXPECT_FALSE(CLevadiDlg::WantsBannerFont(true, IDC_COMPUTED_RATE));
}

// Both front ends shorten a result that does not fit at the end this gives: numbers keep their
// last digits, names their start. Controls that are not result fields have no side, so a front
// end gives them no eliding painter.
TEST(ElideSide, NumbersLoseTheirStartNamesTheirEnd) {
    const struct {
        int nID;
        std::optional<ElideSide> side;
    } cases[] = {
        {IDC_COMPUTED_RATE, ElideSide::Start},
        {IDC_TOTAL_TAX, ElideSide::Start},
        {IDC_CITY_RATE, ElideSide::Start},
        {IDC_CITY_TAX, ElideSide::Start},
        {IDC_COUNTY_RATE, ElideSide::Start},
        {IDC_COUNTY_TAX, ElideSide::Start},
        {IDC_STATE_RATE, ElideSide::Start},
        {IDC_STATE_TAX, ElideSide::Start},
        {IDC_CUSTOMER_ID, ElideSide::Start},
        {IDC_CITY, ElideSide::End},
        {IDC_COUNTY, ElideSide::End},
        {IDC_STATE, ElideSide::End},
        {IDC_ZIP, std::nullopt},
        {IDC_AMOUNT, std::nullopt},
        {IDC_BANNER, std::nullopt},
        {IDC_ACCOUNT_LOGIN, std::nullopt},
        {IDC_STATIC, std::nullopt},
    };
    std::set<int> withSide;
    for (const auto& c : cases) {
        EXPECT_EQ(CLevadiDlg::ElideSideOf(c.nID), c.side) << c.nID;
        if (c.side) {
            withSide.insert(c.nID);
        }
    }
    // The list the Win32 window walks is the same fields, each once.
    std::set<int> listed;
    for (const FIT_FIELD& field : CLevadiDlg::FitFields()) {
        EXPECT_TRUE(listed.insert(field.nID).second) << "listed twice: " << field.nID;
        EXPECT_EQ(CLevadiDlg::ElideSideOf(field.nID), field.side) << field.nID;
    }
    EXPECT_EQ(listed, withSide);
}

} // namespace
