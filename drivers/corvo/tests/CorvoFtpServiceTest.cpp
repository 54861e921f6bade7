// The link to the local file-transfer service against its stand-in: the
// registration over TCP (the frame, the retry, the close after the pause,
// the failure codes), and the user count each loaded Corvo plug-in keeps in
// the service's shared memory (through a probe program with a private
// /dev/shm, CorvoFtpCountProbe.cpp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "drivers/corvo/tests/CorvoTransferServiceFixture.h"
#include "drivers/corvo/transfer/RegisterFtpAccount.h"
#include "framework/plugins/SysDll.h"
#include "platform/clock/TickClock.h"
#include "testing/SpawnProgram.h"

namespace corvo {

namespace {

using simtransfer::SimTransferFault;
using simtransfer::SimTransferSettings;

class CorvoFtpServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = m_holder.Reach();
        ASSERT_NE(service, nullptr);
        platform::FakeClock::Enable(0x10000);
    }
    void TearDown() override { platform::FakeClock::Disable(); }

    /// A pause that moves the fake tick and records what was asked.
    FtpPause Pause()
    {
        return [this](uint32_t ms) {
            pauses.push_back(ms);
            platform::FakeClock::Advance(ms);
            return true;
        };
    }

    corvotest::TransferServiceHolder m_holder;
    simtransfer::ISimTransferServiceControl* service = nullptr;
    std::vector<uint32_t> pauses;
};

TEST_F(CorvoFtpServiceTest, TheServiceReadsOneSoundFrameAndSeesTheClose500MsLater)
{
    ASSERT_TRUE(service->Start({SimTransferFault::None, 0, false, 0}));
    const std::string account(63, 'A');
    // The pause before the close starts once the service has read the frame.
    const FtpPause pause = [&](uint32_t ms) {
        for (int i = 0; i < 2000 && service->Registrations().empty(); ++i) usleep(1000);
        return Pause()(ms);
    };
    EXPECT_EQ(RegisterFtpAccount(account, "Secret16Chars000", "/work/update", pause), kFtpRegistered);
    ASSERT_TRUE(service->WaitClosed(1, 10000));
    const auto registrations = service->Registrations();
    ASSERT_EQ(registrations.size(), 1u);
    const auto& r = registrations[0];
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    EXPECT_EQ(r.account, account);
    EXPECT_EQ(r.password, "Secret16Chars000");
    EXPECT_EQ(r.folder, "/work/update");
    EXPECT_EQ(r.bytes, 1024u);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(pauses, (std::vector<uint32_t>{500}));
    EXPECT_GE(r.closeTick - r.tick, 500u);
}

TEST_F(CorvoFtpServiceTest, ServiceDownGivesTwoAttempts500MsApartThenMinusOne)
{
    ASSERT_TRUE(service->Start({SimTransferFault::NotListening, 0, false, 0}));
    EXPECT_EQ(RegisterFtpAccount("S-DN", "pw", "/f", Pause()), kFtpNotConnected);
    EXPECT_EQ(pauses, (std::vector<uint32_t>{500}));
    EXPECT_TRUE(service->Registrations().empty());
}

TEST_F(CorvoFtpServiceTest, AStopDuringTheRetryPauseEndsWithoutASecondAttempt)
{
    ASSERT_TRUE(service->Start({SimTransferFault::NotListening, 0, false, 0}));
    int calls = 0;
    EXPECT_EQ(RegisterFtpAccount("S-DN", "pw", "/f", [&](uint32_t) { return ++calls, false; }), kFtpNotConnected);
    EXPECT_EQ(calls, 1);
}

TEST_F(CorvoFtpServiceTest, AListenerThatAcceptsLateDoesNotHoldTheCallerPastTheBounds)
{
    ASSERT_TRUE(service->Start({SimTransferFault::LateAccept, 300, false, 0}));
    // The kernel completes the connection before the accept: the frame goes.
    EXPECT_EQ(RegisterFtpAccount("S-DN", "pw", "/f", Pause()), kFtpRegistered);
    ASSERT_TRUE(service->WaitClosed(1, 10000));
    EXPECT_EQ(service->Registrations().at(0).account, "S-DN");
}

// --- The user count -----------------------------------------------------------------

struct CountCase {
    const char* name;
    std::vector<std::string> ops;
    const char* counts; ///< what the probe prints
};

class CorvoFtpUserCountTest : public ::testing::TestWithParam<CountCase> {};

/// Each case runs in the probe, which loads the plug-ins with the service's
/// block private to it.
TEST_P(CorvoFtpUserCountTest, EachLoadedPluginCountsOnceAndNeverBelowZero)
{
    std::vector<std::string> args{sysutil::sysdll::LoadingModuleFolder() + "corvo_ftp_count_probe"};
    args.insert(args.end(), GetParam().ops.begin(), GetParam().ops.end());
    std::string output;
    const int status = SpawnProgram(args, &output);
    if (status == 77) GTEST_SKIP() << "no mount namespace can be made here (needs root)";
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output, std::string(GetParam().counts) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Counts, CorvoFtpUserCountTest,
    ::testing::Values(
        CountCase{"OneBuildThenBack", {"service:0", "load:Corvo_V1.so", "count", "unload", "count"}, "1 0"},
        CountCase{"BothBuilds", {"service:5", "load:Corvo_V1.so", "load:Corvo_V2.so", "count", "unload", "count"}, "7 5"},
        CountCase{"ResetToZeroByTheService", {"service:4", "load:Corvo_V1.so", "set:0", "unload", "count"}, "0"},
        CountCase{"NegativeBecomesZero", {"service:-3", "load:Corvo_V1.so", "count", "unload", "count"}, "-2 0"},
        CountCase{"NoBlockNoCount", {"load:Corvo_V1.so", "load:Corvo_V2.so", "count", "unload", "count"}, "none none"},
        CountCase{"AServiceStartedLaterIsNotCountedIn", {"load:Corvo_V1.so", "service:0", "count", "unload", "count"}, "0 0"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace corvo
