// <windows.h> first, then every header of ours: its macros (min/max, MessageBox, LoadString,
// GetDlgItemText and the like) must not break them, whatever the order of includes.

#include <windows.h>

#include "app/levadi_dlg.h"
#include "app/resource.h"
#include "app/win32/framework.h"
#include "app/win32/levadi_app.h"
#include "app/win32/levadi_wnd.h"
#include "net/http.h"
#include "net/socket_platform.h"
#include "support/debug.h"
#include "support/platform.h"
#include "support/settings.h"
#include "support/text.h"
#include "taxcalc/taxcalc.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(IncludeWindowsH, OurNamesSurviveItsMacros) {
    // The window interface's names are renamed alike in declaration and override.
    EXPECT_TRUE((std::is_base_of_v<IDialogWindow, CLevadiWnd>));
    EXPECT_EQ(nAnswerBufferSize, 50000);
    EXPECT_EQ(IDD_LEVADI_DIALOG, 102);
}

} // namespace
