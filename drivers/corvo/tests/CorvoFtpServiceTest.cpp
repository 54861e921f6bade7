// The link to the local file-transfer service against its stand-in: the
// registration over TCP (the frame, the retry, the close after the pause,
// the failure codes), and the user count each loaded Corvo plug-in keeps in
// the service's shared memory.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "drivers/corvo/tests/CorvoTransferServiceFixture.h"
#include "drivers/corvo/transfer/FtpServerUserCount.h"
#include "drivers/corvo/transfer/RegisterFtpAccount.h"
#include "framework/plugins/SysDll.h"
#include "platform/clock/TickClock.h"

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
    ASSERT_TRUE(service->Start({}));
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
    ASSERT_TRUE(service->Start({SimTransferFault::NotListening, 0, true, 0}));
    EXPECT_EQ(RegisterFtpAccount("S-DN", "pw", "/f", Pause()), kFtpNotConnected);
    EXPECT_EQ(pauses, (std::vector<uint32_t>{500}));
    EXPECT_TRUE(service->Registrations().empty());
}

TEST_F(CorvoFtpServiceTest, AStopDuringTheRetryPauseEndsWithoutASecondAttempt)
{
    ASSERT_TRUE(service->Start({SimTransferFault::NotListening, 0, true, 0}));
    int calls = 0;
    EXPECT_EQ(RegisterFtpAccount("S-DN", "pw", "/f", [&](uint32_t) { return ++calls, false; }), kFtpNotConnected);
    EXPECT_EQ(calls, 1);
}

TEST_F(CorvoFtpServiceTest, AListenerThatAcceptsLateDoesNotHoldTheCallerPastTheBounds)
{
    ASSERT_TRUE(service->Start({SimTransferFault::LateAccept, 300, true, 0}));
    // The kernel completes the connection before the accept: the frame goes.
    EXPECT_EQ(RegisterFtpAccount("S-DN", "pw", "/f", Pause()), kFtpRegistered);
    ASSERT_TRUE(service->WaitClosed(1, 10000));
    EXPECT_EQ(service->Registrations().at(0).account, "S-DN");
}

// --- The user count -----------------------------------------------------------------

struct CountCase {
    const char* name;
    int32_t preset;
    int32_t whileLoaded;
    int32_t afterUnload;
};

class CorvoFtpUserCountTest : public CorvoFtpServiceTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CorvoFtpUserCountTest, EachLoadedPluginCountsOnceAndNeverBelowZero)
{
    const CountCase& c = GetParam();
    ASSERT_TRUE(service->Start({SimTransferFault::None, 0, true, c.preset}));
    const std::string bin = sysutil::sysdll::LoadingModuleFolder() + "/";
    void* first = dlopen((bin + "Corvo_V1.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr) << dlerror();
    void* second = dlopen((bin + "Corvo_V2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << dlerror();
    int32_t count = 0;
    ASSERT_TRUE(service->UserCount(count));
    EXPECT_EQ(count, c.whileLoaded);
    dlclose(second);
    dlclose(first);
    ASSERT_TRUE(service->UserCount(count));
    EXPECT_EQ(count, c.afterUnload);
}

INSTANTIATE_TEST_SUITE_P(Counts, CorvoFtpUserCountTest,
                         ::testing::Values(CountCase{"FromZero", 0, 2, 0}, CountCase{"FromFive", 5, 7, 5},
                                           CountCase{"NegativeBecomesZero", -3, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoFtpServiceTest, NoSharedMemoryMeansNoCountAndNoFault)
{
    ASSERT_TRUE(service->Start({SimTransferFault::None, 0, false, 0}));
    FtpServerUserCount user;
    EXPECT_FALSE(user.Attached());
    int32_t count = 0;
    EXPECT_FALSE(service->UserCount(count));
}

TEST_F(CorvoFtpServiceTest, ACountResetToZeroByTheServiceStaysZeroAtUnload)
{
    ASSERT_TRUE(service->Start({SimTransferFault::None, 0, true, 4}));
    int32_t count = 0;
    {
        FtpServerUserCount user;
        ASSERT_TRUE(user.Attached());
        ASSERT_TRUE(service->UserCount(count));
        EXPECT_EQ(count, 5);
        ASSERT_TRUE(service->SetUserCount(0));
    }
    ASSERT_TRUE(service->UserCount(count));
    EXPECT_EQ(count, 0);
}

} // namespace

} // namespace corvo
