// The host pool's teardown at a real process exit: every measured host's average is saved again,
// after the settings store and before the log are gone.

#include "support/settings.h"
#include "tests/common/child_process.h"
#include "tests/common/scripted_server.h"
#include "tests/net/net_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using zentab::test::NetTest;
using zentab::test::ScriptedServer;

TEST_F(NetTest, ExitSavesEveryMeasuredHostsAverage) {
    ScriptedServer server(ScriptedServer::Answer("HTTP/1.1 200 OK\r\n\r\n7.25\r\n"));
    SetSetting(szValueRatePort, server.port());
    SetSettingDWORD(szSectionTTS, "localhost", szValueAvgeMS, 300);

    const auto result = zentab::test::RunChild(NET_EXIT_PROBE, {});

    ASSERT_EQ(result.nExitCode, 0) << result.strOut;
    unsigned nMeasured = 0;
    unsigned nSaved = 0;
    ASSERT_EQ(std::sscanf(result.strOut.c_str(), "measured=%u saved=%u", &nMeasured, &nSaved), 2)
        << result.strOut;
    EXPECT_EQ(nSaved, 300u);
    EXPECT_EQ(GetSettingDWORD(szSectionTTS, "127.0.0.1", szValueAvgeMS, 0), nMeasured);
    EXPECT_EQ(GetSettingDWORD(szSectionTTS, "localhost", szValueAvgeMS, 0), 300u);
    EXPECT_TRUE(LogLines().empty());
}

} // namespace
