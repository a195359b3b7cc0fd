// The six text setters share one contract: a counted copy up to the NUL, null leaves the field
// null, the held text itself changes nothing but the flag. Leaks of replaced texts show up under
// the address sanitizer.

#include "taxcalc/taxcalc.h"
#include "tests/taxcalc/taxcalc_test_util.h"

#include <gtest/gtest.h>

namespace zentab::test {
namespace {

struct SETTER {
    const char* pszName;
    HRESULT (CTaxCalcImp::*pfnSet)(const OLECHAR*);
    BSTR CTaxCalcImp::*pField;
    bool CTaxCalcImp::*pFlag; // null: the setter has no flag
};

const SETTER setters[] = {
    {"SetPassword", &CTaxCalcImp::SetPassword, &CTaxCalcImp::Password, nullptr},
    {"SetReservedText", &CTaxCalcImp::SetReservedText, &CTaxCalcImp::ReservedText,
     &CTaxCalcImp::ReservedSet},
    {"SetCity", &CTaxCalcImp::SetCity, &CTaxCalcImp::City, &CTaxCalcImp::CitySet},
    {"SetCounty", &CTaxCalcImp::SetCounty, &CTaxCalcImp::County, &CTaxCalcImp::CountySet},
    {"SetState", &CTaxCalcImp::SetState, &CTaxCalcImp::State, &CTaxCalcImp::StateSet},
    {"SetZIP", &CTaxCalcImp::SetZIP, &CTaxCalcImp::ZIP, &CTaxCalcImp::ZIPSet},
};

TEST(TaxCalcSetters, CopyReplaceAndClear) {
    for (const SETTER& s : setters) {
        SCOPED_TRACE(s.pszName);
        CTaxCalcImp calc;
        auto set = [&](const OLECHAR* psz) { return (calc.*s.pfnSet)(psz); };
        BSTR& field = calc.*s.pField;
        auto flag = [&] { return s.pFlag == nullptr || calc.*s.pFlag; };
        auto lowerFlag = [&] {
            if (s.pFlag != nullptr) {
                calc.*s.pFlag = false;
            }
        };

        // A copy of its own, counted up to the first NUL.
        std::basic_string<OLECHAR> source = W(std::u16string_view(u"Bo\u00e9ton\0tail", 11));
        EXPECT_EQ(set(source.c_str()), 0);
        ASSERT_NE(field, nullptr);
        EXPECT_NE(field, source.c_str());
        EXPECT_EQ(SysStringLen(field), 6u);
        EXPECT_EQ(Text(field), u"Bo\u00e9ton");
        EXPECT_TRUE(flag());
        source[0] = u'X';
        EXPECT_EQ(Text(field), u"Bo\u00e9ton");

        // The held text itself: same pointer, same text, flag raised again.
        lowerFlag();
        BSTR held = field;
        EXPECT_EQ(set(held), 0);
        EXPECT_EQ(field, held);
        EXPECT_EQ(Text(field), u"Bo\u00e9ton");
        EXPECT_TRUE(flag());

        // A replacement releases the old text (the sanitizer would see a leak otherwise).
        EXPECT_EQ(set(W(u"second").c_str()), 0);
        EXPECT_EQ(Text(field), u"second");

        // Null clears the field and still raises the flag.
        lowerFlag();
        EXPECT_EQ(set(nullptr), 0);
        EXPECT_EQ(field, nullptr);
        EXPECT_TRUE(flag());
    }
}

} // namespace
} // namespace zentab::test
