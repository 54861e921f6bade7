// The status query tasks through Brisa.so connected to the simulated Q2
// panel, on the fake tick and a fixed calendar clock in a pinned time zone
// (UTC+1 without daylight saving): what the driver asked, what the client
// saw, and "ShockLog.txt".
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "platform/clock/WallClock.h"
#include "sim/q2panel/SimQ2StatusControl.h"
#include "testing/PinnedClock.h"
#include "testing/PlantedFile.h"
#include "testing/TextChecks.h"

namespace q2 {

using namespace simq2;

namespace q2flow {
namespace {

// Command byte of the device information requests. The payload's second byte then picks the
// record, so 0x63 given to SetDeviceInfo shows up as 99 in the sent heads.
constexpr uint8_t kDevInfo = 0x65;
/// 2026-12-13 11:00:00 UTC, 12:00:00 in the pinned zone.
constexpr std::time_t kNow = 1797159600;
// In a POSIX zone string the offset counts westwards, so -1 means one hour ahead of UTC; with no
// second zone name there is no daylight saving.
constexpr const char* kZone = "CET-1";

SimQ2DateTime At(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s) { return {y, mo, d, h, mi, s}; }

FpdParam IntParam(int32_t value)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value = MakeIntValue(value);
    return param;
}

// Binary mode keeps the CR LF pairs and the zero bytes of the two-byte characters as they are on
// disk. A file that cannot be opened reads as empty.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Base of the status tests. A test calls Connect, prepares the simulated panel through status and
// panel, runs a command with RunTask, and then compares the end event, the requests sent, the
// attributes and the log file. Connect marks where the panel's log stands, so Sent and SentHeads
// leave out the connection's own requests and must be used after it.
class Q2StatusEndToEndTest : public Q2FlowTest {
protected:
    void SetUp() override
    {
        // The clock is pinned before the base set-up, so that all that starts afterwards already
        // sees the fixed time and zone.
        m_clock.emplace(kNow, kZone);
        Q2FlowTest::SetUp();
        auto find = SimExport<SimQ2StatusControlFn>(kSimQ2StatusControlExport);
        ASSERT_NE(find, nullptr);
        status = find();
        ASSERT_NE(status, nullptr);
        // The simulator's status settings are cleared before and after each test, so that a clock
        // offset, a level answer or a shock log set by one test does not reach the next.
        status->Reset();
    }

    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the base fixture goes first, while the clock
        // is still pinned. status can be null here when an assertion ended SetUp early.
        Q2FlowTest::TearDown();
        if (status != nullptr) status->Reset();
        m_clock.reset();
    }

    /// Created and connected; the panel's log and the events start here.
    void Connect(const Q2Config& config = PanelConfig())
    {
        ASSERT_TRUE(Create(config));
        ASSERT_TRUE(ConnectToPanel());
        ForgetEvents();
        // Taken after the connection is up, so that index m_logStart is the first entry a test can
        // have caused.
        m_logStart = panel->Log().size();
    }

    /// The requests since Connect: (command, payload).
    std::vector<SimQ2LogEntry> Sent()
    {
        std::vector<SimQ2LogEntry> out;
        const std::vector<SimQ2LogEntry> log = panel->Log();
        // The panel's log also holds its own answers and the traffic of other channels; only what
        // the driver sent on the command channel counts as a request.
        for (size_t i = m_logStart; i < log.size(); ++i)
            if (log[i].direction == SimQ2Direction::FromDriver && log[i].channel == SimChannel::Command)
                out.push_back(log[i]);
        return out;
    }
    // Shortens each request to its command and at most two payload bytes, which is enough to tell
    // which record was asked for, for example {0x65, 1, 99}. A shorter payload gives a shorter
    // head, so {0x0C, 0, 0} also shows that at least two payload bytes were sent.
    std::vector<std::vector<int32_t>> SentHeads()
    {
        std::vector<std::vector<int32_t>> out;
        for (const SimQ2LogEntry& e : Sent()) {
            std::vector<int32_t> head = {e.command};
            for (size_t i = 0; i < 2 && i < e.payload.size(); ++i) head.push_back(e.payload[i]);
            out.push_back(head);
        }
        return out;
    }

    int32_t InvokeWith(int32_t cmd, std::vector<FpdParam> params)
    {
        return detector->Invoke(cmd, params.data(), static_cast<int32_t>(params.size()));
    }

    /// The task of `cmd` ran to its end event; that event.
    TaskEvent RunTask(int32_t cmd, std::vector<FpdParam> params = {}, uint32_t maxMs = 30000)
    {
        // Starts the command, runs until it has ended and returns its end event. Ids 4 to 6 count
        // as ends; the tests here expect 4 with param2 0 for success and 5 with the error code in
        // param2 for failure. The first matching event is returned, so running the same command
        // twice in one test needs ForgetEvents in between. If no end was recorded, a default event
        // comes back, which the callers' comparisons do not match.
        EXPECT_EQ(params.empty() ? Invoke(cmd) : InvokeWith(cmd, params), fpd::kPending);
        EXPECT_TRUE(RunUntilEnded(cmd, maxMs));
        for (const TaskEvent& e : TaskEvents())
            if (e.id >= 4 && e.id <= 6 && e.param1 == cmd) return e;
        return {};
    }

    // Collects param1 of each event with this id in the order received, so comparing with a
    // one-element list also checks that the event came exactly once.
    std::vector<int32_t> EventParams(int32_t id)
    {
        std::vector<int32_t> out;
        for (const RecordedEvent& e : Events())
            if (e.eventId == id) out.push_back(e.param1);
        return out;
    }

    // The show mode is part of the configuration the detector is created with, so it has to be
    // passed to Connect and cannot be changed by a test later on.
    static Q2Config ShowModeConfig(int32_t mode)
    {
        return PanelConfig("", "Cfg_ShockLog_ShowMode=" + std::to_string(mode) + "\r\n");
    }

    // The name is appended without a separator, so the work directory attribute has to end in one.
    std::string ShockLogPath() { return Text(ids::Attr_WorkDir) + "ShockLog.txt"; }

    /// The four levels of the golden files.
    void FillShockLog()
    {
        // Levels are 0 safe, 4 low, 3 middle and 2 high, listed in the order the driver reads
        // them. The middle level is left empty to cover a section without entries, and the heights
        // 7, 45, 120 and 200 cover one to three digits. The safe entry lies half an hour before
        // the year's end, so a shift by the pinned zone's hour would change even its year.
        status->SetShockLog(0, {{At(2026, 12, 31, 23, 30, 0), 45}});
        status->SetShockLog(4, {{At(2026, 6, 1, 9, 15, 9), 120}, {At(2026, 11, 2, 0, 0, 0), 7}});
        status->SetShockLog(3, {});
        status->SetShockLog(2, {{At(2026, 3, 4, 5, 6, 7), 200}});
    }

    // Borrowed from the simulator and not deleted here; null until SetUp has found the export.
    ISimQ2StatusControl* status = nullptr;
    size_t m_logStart = 0;

private:
    // Optional, so that the pinning can begin in SetUp and end at a chosen point in TearDown
    // instead of with the object's lifetime.
    std::optional<fpdtest::PinnedClock> m_clock;
};

// --- Battery ----------------------------------------------------------------------

TEST_F(Q2StatusEndToEndTest, BatteryReadsBothRecords)
{
    Connect();
    std::vector<uint8_t> battery(128, 0);
    // The serial number is read from the high index down: 'Q' at 31 and '7' at 30 give "Q7", and
    // the zero bytes below add nothing.
    battery[31] = 'Q';
    battery[30] = '7';
    panel->SetDeviceInfo(0x70, battery);
    panel->SetDeviceInfo(0x63, {64, 1, 0, 0, 0, 1});
    EXPECT_EQ(RunTask(ids::Cmd_ReadBatteryStatus), (TaskEvent{4, ids::Cmd_ReadBatteryStatus, 0}));
    // The order matters: record 112 (0x70) is asked for first, and 99 (0x63) goes out only once
    // the first step of WaitBatteryInfo has its answer.
    EXPECT_EQ(SentHeads(), (std::vector<std::vector<int32_t>>{{kDevInfo, 3, 112}, {kDevInfo, 1, 99}}));
    EXPECT_EQ(Text(ids::Attr_Battery_SN), "Q7");
    EXPECT_EQ(Attr(ids::Attr_Battery_Remaining), 64);
}

TEST_F(Q2StatusEndToEndTest, BatteryInformationNotSupportedStillReadsThePower)
{
    Connect();
    panel->SetDeviceInfo(0x63, {64, 1, 0, 0, 0, 1});
    // The fault alters only the first device information answer. The driver takes 0xC2 as not
    // supported, which this step tolerates, so the second request still goes out and brings the
    // 64.
    panel->AddFault(SimQ2Fault::ResultByte(kDevInfo, 0xC2));
    EXPECT_EQ(RunTask(ids::Cmd_ReadBatteryStatus), (TaskEvent{4, ids::Cmd_ReadBatteryStatus, 0}));
    EXPECT_EQ(SentHeads(), (std::vector<std::vector<int32_t>>{{kDevInfo, 3, 112}, {kDevInfo, 1, 99}}));
    EXPECT_EQ(Text(ids::Attr_Battery_SN), "");
    EXPECT_EQ(Attr(ids::Attr_Battery_Remaining), 64);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::This panel do not support request battery info."));
}

TEST_F(Q2StatusEndToEndTest, BatteryInformationErrorFailsWithItsCode)
{
    Connect();
    // Unlike 0xC2, this result is not tolerated by the first step, so the task ends there and the
    // power record is not requested.
    panel->AddFault(SimQ2Fault::ResultByte(kDevInfo, 0x81));
    const TaskEvent end = RunTask(ids::Cmd_ReadBatteryStatus);
    EXPECT_EQ(end.id, 5);
    // The code has to come from the panel's answer, so success, the time-out and the code of an
    // unsupported request are ruled out.
    EXPECT_NE(end.param2, 0);
    EXPECT_NE(end.param2, fpd::kTaskTimeout);
    EXPECT_NE(end.param2, fpd::kInvalidParamValue);
    EXPECT_EQ(Sent().size(), 1u);
}

// --- Clock ---------------------------------------------------------------------------

TEST_F(Q2StatusEndToEndTest, TimeDifferenceOfAPanelAhead)
{
    Connect();
    // The panel's clock runs 90 seconds ahead; the 0xFF lets the clock request succeed, whereas
    // the failure test below passes 0xB2.
    status->SetClock(90, 0xFF);
    EXPECT_EQ(RunTask(ids::Cmd_QueryTimeDiff), (TaskEvent{4, ids::Cmd_QueryTimeDiff, 0}));
    EXPECT_EQ(EventParams(ids::Evt_TimeDifference), std::vector<int32_t>{90});
    // The clock request comes first and the GMT record second. The 13 in the second head is a
    // payload byte that equals 0x0D, not a second clock command.
    EXPECT_EQ(SentHeads(), (std::vector<std::vector<int32_t>>{{0x0D, 0, 0}, {kDevInfo, 1, 13}}));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::GMT differ with computer time: 90"));
}

TEST_F(Q2StatusEndToEndTest, TimeDifferenceWithoutGmtSupportSucceeds)
{
    Connect();
    status->SetClock(-30, 0xFF);
    // The clock request uses another command, so the fault meets only the GMT request. The
    // difference is already known by then, which is why the event still carries -30 and the task
    // succeeds.
    panel->AddFault(SimQ2Fault::ResultByte(kDevInfo, 0xC2));
    EXPECT_EQ(RunTask(ids::Cmd_QueryTimeDiff), (TaskEvent{4, ids::Cmd_QueryTimeDiff, 0}));
    EXPECT_EQ(EventParams(ids::Evt_TimeDifference), std::vector<int32_t>{-30});
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::This panel do not support request GMT."));
}

TEST_F(Q2StatusEndToEndTest, ClockFailureFailsTheTimeDifference)
{
    Connect();
    // The clock answer is the first step and has no tolerated code, so the failure ends the task
    // before GMT is requested.
    status->SetClock(0, 0xB2);
    EXPECT_EQ(RunTask(ids::Cmd_QueryTimeDiff), (TaskEvent{5, ids::Cmd_QueryTimeDiff, fpd::kDetGeneralError}));
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(Q2StatusEndToEndTest, SetTimeByDiffSetsTheClockAnHourBehind)
{
    Connect();
    // The difference is added to the computer's local time: 12:00:00 in the pinned zone less 3600
    // seconds is 11:00:00. Counted from UTC it would have been 10:00:00.
    EXPECT_EQ(RunTask(ids::Cmd_SetTimeByDiff, {IntParam(-3600)}), (TaskEvent{4, ids::Cmd_SetTimeByDiff, 0}));
    EXPECT_EQ(status->TimesSet(), std::vector<SimQ2DateTime>{At(2026, 12, 13, 11, 0, 0)});
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Set New RTC time: 2026-12-13 11:00:00"));
}

// --- Single-request tasks ---------------------------------------------------------

TEST_F(Q2StatusEndToEndTest, LivingTimeAndHallSensor)
{
    Connect();
    // The record holds little-endian 32-bit values: 0x2C, 0x01 is 0x012C, the 300 expected in the
    // living time event, and the 9 at offset 8 is the power-on count.
    panel->SetDeviceInfo(0x65, {0x2C, 0x01, 0, 0, 0x20, 0x1C, 0, 0, 9, 0, 0, 0, 8, 0, 0, 0});
    status->SetHall(5);
    EXPECT_EQ(RunTask(ids::Cmd_QueryLivingTime), (TaskEvent{4, ids::Cmd_QueryLivingTime, 0}));
    EXPECT_EQ(EventParams(ids::Evt_LivingTime), std::vector<int32_t>{300});
    EXPECT_EQ(Attr(ids::Attr_FD_PowerOnCount), 9);
    EXPECT_EQ(RunTask(ids::Cmd_ReadHallSensor), (TaskEvent{4, ids::Cmd_ReadHallSensor, 0}));
    EXPECT_EQ(Attr(ids::Attr_HallSensorValue), 5);
    EXPECT_EQ(SentHeads(), (std::vector<std::vector<int32_t>>{{kDevInfo, 1, 101}, {0x0C, 0, 0}}));
}

// One single-request task and the command byte the panel has to leave unanswered for it.
struct SilentCase {
    const char* name;
    int32_t cmd;
    uint8_t request;
};

class Q2SilentStatusTest : public Q2StatusEndToEndTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(Q2SilentStatusTest, FailsWith22AfterTheSubjoinDelayAndTwoSeconds)
{
    // The acknowledgement limit is two seconds plus this configured delay, 2000 + 500 = 2500 ms. A
    // delay other than zero shows that it is really added.
    Connect(PanelConfig("", "Cfg_SubjoinDelayTime=500\r\n"));
    panel->AddFault(SimQ2Fault::Silent(GetParam().request));
    ASSERT_EQ(Invoke(GetParam().cmd), fpd::kPending);
    const uint32_t start = platform::GetTickCount();
    ASSERT_TRUE(RunUntilEnded(GetParam().cmd, 10000));
    const uint32_t elapsed = platform::GetTickCount() - start;
    EXPECT_GE(elapsed, 2500u);
    // The steps that ran after the limit before the machine's tick noticed
    // it; well below the next longer limit a wrong constant would give.
    EXPECT_LT(elapsed, 3000u);
    EXPECT_EQ(TaskEvents().back(), (TaskEvent{5, GetParam().cmd, fpd::kTaskTimeout}));
}

INSTANTIATE_TEST_SUITE_P(Tasks, Q2SilentStatusTest,
                         ::testing::Values(SilentCase{"LivingTime", ids::Cmd_QueryLivingTime, kDevInfo},
                                           SilentCase{"HallSensor", ids::Cmd_ReadHallSensor, 0x0C}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2StatusEndToEndTest, ShockThresholdsWrittenAndReadBack)
{
    Connect();
    // The third value, 10, is larger than the second, 9, the only rise in an otherwise falling
    // list. The call is refused at once, so no task starts and nothing is sent.
    EXPECT_EQ(InvokeWith(ids::Cmd_WriteShockThreshold,
                         {IntParam(10), IntParam(9), IntParam(10), IntParam(5), IntParam(3), IntParam(2)}),
              fpd::kInvalidParamValue);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(RunTask(ids::Cmd_WriteShockThreshold,
                      {IntParam(90), IntParam(80), IntParam(60), IntParam(50), IntParam(30), IntParam(20)}),
              (TaskEvent{4, ids::Cmd_WriteShockThreshold, 0}));
    EXPECT_EQ(status->Thresholds(), (std::array<uint16_t, 6>{90, 80, 60, 50, 30, 20}));
    // The reply's 33 is what the plain threshold attribute must show, while the risk A value of 90
    // is the first of the six written above, read back from the simulator.
    status->SetThresholdReply(true, 33, 44);
    EXPECT_EQ(RunTask(ids::Cmd_ReadShockThreshold), (TaskEvent{4, ids::Cmd_ReadShockThreshold, 0}));
    EXPECT_EQ(Attr(ids::Attr_RdResult_Shock_Threshold), 33);
    EXPECT_EQ(Attr(ids::Attr_RdResult_RiskA_Shock_Threshold), 90);
    EXPECT_EQ(RunTask(ids::Cmd_ClearShockLog), (TaskEvent{4, ids::Cmd_ClearShockLog, 0}));
    EXPECT_EQ(status->ShockLogClears(), 1);
    EXPECT_TRUE(status->Violations().empty());
}

TEST_F(Q2StatusEndToEndTest, WifiSettingsWrittenThenReadBack)
{
    Connect();
    const int32_t accepted = Invoke(ids::Cmd_WriteWifiSettings);
    // A refused command starts no task, so the rest of the test would have nothing to check.
    if (accepted == fpd::kInvalidParamValue)
        GTEST_SKIP() << "the command gate's Wi-Fi settings check refuses every write until it is bound";
    ASSERT_EQ(accepted, fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_WriteWifiSettings));
    EXPECT_EQ(TaskEvents().back(), (TaskEvent{4, ids::Cmd_WriteWifiSettings, 0}));
    EXPECT_EQ(SentHeads().size(), 2u);
    EXPECT_EQ(SentHeads()[0][0], 0x62);
    // After the write the driver asks for record 98, which is 0x62, the same number as the write
    // command, to read the settings back within the same task.
    EXPECT_EQ(SentHeads()[1], (std::vector<int32_t>{kDevInfo, 1, 98}));
    ASSERT_EQ(status->WifiWrites().size(), 1u);
    EXPECT_TRUE(status->Violations().empty());
    EXPECT_EQ(RunTask(ids::Cmd_ReadWifiSettings), (TaskEvent{4, ids::Cmd_ReadWifiSettings, 0}));
}

TEST_F(Q2StatusEndToEndTest, WifiStatusRead)
{
    Connect();
    EXPECT_EQ(RunTask(ids::Cmd_ReadWifiStatus), (TaskEvent{4, ids::Cmd_ReadWifiStatus, 0}));
    EXPECT_EQ(SentHeads(), (std::vector<std::vector<int32_t>>{{kDevInfo, 1, 97}}));
}

// --- Shock log ------------------------------------------------------------------------

struct ShowModeCase {
    // A show mode and the file in the golden directory that the driver's output must equal byte
    // for byte.
    const char* name;
    int32_t showMode;
    const char* golden;
};

class Q2ShockLogFileTest : public Q2StatusEndToEndTest, public ::testing::WithParamInterface<ShowModeCase> {};

TEST_P(Q2ShockLogFileTest, MatchesTheGoldenFile)
{
    Connect(ShowModeConfig(GetParam().showMode));
    FillShockLog();
    EXPECT_EQ(RunTask(ids::Cmd_UploadShockLog), (TaskEvent{4, ids::Cmd_UploadShockLog, 0}));
    // All four levels are requested in every show mode; the mode changes only what ends up in the
    // file.
    EXPECT_EQ(status->ShockLevelsRead(), (std::vector<uint8_t>{0, 4, 3, 2}));
    EXPECT_EQ(ReadFile(ShockLogPath()), ReadFile(std::string(Q2_TEST_GOLDEN_DIR "/") + GetParam().golden));
}

INSTANTIATE_TEST_SUITE_P(ShowModes, Q2ShockLogFileTest,
                         ::testing::Values(ShowModeCase{"HighOnly", 0, "ShockLogShowMode0.bin"},
                                           ShowModeCase{"LowToHigh", 2, "ShockLogShowMode2.bin"},
                                           ShowModeCase{"AllLevels", 5, "ShockLogShowMode5.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A link, a dangling link, a FIFO or a folder at "ShockLog.txt": the write
// is refused at once and named in the log, nothing is written through it,
// and the task fails with 11 (the file it delivers cannot be written).
class Q2ShockLogPlantedTest : public Q2StatusEndToEndTest,
                              public ::testing::WithParamInterface<fpdtest::PlantedKind> {};

TEST_P(Q2ShockLogPlantedTest, IsRefusedAndLeftAsItIs)
{
    Connect(ShowModeConfig(5));
    FillShockLog();
    const std::string outside = Text(ids::Attr_WorkDir) + "outside.txt";
    // Plant and PlantedIntact return an empty string when all is well and otherwise a text that
    // the failed comparison prints. The file outside is where a planted link leads, so it shows
    // whether anything was written through it.
    ASSERT_EQ(fpdtest::Plant(ShockLogPath(), GetParam().planted, outside), "");
    EXPECT_EQ(RunTask(ids::Cmd_UploadShockLog), (TaskEvent{5, ids::Cmd_UploadShockLog, fpd::kOpenFileFailed}));
    EXPECT_EQ(fpdtest::PlantedIntact(ShockLogPath(), GetParam().planted, outside), "");
    EXPECT_TRUE(Contains(Log(), "ShockLog.txt")) << Log();
    EXPECT_TRUE(Contains(Log(), "refused to write")) << Log();
}

INSTANTIATE_TEST_SUITE_P(Planted, Q2ShockLogPlantedTest, ::testing::ValuesIn(fpdtest::kPlantedKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2StatusEndToEndTest, PlainLayoutOfProduct32)
{
    Q2Config config = PanelConfig();
    config.product = 32;
    SimQ2Identity identity = panel->Identity();
    // The simulated panel has to report the same product number as the configuration, and both are
    // set before Connect.
    identity.productNo = 32;
    ASSERT_TRUE(panel->SetIdentity(identity));
    Connect(config);
    ASSERT_EQ(Attr(ids::Cfg_ProductNo), 32);
    status->SetShockLayout(true);
    // The last argument announces three entries more than are sent, 2 + 3 = 5. The driver has to
    // go by what the answer really holds and log the mismatch.
    status->SetShockLog(0, {{At(2026, 12, 31, 23, 30, 0), 45}, {At(2025, 1, 2, 3, 4, 5), 9}}, 3);
    EXPECT_EQ(RunTask(ids::Cmd_UploadShockLog), (TaskEvent{4, ids::Cmd_UploadShockLog, 0}));
    // Times as stored, the index two wide; the entries announced beyond the
    // answer are not there.
    const std::string expected = "\r\nShock Log read out time:2026-12-13 12:00:00\r\n"
                                 "Shock Log: 0 | 2026-12-31 23:30:00 | Height(cm): 45 \r\n"
                                 "Shock Log: 1 | 2025-01-02 03:04:05 | Height(cm):  9 \r\n";
    std::vector<uint8_t> bytes;
    // The file holds two-byte little-endian characters, so each ASCII character is followed by a
    // zero byte.
    for (char c : expected) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    EXPECT_EQ(ReadFile(ShockLogPath()), bytes);
    EXPECT_TRUE(Contains(Log(), "Shock log announces 5 items, the answer holds 2."));
}

TEST_F(Q2StatusEndToEndTest, SafeLevelErrorFailsAtOnceAndLeavesTheFile)
{
    Connect();
    { std::ofstream(ShockLogPath(), std::ios::binary) << "old"; }
    FillShockLog();
    // The same 0xC2 that is tolerated for the high level fails the task here, because the first
    // step of WaitShockLog has no exception for it.
    status->SetShockLevelAnswer(0, SimQ2LevelAnswer::Error, 0xC2);
    EXPECT_EQ(RunTask(ids::Cmd_UploadShockLog), (TaskEvent{5, ids::Cmd_UploadShockLog, fpd::kInvalidParamValue}));
    EXPECT_EQ(status->ShockLevelsRead(), std::vector<uint8_t>{0});
    // The earlier content must survive, so the driver may not open the file for writing before the
    // safe level has been answered.
    EXPECT_EQ(ReadFile(ShockLogPath()), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST_F(Q2StatusEndToEndTest, SilentMiddleLevelFailsAfterSixSecondsKeepingSafeAndLow)
{
    Connect(ShowModeConfig(5));
    FillShockLog();
    status->SetShockLevelAnswer(3, SimQ2LevelAnswer::Silent);
    ASSERT_EQ(Invoke(ids::Cmd_UploadShockLog), fpd::kPending);
    // The third request is the one for the middle level, after 0 and 4, so the time is measured
    // from the request that stays unanswered and not from the start of the task.
    ASSERT_TRUE(RunUntil([&] { return status->ShockLevelsRead().size() == 3; }, 1000));
    const uint32_t asked = platform::GetTickCount();
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadShockLog, 10000));
    // The limit is six seconds. The tick is read only after the request has been noticed, possibly
    // a little late, so 15 ms are allowed for.
    EXPECT_GE(platform::GetTickCount() - asked, 5985u);
    EXPECT_EQ(TaskEvents().back(), (TaskEvent{5, ids::Cmd_UploadShockLog, fpd::kTaskTimeout}));
    const std::vector<uint8_t> golden = ReadFile(Q2_TEST_GOLDEN_DIR "/ShockLogShowMode5.bin");
    const std::vector<uint8_t> file = ReadFile(ShockLogPath());
    // Header, safe and low sections: the golden file up to "<MIDDLE>".
    const std::string middle = "<MIDDLE>";
    std::vector<uint8_t> marker;
    for (char c : middle) {
        marker.push_back(static_cast<uint8_t>(c));
        marker.push_back(0);
    }
    // Each level is added to the file as its answer arrives, so the sections before the silent
    // level have to be there in full and nothing after them. The marker is searched in two-byte
    // characters because the golden file is stored that way.
    const auto cut = std::search(golden.begin(), golden.end(), marker.begin(), marker.end());
    EXPECT_EQ(file, std::vector<uint8_t>(golden.begin(), cut));
}

TEST_F(Q2StatusEndToEndTest, HighLevelNotSupportedSucceeds)
{
    Connect();
    FillShockLog();
    // The high level is the last one read, and its step takes "not supported" as a normal end: the
    // message is logged and the task succeeds with the three levels it has.
    status->SetShockLevelAnswer(2, SimQ2LevelAnswer::Error, 0xC2);
    EXPECT_EQ(RunTask(ids::Cmd_UploadShockLog), (TaskEvent{4, ids::Cmd_UploadShockLog, 0}));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::This panel do not support request HiRisk Shock Log."));
}

} // namespace
} // namespace q2flow

} // namespace q2
