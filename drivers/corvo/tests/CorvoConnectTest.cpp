// Cmd_Connect of both Corvo plug-ins against the strict simulated panel on
// the fake tick: the scan request, the connect with the client's answer and
// without it, the frames of the initialisation in their order, a silent
// panel, a panel of another product, the offset base of product 45 and the
// disconnect.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/corvo/tests/CorvoConnectFixture.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

// Runs the connect and disconnect paths of both plug-ins from the client's side and judges them by
// events, attributes and the panel's own log. A test creates the detector, starts the connect,
// answers the scan request and then moves the tick until an event or a state shows. Event 8 asks
// for the scan, event 4 reports a command's success and event 5 its failure, with the code in the
// second parameter. Ended accepts both ends, so the tests that wait on it look up the expected one
// afterwards.
constexpr int32_t kConnect = ids::Cmd_Connect;

/// The frames of a connect after the scan: sync, stop, read, the two
/// template queries and the held-frame check.
const std::vector<int32_t> kConnectFrames{0x00, 0x04, 0x75, 0xE6, 0xE6, 0x69};

} // namespace

// Invokes the command directly instead of through StartConnect, because the scan request itself is
// checked before it is answered.
TEST_P(CorvoConnectTest, ConnectsWithTheClientsScanAnswer)
{
    ASSERT_TRUE(Create());
    ASSERT_EQ(Invoke(kConnect), 1);
    ASSERT_TRUE(RunUntil([&] { return FindEvent(8, 0) != nullptr; }, 1000));
    const auto scan = FindEvent(8, 0);
    // The block carries the host address as plain characters without a terminator, hence the
    // string built from its whole range.
    EXPECT_EQ(std::string(scan->block.begin(), scan->block.end()), "192.168.8.100");
    // State 6 is the wait for the scan answer; the next test still sees it after 5800 ms without
    // one.
    EXPECT_EQ(Attr(ids::Attr_FsmState), 6);
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 30000)) << Log();
    ASSERT_NE(FindEvent(4, kConnect), nullptr) << Log();
    // The success event can come before the machine shows state 2, so the state gets its own wait.
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Commands(), kConnectFrames);
    const std::vector<SimCorvoLogEntry> frames = FromDriver();
    // Stops the test here when the count is wrong, since the indexed reads below would run past
    // the end.
    ASSERT_EQ(frames.size(), kConnectFrames.size());
    // Command 0 serves two purposes told apart by length: 7 bytes for the sync that opens the
    // link, 2 bytes for the release counted in the test of another product.
    EXPECT_EQ(frames[0].payload.size(), 7u);
    EXPECT_EQ(frames[0].seqNo, 0);
    // The two 0xE6 queries differ only in their second byte, 2 and then 4, so the payloads prove
    // their order.
    EXPECT_EQ(frames[3].payload, (std::vector<uint8_t>{1, 2, 0}));
    EXPECT_EQ(frames[4].payload, (std::vector<uint8_t>{1, 4, 0}));
    EXPECT_EQ(frames[5].payload, std::vector<uint8_t>(16, 0));
    EXPECT_TRUE(panel->Violations().empty());
    // The connect parameters: the "Connection" attributes, the work
    // directory and the log level.
    std::vector<int32_t> ids;
    // The local vector hides the namespace of the same name, yet ids:: still compiles, as a name
    // before :: is never looked up as a variable.
    for (const FpdAttrEntry& e : Connection()->ConnectParams()) ids.push_back(e.id);
    EXPECT_NE(std::find(ids.begin(), ids.end(), ids::Attr_WorkDir), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), ids::Cfg_LogLevel), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), ids::Cfg_RemoteIP), ids.end());
}

TEST_P(CorvoConnectTest, WithoutScanAnswerConnectsToTheConfiguredAddressAfterSixSeconds)
{
    ASSERT_TRUE(Create());
    ASSERT_EQ(Invoke(kConnect), 1);
    // Stops 200 ms short of the six seconds: the machine must still be waiting and no frame may
    // have gone out.
    ASSERT_TRUE(Run(5800));
    EXPECT_EQ(Attr(ids::Attr_FsmState), 6);
    EXPECT_TRUE(Commands().empty());
    ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 30000)) << Log();
    EXPECT_NE(FindEvent(4, kConnect), nullptr);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::FindDev Failed!"));
    EXPECT_EQ(Commands(), kConnectFrames);
}

TEST_P(CorvoConnectTest, SilentPanelFailsWithTwentyFourAndAcceptsASecondConnect)
{
    ASSERT_TRUE(Create());
    // Set before the connect so that the first sync meets it. The test never removes it, so the
    // second connect relies on its own sync being answered.
    panel->AddFault(SimCorvoFault::Silent(0x00));
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    // The first logged frame is the sync, and its appearance is the starting point for the 4000 ms
    // limit.
    ASSERT_TRUE(RunUntil([&] { return !Commands().empty(); }, 2000));
    // The log may show the sync up to 30 ms late, so the limit can appear as 3970 ms; 3800 stays
    // clear of that and still proves a long wait.
    ASSERT_TRUE(Run(3800));
    EXPECT_FALSE(Ended(kConnect));
    ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 2000)) << Log();
    const auto failed = FindEvent(5, kConnect);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->param2, 24);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 7; }, 3000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Connect failed wait:4000ms!"));
    // Without this the next Ended would find the failure of the first connect and return at once.
    ForgetEvents();
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 30000)) << Log();
    EXPECT_NE(FindEvent(4, kConnect), nullptr);
}

TEST_P(CorvoConnectTest, PanelOfAnotherProductFailsWithTwentyThreeAndIsReleased)
{
    ASSERT_TRUE(Create());
    // Changes one field of the block read back from the panel, so its other fields keep their
    // values. Configuration and scan answer both say 12; only the panel says 41.
    SimCorvoFields fields = panel->Fields(SimCorvoBlock::User);
    fields.productNo = 41;
    ASSERT_TRUE(panel->SetFields(SimCorvoBlock::User, fields));
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 30000)) << Log();
    const auto failed = FindEvent(5, kConnect);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->param2, 23);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::disconnect device"));
    // Lets the traffic still under way reach the panel before its log and status are read.
    ASSERT_TRUE(Settle());
    const std::vector<SimCorvoLogEntry> frames = FromDriver();
    const auto releases = std::count_if(frames.begin(), frames.end(), [](const SimCorvoLogEntry& e) {
        return e.command == 0 && e.payload.size() == 2;
    });
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(panel->Status().controlReleased);
    EXPECT_FALSE(panel->Status().linked);
}

// With no calibration file in the work directory the driver's base is 100: a panel holding 400
// gets one write, a panel already holding 100 gets none.
TEST_P(CorvoConnectTest, ProductFortyFiveWritesItsOffsetBaseOnlyWhenItDiffers)
{
    struct Case {
        uint16_t panelBase;
        int32_t writes;
    };
    for (const Case c : {Case{400, 1}, Case{100, 0}}) {
        SCOPED_TRACE(c.panelBase);
        // The framework calls SetUp once per test, so each case ends the running plug-in and loads
        // it again for itself.
        TearDown();
        SetUp();
        ASSERT_TRUE(Create(ConnectConfig(45)));
        SimCorvoFields fields = panel->Fields(SimCorvoBlock::User);
        fields.productNo = 45;
        fields.offsetBase = c.panelBase;
        ASSERT_TRUE(panel->SetFields(SimCorvoBlock::User, fields));
        ASSERT_TRUE(StartConnect());
        AnswerScan(45);
        ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 40000)) << Log();
        EXPECT_NE(FindEvent(4, kConnect), nullptr) << Log();
        const std::vector<int32_t> commands = Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x76), c.writes);
        if (c.writes == 1) {
            const auto write = std::find(commands.begin(), commands.end(), 0x76);
            // The write has to come before the first template query.
            EXPECT_LT(write, std::find(commands.begin(), commands.end(), 0xE6));
            const std::vector<uint8_t> block = panel->Block(SimCorvoBlock::User);
            // The base is stored low byte first: 100 is 0x64 followed by 0x00.
            EXPECT_EQ(block[281], 0x64);
            EXPECT_EQ(block[282], 0x00);
        }
    }
}

TEST_P(CorvoConnectTest, DisconnectReleasesClosesAndReportsSuccess)
{
    ASSERT_TRUE(Create());
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    // Waits for the success event itself, so a failed connect runs into the time limit and prints
    // the log.
    ASSERT_TRUE(RunUntil([&] { return FindEvent(4, kConnect) != nullptr; }, 30000)) << Log();
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
    panel->ClearLog();
    ASSERT_EQ(Invoke(ids::Cmd_Disconnect), 1);
    ASSERT_TRUE(RunUntil([&] { return FindEvent(4, ids::Cmd_Disconnect) != nullptr; }, 5000)) << Log();
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 7; }, 2000));
    EXPECT_TRUE(panel->Status().controlReleased);
    EXPECT_FALSE(panel->Status().linked);
}

// False selects Corvo_V1.so and gives the suffix First, true selects Corvo_V2.so and gives Second.
INSTANTIATE_TEST_SUITE_P(Builds, CorvoConnectTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Second" : "First"; });

} // namespace corvoconnecttest

} // namespace corvo
