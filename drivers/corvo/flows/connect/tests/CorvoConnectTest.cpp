// Cmd_Connect of both Corvo plug-ins against the strict simulated panel on
// the fake tick: the scan request, the connect with the client's answer and
// without it, the frames of the initialisation in their order, a silent
// panel, a panel of another product, the offset base of product 45, the
// configuration reads that are not taken in, the calibration plug-in's
// set-up, the battery warning and the disconnect.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoConnectFixture.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/Polling.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

// Names the command to invoke and also picks out its result: event 4 with this id is the success,
// event 5 the failure with its code in param2. The tests share one pattern. They create the
// driver, invoke the command, answer the scan or leave it unanswered, move the fake tick until an
// event or state shows, and then compare the frames the simulated panel logged. Time passes only
// through Run and RunUntil, so the limits can be checked closely from both sides.
constexpr int32_t kConnect = ids::Cmd_Connect;

/// The frames of a connect after the scan: sync, stop, read, the two
/// template queries and the held-frame check.
const std::vector<int32_t> kConnectFrames{0x00, 0x04, 0x75, 0xE6, 0xE6, 0x69};

} // namespace

// Follows one connect from the request to Ready. Event 8 carries the scan request, and its block
// is compared whole as text, so a trailing zero byte would fail the test.
TEST_P(CorvoConnectTest, ConnectsWithTheClientsScanAnswer)
{
    // ASSERT is used where the rest of the test would be meaningless or would read through a null
    // pointer, EXPECT where later checks still tell something.
    ASSERT_TRUE(Create());
    ASSERT_EQ(Invoke(kConnect), 1);
    ASSERT_TRUE(RunUntil([&] { return FindEvent(8, 0) != nullptr; }, 1000));
    const auto scan = FindEvent(8, 0);
    EXPECT_EQ(std::string(scan->block.begin(), scan->block.end()), "192.168.8.100");
    // The event is fired inside the machine's step into the wait for the
    // answer: its state is read once the machine has gone as far as it can
    // without the tick, not while a slow machine is still in that step.
    ASSERT_TRUE(AwaitOtherThreadsParked(kRealWaitMs));
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kSearching));
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 30000)) << Log();
    ASSERT_NE(FindEvent(4, kConnect), nullptr) << Log();
    // The end of the command and Ready are awaited separately, because the machine may still be
    // checking for left-over images when the command reports its success.
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 5000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Commands(), kConnectFrames);
    const std::vector<SimCorvoLogEntry> frames = FromDriver();
    // The size is asserted first because the lines below index into the frames.
    ASSERT_EQ(frames.size(), kConnectFrames.size());
    // Command 0x00 serves two purposes, told apart by length: the resync has 7 payload bytes, the
    // release of the panel has 2.
    EXPECT_EQ(frames[0].payload.size(), 7u);
    EXPECT_EQ(frames[0].seqNo, 0);
    // Both template queries use command 0xE6, so the list of commands cannot show their order. The
    // second payload byte can: 2 comes first, then 4.
    EXPECT_EQ(frames[3].payload, (std::vector<uint8_t>{1, 2, 0}));
    EXPECT_EQ(frames[4].payload, (std::vector<uint8_t>{1, 4, 0}));
    EXPECT_EQ(frames[5].payload, std::vector<uint8_t>(16, 0));
    EXPECT_TRUE(panel->Violations().empty());
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::No orphan image."));
    // The connect parameters: the "Connection" attributes, the work
    // directory and the log level.
    std::vector<int32_t> ids;
    // Only the ids are collected here. The broadcast connect is the counterpart: its parameters
    // must contain neither the work directory nor the log level.
    for (const FpdAttrEntry& e : Connection()->ConnectParams()) ids.push_back(e.id);
    EXPECT_NE(std::find(ids.begin(), ids.end(), ids::Attr_WorkDir), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), ids::Cfg_LogLevel), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), ids::Cfg_RemoteIP), ids.end());
}

// An unanswered search is logged as failed but does not fail the command. The connect goes on with
// the configured address and sends the same six frames as after an answer.
TEST_P(CorvoConnectTest, WithoutScanAnswerConnectsToTheConfiguredAddressAfterSixSeconds)
{
    ASSERT_TRUE(Create());
    ASSERT_EQ(Invoke(kConnect), 1);
    // 5800 ms stops just short of the six seconds. The machine must still be searching and must
    // not have sent the panel anything.
    ASSERT_TRUE(Run(5800));
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kSearching));
    EXPECT_TRUE(Commands().empty());
    ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 30000)) << Log();
    EXPECT_NE(FindEvent(4, kConnect), nullptr);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::FindDev Failed!"));
    EXPECT_EQ(Commands(), kConnectFrames);
}

TEST_P(CorvoConnectTest, SilentPanelFailsWithTwentyFourAndAcceptsASecondConnect)
{
    ASSERT_TRUE(Create());
    // The panel does not answer the resync. The fault is not removed before the second connect,
    // which relies on the first one having used it up.
    panel->AddFault(SimCorvoFault::Silent(0x00));
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    // Waiting for the first frame makes the following 3800 ms count from the resync and not from
    // the scan. With a limit of 4000 ms the command is still open then, and it must end within the
    // next 2000 ms.
    ASSERT_TRUE(RunUntil([&] { return !Commands().empty(); }, 2000));
    ASSERT_TRUE(Run(3800));
    EXPECT_FALSE(Ended(kConnect));
    ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 2000)) << Log();
    const auto failed = FindEvent(5, kConnect);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->param2, 24);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kDisconnected; }, 3000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Connect failed wait:4000ms!"));
    // Without this the failure of the first connect would still be on record, and waiting for the
    // end of the second would return at once.
    ForgetEvents();
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 30000)) << Log();
    EXPECT_NE(FindEvent(4, kConnect), nullptr);
}

// The initialisation's steps share one step tick: a stop never answered
// lets each later step's limit pass in turn. Only the last step's time-out
// is the wait's failure, logged once, not on every tick from the first
// step's limit on.
TEST_P(CorvoConnectTest, UnansweredInitialisationLogsItsTimeOutOnce)
{
    ASSERT_TRUE(Create());
    // 0x04 is the stop, the frame that follows the resync, so the connect gets past kConnecting
    // and fails during the initialisation.
    panel->AddFault(SimCorvoFault::Silent(0x04));
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 20000)) << Log();
    EXPECT_NE(FindEvent(5, kConnect), nullptr);
    // The extra second gives a time-out that is logged on every tick the chance to show up as
    // further lines.
    ASSERT_TRUE(Run(1000));
    const std::string log = Log();
    size_t lines = 0;
    // Counts the occurrences by searching on from one character after the last hit, so the loop
    // ends at npos.
    for (size_t at = log.find("CDetectorQ2::WaitAck:"); at != std::string::npos;
         at = log.find("CDetectorQ2::WaitAck:", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

// A wrong product is noticed only after the link is up and the configuration has been read. The
// failure must therefore also give the panel back, which the release frame and the closed link
// show.
TEST_P(CorvoConnectTest, PanelOfAnotherProductFailsWithTwentyThreeAndIsReleased)
{
    ASSERT_TRUE(Create());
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
    // The failure event does not prove that the release has reached the panel, so the frames are
    // read after everything has settled.
    ASSERT_TRUE(Settle());
    const std::vector<SimCorvoLogEntry> frames = FromDriver();
    // The 2-byte payload keeps the 7-byte resync, which has the same command, out of the count.
    // One release is expected, not one for each place that might close the connection.
    const auto releases = std::count_if(frames.begin(), frames.end(), [](const SimCorvoLogEntry& e) {
        return e.command == 0 && e.payload.size() == 2;
    });
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(panel->Status().controlReleased);
    EXPECT_FALSE(panel->Status().linked);
}

// The configured base is 100. A panel holding 400 gets one write (0x76), a panel that already
// holds 100 gets none.
TEST_P(CorvoConnectTest, ProductFortyFiveWritesItsOffsetBaseOnlyWhenItDiffers)
{
    struct Case {
        uint16_t panelBase;
        int32_t writes;
    };
    for (const Case c : {Case{400, 1}, Case{100, 0}}) {
        SCOPED_TRACE(c.panelBase);
        // The framework calls these once around the whole test, so each case calls them itself to
        // start with a new driver and panel. The recorded events are dropped separately.
        TearDown();
        SetUp();
        ForgetEvents();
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
            // The write must come before the first template query, so it is part of the
            // initialisation and not something done after the connect.
            EXPECT_LT(write, std::find(commands.begin(), commands.end(), 0xE6));
            const std::vector<uint8_t> block = panel->Block(SimCorvoBlock::User);
            // The value is stored low byte first: 0x64 + 0x00 * 256 = 100. The old 400 would read
            // 0x90, 0x01.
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
    ASSERT_TRUE(RunUntil([&] { return FindEvent(4, kConnect) != nullptr; }, 30000)) << Log();
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 5000));
    // Removes the frames of the connect, so that the log holds nothing but what the disconnect
    // causes.
    panel->ClearLog();
    ASSERT_EQ(Invoke(ids::Cmd_Disconnect), 1);
    ASSERT_TRUE(RunUntil([&] { return FindEvent(4, ids::Cmd_Disconnect) != nullptr; }, 5000)) << Log();
    // The success event and the state are awaited one after the other, since the event alone does
    // not show that the machine has arrived in kDisconnected.
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kDisconnected; }, 2000));
    EXPECT_TRUE(panel->Status().controlReleased);
    EXPECT_FALSE(panel->Status().linked);
    // The close reports no channel down; the detector says so itself.
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    EXPECT_EQ(Attr(ids::Attr_ConnState), 0);
}

// After an orderly disconnect the panel is not asked for held frames. The expected list is that of
// a first connect without the closing 0x69, and the machine must reach Ready all the same.
TEST_P(CorvoConnectTest, SecondConnectWithoutABreakAsksForNoHeldFrames)
{
    ASSERT_TRUE(Create());
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 30000)) << Log();
    ASSERT_EQ(Invoke(ids::Cmd_Disconnect), 1);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kDisconnected; }, 5000));
    ASSERT_TRUE(Settle());
    panel->ClearLog();
    ForgetEvents();
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return FindEvent(4, kConnect) != nullptr; }, 30000)) << Log();
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 5000));
    EXPECT_EQ(Commands(), (std::vector<int32_t>{0x00, 0x04, 0x75, 0xE6, 0xE6}));
}

TEST_P(CorvoConnectTest, HostAddressTooLongForTheScanFailsTheConnectWithTwenty)
{
    ASSERT_TRUE(Create(ConnectConfig(12, "", "", "", std::string(64, '1'))));
    // Shows that the configuration keeps all 64 characters, so the failure below comes from the
    // scan request and not from a text shortened on loading.
    ASSERT_EQ(Text(ids::Cfg_HostIP).size(), 64u);
    // Invoke returns 1 although the connect fails. The refusal arrives as event 5 with code 20, no
    // scan request is fired, and the machine ends in kDisconnected.
    ASSERT_EQ(Invoke(kConnect), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 2000));
    const auto failed = FindEvent(5, kConnect);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->param2, 20);
    EXPECT_EQ(FindEvent(8, 0), nullptr);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kDisconnected));
}

TEST_P(CorvoConnectTest, ConfigurationReadsThatAreNotAdopted)
{
    // Each case reads a good configuration first; then the panel's block
    // changes (its trigger mode always, so that a block taken in shows) and
    // a second connect reads it.
    struct Case {
        const char* what;
        int32_t product;
        std::function<void(SimCorvoFields&)> change;
        std::vector<SimCorvoFault> faults;
        int32_t code;
        const char* logLine;
        // True where the refusal must leave the attributes of the previous read untouched. False
        // means that this is not checked, not that the attributes must have changed.
        bool lastReadKept;
        /// A mismatch names the item and both values in one line.
        const char* mismatchLine = nullptr;
    };
    // Code 23 stands for a panel that does not match the work directory, by serial or product
    // number. Code 20 stands for a block that cannot be used, because it is cut to 511 bytes or
    // names a zoom the product does not have. Only the 23 cases expect a mismatch line.
    const Case cases[] = {
        {"another serial", 12, [](SimCorvoFields& f) { f.serial = "OTHERSERIAL01"; }, {}, 23,
         "CDetectorQ2::Compare ProductSN failed, error product SN", false,
         "CDetectorQ2::Work directory does not match the panel: serial number (Cfg_SN) is 'SIMCORVOPNL01' in the "
         "work directory, 'OTHERSERIAL01' on the panel"},
        {"511 bytes", 12, [](SimCorvoFields&) {}, {SimCorvoFault::TruncatePayload(0x75, 511)}, 20,
         "CDetectorQ2::AfterRead failed!", true},
        {"a zoom the product lacks", 12, [](SimCorvoFields& f) { f.zoomMode = 14; }, {}, 20,
         "CDetectorQ2::InitActualSizeAttr failed, Zoom mode may be incorrect", false},
        {"product 45 where 41 is configured", 41, [](SimCorvoFields& f) { f.productNo = 45; }, {}, 23,
         "CDetectorQ2::Compare ProductNo failed, error product number", true,
         "CDetectorQ2::Work directory does not match the panel: product number (Cfg_ProductNo) is '41' in the work "
         "directory, '45' on the panel"},
    };
    // The user configuration as the client reads it.
    const auto userRom = [&] {
        return std::vector<std::string>{std::to_string(Attr(ids::Attr_UROM_ProductNo)),
                                        std::to_string(Attr(ids::Attr_UROM_TriggerMode)),
                                        std::to_string(Attr(ids::Attr_UROM_ZoomMode)), Text(ids::Attr_UROM_SerialNo)};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ForgetEvents();
        ASSERT_TRUE(Create(ConnectConfig(c.product)));
        SimCorvoFields fields = panel->Fields(SimCorvoBlock::User);
        // The panel must first match the configured product, or the first connect would already
        // fail with 23, as it would in the case configured for product 41.
        fields.productNo = c.product;
        ASSERT_TRUE(panel->SetFields(SimCorvoBlock::User, fields));
        ASSERT_TRUE(StartConnect());
        AnswerScan(c.product);
        ASSERT_TRUE(RunUntil([&] { return FindEvent(4, kConnect) != nullptr; }, 30000)) << Log();
        const std::vector<std::string> lastRead = userRom();
        ASSERT_EQ(Invoke(ids::Cmd_Disconnect), 1);
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kDisconnected; }, 5000));
        ASSERT_TRUE(Settle());

        fields.triggerMode = 3;
        c.change(fields);
        ASSERT_TRUE(panel->SetFields(SimCorvoBlock::User, fields));
        // The faults are added after the first connect, which needs an undisturbed read to give
        // lastRead its values.
        for (const SimCorvoFault& fault : c.faults) panel->AddFault(fault);
        ForgetEvents();
        ASSERT_TRUE(StartConnect());
        AnswerScan(c.product);
        ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 30000)) << Log();
        const auto failed = FindEvent(5, kConnect);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->param2, c.code);
        EXPECT_TRUE(Contains(Log(), c.logLine));
        if (c.mismatchLine != nullptr) {
            // The added line break checks that the log line ends right after the panel's value.
            EXPECT_TRUE(Contains(Log(), std::string(c.mismatchLine) + "\n")) << Log();
        } else {
            EXPECT_FALSE(Contains(Log(), "does not match the panel")) << Log();
        }
        if (c.lastReadKept) {
            EXPECT_EQ(userRom(), lastRead);
        }
    }
}

// Connects and disconnects twice with the same driver. The plug-in must be set up by the first
// connect and left alone by the second, so its call list is read after both rounds.
TEST_P(CorvoConnectTest, FirstConnectInitialisesTheCalibrationPluginOnce)
{
    ASSERT_TRUE(Create());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ForgetEvents();
        ASSERT_TRUE(StartConnect());
        AnswerScan();
        ASSERT_TRUE(RunUntil([&] { return FindEvent(4, kConnect) != nullptr; }, 30000)) << Log();
        ASSERT_EQ(Invoke(ids::Cmd_Disconnect), 1);
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kDisconnected; }, 5000));
    }
    sysutil::sysdll library;
    ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(library);
    ASSERT_NE(calibration, nullptr);
    const SimCaliInit init = calibration->InitArgs();
    EXPECT_TRUE(init.called);
    EXPECT_EQ(init.width, Attr(ids::Attr_Width));
    EXPECT_EQ(init.height, Attr(ids::Attr_Height));
    // Equal sizes alone would also pass if both were 0, so one is checked to be a real size.
    EXPECT_GT(init.width, 0);
    EXPECT_EQ(init.workDir, Text(ids::Attr_WorkDir));
    EXPECT_EQ(init.subset, Text(ids::Cfg_DefaultSubset));
    EXPECT_EQ(init.logLevel, 0);
    const std::vector<std::string> calls = calibration->Calls();
    // rfind with position 0 matches only at the start of the call. The opening bracket keeps out
    // other calls whose names merely begin with Init.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.rfind("Init(", 0) == 0; }),
              1);
}

TEST_P(CorvoConnectTest, BatteryWarningIsReportedOnceEachTimeItLeavesZero)
{
    // The long inspect timeout keeps the command channel's watchdog from ending the connection
    // while the test runs.
    ASSERT_TRUE(Create(ConnectConfig(12, "", "", "Cfg_OfflineInspectTimeout=1000\r\n")));
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 30000)) << Log();
    struct Step {
        int32_t warning;
        size_t events;
    };
    // The power record's bytes 2 and 3 are the low and the critical warning.
    for (const Step step : {Step{0, 0}, Step{1, 1}, Step{2, 1}, Step{0, 1}, Step{1, 2}, Step{1, 2}}) {
        SCOPED_TRACE(step.warning);
        // The leading 0x63 comes before the record, so the record's bytes 2 and 3 are the entries
        // at index 3 and 4 of this list.
        panel->Push(0x30, {0x63, 57, 0, static_cast<uint8_t>(step.warning == 1), static_cast<uint8_t>(step.warning == 2),
                           0, 0});
        ASSERT_TRUE(Run(200));
        EXPECT_EQ(Attr(ids::Attr_Battery_PowerWarnStatus), step.warning);
        const std::vector<RecordedEvent> events = Events();
        EXPECT_EQ(static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                                    [](const RecordedEvent& e) { return e.eventId == 2005; })),
                  step.events);
    }
}

// An answer that does not fit is ignored and does not fail the connect: the configured address
// stays and the search goes on. A differing serial number is accepted once the configuration
// allows it.
TEST_P(CorvoConnectTest, ScanAnswersThatAreNotTaken)
{
    struct Case {
        const char* what;
        std::string systemLines;
        std::string sdkLines;
        int32_t product;
        std::string serial;
        bool taken;
    };
    const Case cases[] = {
        {"another product", "", "", 13, "SIMCORVOPNL01", false},
        {"another serial", "Cfg_SN=SIMCORVOPNL01\r\n", "", 12, "OTHERSERIAL01", false},
        {"another serial allowed", "Cfg_SN=SIMCORVOPNL01\r\n", "Cfg_AllowMismatchSN=1\r\n", 12, "OTHERSERIAL01",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ForgetEvents();
        ASSERT_TRUE(Create(ConnectConfig(12, "", c.systemLines, c.sdkLines)));
        ASSERT_TRUE(StartConnect());
        AnswerScan(c.product, c.serial, "192.168.8.77");
        // 300 ms is far below the six seconds of the search, so leaving kSearching can only be due
        // to the answer.
        ASSERT_TRUE(Run(300));
        EXPECT_EQ(Text(ids::Cfg_RemoteIP), c.taken ? "192.168.8.77" : kRemoteIp);
        EXPECT_EQ(Attr(ids::Attr_FsmState) != corvostate::kSearching, c.taken);
    }
}

TEST_P(CorvoConnectTest, SilentCommandChannelIsTakenForLostAfterTheInspectTimeout)
{
    // The timeout is in seconds: with 5 the machine must still be Ready after 4000 ms of silence
    // and disconnected at most 2000 ms later.
    ASSERT_TRUE(Create(ConnectConfig(12, "", "", "Cfg_OfflineInspectTimeout=5\r\n")));
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 30000)) << Log();
    // Drops what the connect sent, so that the image channel's records below belong to the silent
    // period alone.
    Connection()->ClearSent();
    ASSERT_TRUE(Run(4000));
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kReady));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kDisconnected; }, 2000)) << Log();
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    EXPECT_EQ(Attr(ids::Attr_ConnState_CmdCh), 0);
    std::vector<std::vector<uint8_t>> imageSends;
    for (const SimSentRecord& r : Connection()->Sent())
        if (r.channel == SimChannel::Image) imageSends.push_back(r.bytes);
    // Exactly one record, two zero bytes, may go out on the image channel up to the loss.
    EXPECT_EQ(imageSends, (std::vector<std::vector<uint8_t>>{{0, 0}}));
}

TEST_P(CorvoConnectTest, KeepAliveAsksForTheLivingTimeOncePerMinuteInReady)
{
    // The test idles for 61 seconds. With a short inspect timeout the watchdog would take the
    // silence for a lost link before the keep-alive is due.
    ASSERT_TRUE(Create(ConnectConfig(12, "", "", "Cfg_OfflineInspectTimeout=1000\r\n")));
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 30000)) << Log();
    panel->ClearLog();
    // The minute is checked from both sides: nothing is sent within 59 seconds, and after 61 there
    // is exactly one 0x65.
    ASSERT_TRUE(Run(59000));
    EXPECT_TRUE(Commands().empty());
    ASSERT_TRUE(Run(2000));
    EXPECT_EQ(Commands(), (std::vector<int32_t>{0x65}));
}

// Reading the factory configuration needs no earlier connect: from kDisconnected the machine opens
// a connection to the broadcast address itself and goes on to the read after the resync.
TEST_P(CorvoConnectTest, FactoryReadWhileNotConnectedConnectsByBroadcast)
{
    ASSERT_TRUE(Create());
    ASSERT_EQ(Invoke(ids::Cmd_ReadFactoryROM), 1);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReadingFactoryConfig; }, 5000)) << Log();
    // Starts as false so that a parameter list without any remote address fails too, not just one
    // with the wrong address.
    bool broadcastAddress = false;
    for (const FpdAttrEntry& e : Connection()->ConnectParams()) {
        EXPECT_NE(e.id, ids::Attr_WorkDir);
        EXPECT_NE(e.id, ids::Cfg_LogLevel);
        if (e.id == ids::Cfg_RemoteIP) broadcastAddress = ReadTextField(e.value.text) == "255.255.255.255";
    }
    EXPECT_TRUE(broadcastAddress);
    const std::vector<SimCorvoLogEntry> frames = FromDriver();
    ASSERT_FALSE(frames.empty());
    // The resync itself must already travel on the broadcast channel. It is the same 7-byte frame
    // as in a normal connect.
    EXPECT_EQ(frames.front().channel, SimChannel::Broadcast);
    EXPECT_EQ(frames.front().command, 0x00);
    EXPECT_EQ(frames.front().payload.size(), 7u);
}

TEST_P(CorvoConnectTest, DestroyingTheDriverEndsTheOffsetBasePollAtOnce)
{
    ASSERT_TRUE(Create(ConnectConfig(45)));
    SimCorvoFields fields = panel->Fields(SimCorvoBlock::User);
    fields.productNo = 45;
    fields.offsetBase = 400;
    ASSERT_TRUE(panel->SetFields(SimCorvoBlock::User, fields));
    // The write of the offset base is never answered, which keeps the driver polling for its
    // result when it is destroyed.
    panel->AddFault(SimCorvoFault::Silent(0x76));
    ASSERT_TRUE(StartConnect());
    AnswerScan(45);
    // With 0x76 as the latest frame the write is out and nothing has followed it, so the teardown
    // starts while the poll is running.
    ASSERT_TRUE(RunUntil([&] { return !Commands().empty() && Commands().back() == 0x76; }, 10000)) << Log();
    // The tick moves while the driver goes, a step at a time and only while
    // its threads are parked; the poll, did it go on, would hold the
    // teardown for 6000 ms of it. The teardown's own pause after the
    // release is 100 ms.
    EXPECT_LT(FakeMsOfTeardown(5900), 3000u);
}

// Runs each test once for each of the two plug-ins. The flag becomes the suffix of the test name,
// First for false and Second for true, so a failure shows which build it concerns.
INSTANTIATE_TEST_SUITE_P(Builds, CorvoConnectTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Second" : "First"; });

} // namespace corvoconnecttest

} // namespace corvo
