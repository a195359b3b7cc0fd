// zentabctl's window and its UTF-8 side, driven directly.

#include "app/cli/cli_window.h"
#include "app/cli/text_utf8.h"
#include "app/resource.h"
#include "tests/common/dlg_int_cases.h"

#include <gtest/gtest.h>

#include <string>

using namespace zentab;

namespace zentab::test {
namespace {

TEST(CliWindowTest, ReadsControlTextAsNumberAsEveryWindowDoes) {
    CCliWindow wnd;
    for (const DLG_INT_CASE& c : aDlgIntCases) {
        wnd.SetDlgItemText(IDC_CUSTOMER_ID, c.text);
        EXPECT_EQ(wnd.GetDlgItemInt(IDC_CUSTOMER_ID), c.nNumber) << '"' << c.text << '"';
    }
}

} // namespace
} // namespace zentab::test
