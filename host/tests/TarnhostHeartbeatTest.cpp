// The one real-time test of the heartbeat: a client that stops beating
// loses the host about 3 s later. The other heartbeat rules run on the fake
// tick (HeartbeatTest).
#include <gtest/gtest.h>

#include <chrono>

#include "sim/hostclient/HostClient.h"
#include "sim/hostclient/HostWorkDir.h"

namespace {

TEST(TarnhostHeartbeatTest, AClientThatStopsBeatingLosesTheHostAfterThreeSeconds)
{
    HostWorkDir dir;
    dir.Write("config.ini", StubConfigText());
    HostClient client(dir.Path());
    ASSERT_TRUE(client.Start(1));

    // The last change happened at most one beat period before this.
    client.SetBeating(false);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Process().WaitExit(30000), 0);
    const auto lasted = std::chrono::steady_clock::now() - stopped;
    EXPECT_GE(lasted, std::chrono::milliseconds(3000 - HostClient::kBeatPeriodMs));
    // About 3 s; the bound allows for a loaded machine under the sanitizers.
    EXPECT_LT(lasted, std::chrono::seconds(15));

    EXPECT_EQ(MailboxLoad(client.Block().destroyRequest), 1);
    EXPECT_FALSE(MailboxView::Exists(client.Name()));
    EXPECT_NE(dir.ServiceLog().find("Heartbeat stopped, schedule to close service process"), std::string::npos)
        << dir.ServiceLog();
}

} // namespace
