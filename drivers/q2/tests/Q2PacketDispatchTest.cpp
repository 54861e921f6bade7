// OnPacket fed directly: each row of the push table with its posts, client
// events and attributes, the same push one byte short without any effect,
// the responses' side effects and parking rules, and the channel reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/codecs/hostnet/NetAdapterCheck.h"
#include "drivers/q2/codecs/reports/WifiScanListReport.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/tests/Q2ReceiveFixture.h"

namespace q2 {

namespace {

using Access = CDetectorQ2TestAccess;
using Setup = std::function<void(CDetectorQ2&)>;

// Feeds raw frames and channel reports to a detector and compares what it posts, fires, stores and
// logs. A PushCase row pairs one push with its expected effects and serves two suites: one sends
// the payload whole, the other drops its last byte and expects nothing to happen. The tests after
// them cover answers, the rules for parking them, channel breaks and Wi-Fi reports. Reading
// Posted, PostedToImage or Events also empties that record, so a test reads them once to discard
// what its preparation caused, then acts, then reads again to compare.
struct PushCase {
    const char* name;
    uint8_t cmd;
    Bytes payload;
    // An empty list is an expectation too: a row that leaves out its posts or events demands that
    // there are none.
    std::vector<Q2Post> main = {};
    std::vector<Q2Post> image = {};
    std::vector<Q2Event> events = {};
    // A row that omits this expects Ready, so a push that should change the state has to say so
    // here.
    int32_t state = ids::Enm_State_Ready; ///< Attr_State afterwards
    // Runs before the records are emptied, so whatever the preparation itself posts or fires does
    // not count against the row.
    Setup setup = nullptr;
    /// Further checks of what the push set.
    std::function<void(CDetectorQ2&)> check = nullptr;
    // False keeps the row out of the short-payload suite. UnknownPush needs that, since its
    // payload is empty and has no last byte to drop.
    bool hasShortForm = true;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const PushCase& c, std::ostream* out) { *out << c.name; }

// Also the base of the short-payload fixture. Tests are registered per suite name, so the derived
// suite shares the parameter type and helpers but does not run RowActs again.
class Q2PushTest : public Q2ReceiveTest, public ::testing::WithParamInterface<PushCase> {};

// Order matters: prepare, empty the three records, push, compare. The row's own check comes last
// and sees the detector as the push left it.
TEST_P(Q2PushTest, RowActs)
{
    const PushCase& c = GetParam();
    if (c.setup) c.setup(*detector);
    // The three results are thrown away on purpose; the calls clear the records, so that the
    // comparisons below see the push alone.
    Posted();
    PostedToImage();
    Events();
    Push(c.cmd, c.payload);
    EXPECT_EQ(Posted(), c.main);
    EXPECT_EQ(PostedToImage(), c.image);
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(Read(ids::Attr_State), c.state);
    if (c.check) c.check(*detector);
    char line[64];
    std::snprintf(line, sizeof line, "CDetectorQ2::detector push cmd:0x%02x", c.cmd);
    // Nothing is asserted about a log line for the 0x30 rows; every other command must log its
    // number, for example "push cmd:0x0a".
    if (c.cmd != 0x30) {
        EXPECT_TRUE(Contains(Log(), line));
    }
}

// The same push without its last byte has no effect, and says so once: each
// row that has a byte to drop (RowsWithAShortForm).
class Q2ShortPushTest : public Q2PushTest {};

// Compares with values taken before the push rather than with the row's expectations, so one body
// fits every row whatever its setup did. The row's own check is not run here.
TEST_P(Q2ShortPushTest, OneByteShortHasNoEffect)
{
    const PushCase& c = GetParam();
    if (c.setup) c.setup(*detector);
    // Taken after the setup, because a row may start away from Ready: FinishSequenceStopWhileBusy
    // begins Busy and has to stay so.
    const int32_t state = Read(ids::Attr_State);
    const double t1 = ReadFloat(ids::Attr_RdResult_T1);
    const int32_t hall = Read(ids::Attr_HallSensorValue);
    const uint32_t delay = detector->Shared().exposureDelayMs.load();
    Posted();
    PostedToImage();
    Events();
    // Needs a payload of at least one byte, as end() - 1 is invalid on an empty one. A one-byte
    // payload such as {0x1A} becomes an empty push.
    Bytes shorter(c.payload.begin(), c.payload.end() - 1);
    // Sent twice so that the count of exactly one log line below shows that a repeated short push
    // is not reported again.
    Push(c.cmd, shorter);
    Push(c.cmd, shorter);
    EXPECT_TRUE(Posted().empty());
    EXPECT_TRUE(PostedToImage().empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Read(ids::Attr_State), state);
    EXPECT_EQ(ReadFloat(ids::Attr_RdResult_T1), t1);
    EXPECT_EQ(Read(ids::Attr_HallSensorValue), hall);
    EXPECT_EQ(detector->Shared().exposureDelayMs.load(), delay);
    char line[64];
    // The size in the message is the shortened one: the four-byte 0x06 rows expect "push cmd:0x06
    // with 3 payload".
    std::snprintf(line, sizeof line, "CDetectorQ2::detector push cmd:0x%02x with %d payload", c.cmd,
                  static_cast<int>(shorter.size()));
    EXPECT_EQ(Count(line), 1u) << line;
}

// Captures by value, because the returned function sits in the static table and runs long after
// the arguments are gone.
Setup Attr(int32_t id, int32_t value)
{
    return [=](CDetectorQ2& d) { d.WriteAttrInt(id, value); };
}

// Joins two preparations into the single one a row can hold; a runs before b, so b wins if both
// write the same thing.
Setup Both(Setup a, Setup b)
{
    return [=](CDetectorQ2& d) {
        a(d);
        b(d);
    };
}

// The mode object is made inside the lambda, at each call. A row can run in both suites and each
// run gives its object away to Install; besides, std::function must be copyable and could not hold
// a unique_ptr.
Setup Mode(int32_t kind)
{
    return [=](CDetectorQ2& d) { d.Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(kind)); };
}

constexpr int32_t kBusy = ids::Enm_State_Busy;
constexpr int32_t kSleeping = ids::Enm_State_Sleeping;

// Rows are filled by position: name, command, payload, main posts, image posts, events, state,
// setup, check, short form. To reach a later field the earlier ones must be written out, which is
// why many rows spell out Ready and nullptr. A new field belongs at the end, or the existing rows
// shift.
const PushCase kPushCases[] = {
    {"PrepDetectedInPrepMode", 0x06, {0x80, 0, 0xA5, 0x00}, {{163}}, {}, {{7, 1004}}, kBusy,
     Both(Attr(ids::Attr_UROM_TriggerMode, 3), Attr(ids::Attr_UROM_SetDelayTime, 700)),
     [](CDetectorQ2& d) {
         EXPECT_EQ(d.CurrentTask(), 1004);
         // The wait is 3000 above the 700 that the setup wrote as delay time, while the exposure
         // delay below is the 700 itself.
         EXPECT_EQ(d.StepWaits().WaitMs().load(), 3700);
         EXPECT_EQ(d.Shared().exposureDelayMs.load(), 700u);
         // This path expects no exposure line, shown as -1, whereas the 0x50 exposure row further
         // down expects the line its payload carries.
         EXPECT_EQ(d.Shared().freeSyncExposureLine.load(), -1);
         EXPECT_EQ(d.Shared().freeSyncExposureState.load(), 0xFF);
     }},
    {"PrepAnnouncesImages", 0x06, {0x80, 0, 0x12, 0x34}, {}, {{225, 2}}},
    {"PrepBusyError", 0x06, {0x86, 0, 0x04, 0}, {}, {}, {{3, 1021}}},
    {"PrepTimeoutError", 0x06, {0xB2, 0, 0, 0}, {}, {}, {{3, 1011}}},
    {"SleepPush", 0x0A, {0x1A}, {{102}}},
    {"Asleep", 0x0A, {0xA1}, {{103}}, {}, {}, kSleeping},
    {"SleepFailed", 0x0A, {0xA2}, {{234}}},
    {"Awake", 0x0B, {0xA1}, {{105}}},
    {"SyncExposureDelay", 0x26, {0x01, 0x2C}, {}, {{225, 2}}, {{1008, 300}}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) { EXPECT_EQ(d.Shared().exposureDelayMs.load(), 300u); }},
    {"FreeSyncProhibit", 0x50, {1}, {}, {}, {{1004}}, kBusy},
    {"FreeSyncVibration", 0x50, {2}, {}, {}, {{2, 31}}},
    {"FreeSyncMistakenTrigger", 0x50, {0, 1}, {}, {}, {{1009}}},
    {"FreeSyncExposure", 0x50, {0, 0, 0x01, 0xF4}, {{29}}, {{225, 2}}, {{7, 1004}}, kBusy, nullptr,
     [](CDetectorQ2& d) {
         // The last two payload bytes are read high byte first: 0x01F4 is 500.
         EXPECT_EQ(d.Shared().freeSyncExposureLine.load(), 500);
         EXPECT_EQ(d.CurrentTask(), 1004);
     }},
    {"InitializationStarts", 0x51, {0x1A}, {}, {}, {}, kBusy, nullptr,
     [](CDetectorQ2& d) { EXPECT_TRUE(d.Shared().panelBusy.load()); }},
    {"InitializationEnds", 0x51, {0xA1}, {}, {}, {}, ids::Enm_State_Ready,
     [](CDetectorQ2& d) { d.Shared().panelBusy = true; },
     [](CDetectorQ2& d) { EXPECT_FALSE(d.Shared().panelBusy.load()); }},
    {"LineCoefficient", 0xC4, {1, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0x10, 0x00}, {}, {}, {},
     ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) {
         EXPECT_EQ(d.Shared().exposureDelayMs.load(), 1000u);
         EXPECT_EQ(d.Shared().lineCoefficient.load(), 1.5);
         EXPECT_EQ(d.Shared().freeSyncExposureLine.load(), 16);
     }},
    {"NoSendingBuffer", 0xC4, {2}, {}, {{226}}},
    {"StitchingTimeout", 0xC6, {1}, {{207}}, {}, {{1017}}},
    {"FirmwareProgress", 0xE1, {0, 50, 0, 0, 0, 200, 0, 0, 0}, {}, {}, {}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) { EXPECT_EQ(d.ReadAttrInt(ids::Attr_FWUpdateProgress), 25); }},
    // 0xFFFFFFFF * 100 overflows 32 bits: the percent is 100 all the same.
    {"FirmwareProgressLargeCounts", 0xE1, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {{219}}, {}, {},
     ids::Enm_State_Ready, nullptr, [](CDetectorQ2& d) { EXPECT_EQ(d.ReadAttrInt(ids::Attr_FWUpdateProgress), 100); }},
    {"FirmwareProgressNoTotal", 0xE1, {0, 50, 0, 0, 0, 0, 0, 0, 0}, {}, {}, {}, ids::Enm_State_Ready,
     [](CDetectorQ2& d) { d.AddProgress(40); }, [](CDetectorQ2& d) { EXPECT_EQ(d.ReadAttrInt(ids::Attr_FWUpdateProgress), 0); }},
    {"FirmwareDownloaded", 0xE1, {1}, {{85}}},
    {"FirmwareFailed", 0xE1, {2}, {{221}}},
    {"OfflineUploadError", 0xEA, {4, 0x21, 5, 0}, {}, {}, {}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) { EXPECT_EQ(d.Shared().transferState.load(), 2); }},
    {"OfflineFileUploaded", 0xEA, {4, 0x55, 5, 0}, {{131}}},
    {"OfflineOtherItem", 0xEA, {5, 0x55, 5, 0}, {}, {}, {}, ids::Enm_State_Ready, nullptr, nullptr, false},
    {"FinishReset", 0xEB, {0x01}, {{15}}},
    {"FinishAcq2Timeout", 0xEB, {0x26, 0xB2}, {{155, 0x26, 1011}}, {}, {}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) { EXPECT_EQ(d.Shared().acqAckStep.load(), 2); }},
    {"FinishAcq2Abort", 0xEB, {0x29, 0x8E}, {{155, 0x29, 22}}},
    {"FinishSequenceStop", 0xEB, {0x04}, {{36}}, {}, {}, ids::Enm_State_Ready, Mode(3)},
    // The sequence's end makes the detector Ready once its task has its
    // result: until then it stays Busy, as the tasks it holds refuse a start.
    {"FinishSequenceStopWhileBusy", 0xEB, {0x04}, {{36}}, {}, {}, kBusy,
     [](CDetectorQ2& d) {
         // Mode only builds a preparation, so it is called at once with the detector; the row
         // needs the Busy state on top of it.
         Mode(3)(d);
         d.SetDetectorState(ids::Enm_State_Busy);
     }},
    {"FinishDynamicGain", 0xEB, {0x04}, {{177}}, {}, {}, ids::Enm_State_Ready, Mode(11)},
    {"FinishCorrectionFile", 0xEB, {0xE3, 0}, {{219}, {219}}},
    {"FinishCorrectionFileFailed", 0xEB, {0xE3, 0x22}, {{218}, {218}}, {}, {}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) { EXPECT_EQ(d.Shared().transferError.load(), 1055); }},
    {"FinishReadFileUnknownCode", 0xEB, {0xE7, 0x77}, {{218}}, {}, {}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) { EXPECT_EQ(d.Shared().transferError.load(), 2); }},
    {"PanelBusy1", 0xEB, {0xEC, 1}, {{54}}, {}, {}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) {
         // With argument 1 the panel counts as busy but no task starts and the state stays Ready;
         // argument 2, in the next row, also starts task 3020 and makes the detector Busy.
         EXPECT_TRUE(d.Shared().panelBusy.load());
         // The extra wait depends on the argument: 10000 here, 3000 once argument 0 reports the
         // end in PanelBusyEnds.
         EXPECT_EQ(d.Shared().busyExtraWaitMs.load(), 10000);
     }},
    {"PanelBusy2", 0xEB, {0xEC, 2}, {{54}}, {}, {{7, 3020}}, kBusy, nullptr,
     [](CDetectorQ2& d) {
         EXPECT_EQ(d.Shared().backgroundCommand.load(), 3020);
         EXPECT_EQ(d.CurrentTask(), 3020);
     }},
    {"PanelBusyEnds", 0xEB, {0xEC, 0}, {{55}}, {}, {}, ids::Enm_State_Ready,
     [](CDetectorQ2& d) { d.Shared().panelBusy = true; },
     [](CDetectorQ2& d) {
         EXPECT_FALSE(d.Shared().panelBusy.load());
         EXPECT_EQ(d.Shared().busyExtraWaitMs.load(), 3000);
     }},
    // 90 / 4 is taken first: 3 * 22.
    {"TransactionProgress", 0xEB, {0xEC, 0xF0, 3, 4, 0x10, 0}, {}, {}, {}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) { EXPECT_EQ(d.ReadAttrInt(ids::Attr_FWUpdateProgress), 66); }},
    {"FreeSyncLineArmed", 0xF0, {1}, {}, {}, {}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) { EXPECT_EQ(d.Shared().freeSyncExposureState.load(), 1); }},
    {"FreeSyncLineExposure", 0xF0, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02}, {{29}}, {}, {{7, 1004}}, kBusy,
     [](CDetectorQ2& d) { d.Shared().freeSyncExposureState = 1; },
     [](CDetectorQ2& d) {
         EXPECT_EQ(d.CurrentTask(), 1004);
         // The setup put the state at 1, the value FreeSyncLineArmed leaves behind, so the row
         // checks the step from armed to exposed.
         EXPECT_EQ(d.Shared().freeSyncExposureState.load(), 3);
         // The line is in the last two of the eleven bytes, high byte first: 1 * 256 + 2 = 258.
         EXPECT_EQ(d.Shared().freeSyncExposureLine.load(), 258);
     }},
    {"SyncExposureProhibit", 0xFE, {0xA5, 0x00}, {}, {}, {{1004}}},
    {"SyncExposureEnable", 0xFE, {0x5A, 0x00}, {}, {}, {{1005, 1000}}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) { EXPECT_EQ(d.Shared().exposureEnableDeadline.load(), 31000); }},
    {"HeartbeatHallSensor", 0x30, {0x0C, 7}, {}, {}, {}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) { EXPECT_EQ(d.ReadAttrInt(ids::Attr_HallSensorValue), 7); }},
    {"HeartbeatGcuState", 0x30, {0x27, 1}, {}, {}, {}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) { EXPECT_EQ(d.ReadAttrInt(ids::Attr_GCU_OnlineState), 1); }},
    {"HeartbeatPower", 0x30, {0x63, 50, 1, 0, 1, 0, 1}, {}, {}, {}, ids::Enm_State_Ready, nullptr,
     [](CDetectorQ2& d) {
         EXPECT_EQ(d.ReadAttrInt(ids::Attr_Battery_Exist), 1);
         EXPECT_EQ(d.ReadAttrInt(ids::Attr_Battery_Remaining), 50);
         EXPECT_EQ(d.ReadAttrInt(ids::Attr_Battery_ChargingStatus), 1);
         // No byte of the payload is 2, so this status is not a plain copy of one of them.
         EXPECT_EQ(d.ReadAttrInt(ids::Attr_Battery_PowerWarnStatus), 2);
         EXPECT_EQ(d.ReadAttrInt(ids::Attr_Battery_ExternalPower), 1);
     }},
    {"HeartbeatWifiStatus", 0x30, Bytes(43, 0x61)},
    {"UnknownPush", 0x99, {}, {{6}}, {}, {}, ids::Enm_State_Ready, nullptr, nullptr, false},
};

// The row name becomes the end of the test name, so names must be unique and made of letters and
// digits, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Rows, Q2PushTest, ::testing::ValuesIn(kPushCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// The rows whose push has a byte to drop.
std::vector<PushCase> RowsWithAShortForm()
{
    // Filtered here instead of skipped inside the test, so that the suite has no instances that
    // check nothing.
    std::vector<PushCase> rows;
    for (const PushCase& c : kPushCases)
        if (c.hasShortForm) rows.push_back(c);
    return rows;
}

// The derived suite needs its own instantiation; it does not inherit the one of Q2PushTest.
INSTANTIATE_TEST_SUITE_P(Rows, Q2ShortPushTest, ::testing::ValuesIn(RowsWithAShortForm()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Heartbeat temperature ----------------------------------------------------------

struct TemperatureCase {
    const char* name;
    uint8_t high;
    uint8_t low;
    // The two bytes form a signed 16-bit number of hundredths: 0xFE38 is 65080 - 65536 = -456,
    // hence -4.56. The rows with 12.5 expect the earlier value to survive, because one of their
    // bytes is 0xFF.
    double expected;
};

class Q2HeartbeatTemperatureTest : public Q2ReceiveTest, public ::testing::WithParamInterface<TemperatureCase> {};

TEST_P(Q2HeartbeatTemperatureTest, SetsT1ExceptForMissingValues)
{
    const TemperatureCase& c = GetParam();
    // A starting value that none of the payloads encodes, so an ignored push can be told from one
    // that was stored.
    detector->WriteAttrDouble(ids::Attr_RdResult_T1, 12.5);
    Push(0x30, {0x78, c.high, c.low});
    // Compared with a tolerance, since a value such as -4.56 has no exact binary form.
    EXPECT_NEAR(ReadFloat(ids::Attr_RdResult_T1), c.expected, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Values, Q2HeartbeatTemperatureTest,
                         ::testing::Values(TemperatureCase{"Negative", 0xFE, 0x38, -4.56},
                                           TemperatureCase{"Positive", 0x01, 0x2C, 3.00},
                                           TemperatureCase{"HighByteMissing", 0xFF, 0x2C, 12.5},
                                           TemperatureCase{"LowByteMissing", 0x01, 0xFF, 12.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Responses -----------------------------------------------------------------------

TEST_F(Q2ReceiveTest, ResponseBringsTheCommandChannelUpAndIsParked)
{
    // Shows that the channel starts down, so the 1 read below can only come from the answer.
    EXPECT_EQ(Read(ids::Attr_ConnState_CmdCh), 0);
    Respond(0x78, 0x80, {0x09, 0xC4, 0x00, 0x64});
    EXPECT_EQ(Read(ids::Attr_ConnState_CmdCh), 1);
    EXPECT_EQ(Read(ids::Attr_ConnState), 4);
    EXPECT_EQ(detector->Link().Responses().Count(), 1u);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::detector Response Q2CMD_TEMPERATURE"));
}

// One answer and the number of answers left parked after it. Every case starts with an empty ring,
// so the count is 0 or 1.
struct ParkCase {
    const char* name;
    uint8_t cmd;
    Bytes payload;
    int32_t task;        ///< the task running while the answer arrives, 0 for none
    uint32_t parked;
};

class Q2ParkingTest : public Q2ReceiveTest, public ::testing::WithParamInterface<ParkCase> {};

TEST_P(Q2ParkingTest, ParksByTheRules)
{
    const ParkCase& c = GetParam();
    if (c.task != 0) {
        // An ASSERT, because without the running task the case would go on to test the opposite
        // rule.
        ASSERT_EQ(detector->TaskTracker()->StartTask(c.task, false), 1);
    }
    Respond(c.cmd, 0x80, c.payload);
    EXPECT_EQ(detector->Link().Responses().Count(), c.parked);
}

// Some rules look past the command. 0x50 is dropped when its first byte is 0x21 but parked with
// 0x22. 0x65 with 101 as second byte is parked only while task 2020 runs; with 0x63 it is parked
// with no task at all.
INSTANTIATE_TEST_SUITE_P(Rules, Q2ParkingTest,
                         ::testing::Values(ParkCase{"Heartbeat", 0x30, {}, 0, 0u},
                                           ParkCase{"FreeSyncLine", 0xF0, {}, 0, 0u},
                                           ParkCase{"StitchingRefused", 0x50, {0x21, 0}, 0, 0u},
                                           ParkCase{"FreeSyncBusy", 0x50, {0x22, 0}, 0, 1u},
                                           ParkCase{"LivingTimeOutsideItsTask", 0x65, {0, 101}, 0, 0u},
                                           ParkCase{"LivingTimeInItsTask", 0x65, {0, 101}, 2020, 1u},
                                           ParkCase{"OtherDeviceInfo", 0x65, {0, 0x63}, 0, 1u},
                                           ParkCase{"AnyOther", 0xC9, {}, 0, 1u}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2ReceiveTest, SleepBeginningEmptiesTheRingAndParksItself)
{
    Respond(0x78, 0x80);
    Respond(0x79, 0x80);
    Respond(0x0A, 0x80, {0x1A});
    // Three answers came in and one is left, so the two earlier ones went when the sleep answer
    // arrived. The GetAck calls below tell which one remained.
    EXPECT_EQ(detector->Link().Responses().Count(), 1u);
    uint32_t result = 9;
    EXPECT_TRUE(detector->GetAck(0x0A, result));
    EXPECT_FALSE(detector->GetAck(0x78, result));
}

TEST_F(Q2ReceiveTest, SuccessfulAcquisitionAnswersSetTheExposureData)
{
    // The delay is read high byte first: 0x0190 is 400.
    Respond(0x02, 0x80, {0x01, 0x90});
    EXPECT_EQ(detector->Shared().exposureDelayMs.load(), 400u);
    EXPECT_EQ(detector->Shared().freeSyncExposureLine.load(), -1);
    EXPECT_EQ(PostedToImage(), (std::vector<Q2Post>{{225, 2}}));
    Respond(0x20, 0x80, {0x00, 0x50});
    // This read returns just the second post because the read above emptied the record. The event
    // is the same, 225, but its argument is 1 for this command and 2 for 0x02.
    EXPECT_EQ(PostedToImage(), (std::vector<Q2Post>{{225, 1}}));
    // "Enabled" with sub-status 1 announces nothing.
    Respond(0x06, 0x80, {0x5A, 0x00}, 1);
    EXPECT_TRUE(PostedToImage().empty());
}

TEST_F(Q2ReceiveTest, ExposureTimeoutInSoftTriggerFiresAtOnce)
{
    detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, 2);
    detector->WriteAttrInt(ids::Attr_UROM_ExpWindowTime, 1500);
    // Discards anything fired by the preparation, so the list compared below belongs to the
    // answer.
    Events();
    Respond(0x05, 0x87);
    // The event carries the window time written above. Nothing advances the time in between, so it
    // has to come from handling the answer and not from a later timer.
    EXPECT_EQ(Events(), (std::vector<Q2Event>{{1006, 1500}}));
}

// --- Channel reports -------------------------------------------------------------------

TEST_F(Q2ReceiveTest, CommandChannelBreakInReady)
{
    detector->OnCommandChannelState(true, 0);
    // Set after the channel came up, so that the break starts from Ready whatever the first report
    // did to the state.
    detector->SetDetectorState(ids::Enm_State_Ready);
    Posted();
    detector->OnCommandChannelState(false, 0);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
    EXPECT_EQ(Read(ids::Attr_ConnState), 0);
    EXPECT_EQ(Read(ids::Attr_ConnState_CmdCh), 0);
    EXPECT_EQ(Posted(), (std::vector<Q2Post>{{158}}));
    // A break outside an offset template leaves this mark set; the next test expects the opposite.
    EXPECT_TRUE(detector->Shared().pendingImageMark.load());
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Command Channel Break..."));
}

// A break while a flow waits on the panel fails its task with 30; an offset
// template under way fails too and its mode gives way to a normal one.
TEST_F(Q2ReceiveTest, CommandChannelBreakFailsTheWaitingTask)
{
    detector->OnCommandChannelState(true, 0);
    ASSERT_EQ(detector->TaskTracker()->StartTask(ids::Cmd_StartAcq, false), 1);
    // Puts the flow into a state where it waits on the panel; the break is then expected to fail
    // the task that is running.
    ParkIn(q2state::kExposureWait);
    detector->Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(4));
    Posted();
    detector->OnCommandChannelState(false, 0);
    // Kept in a variable because reading empties the record and both ends of the list are
    // examined.
    const std::vector<Q2Post> posted = Posted();
    // Guards front() and back(), which are undefined on an empty vector.
    ASSERT_FALSE(posted.empty());
    // The task's failure has to be posted first and the break itself, 158, last. What lies between
    // is left open.
    EXPECT_EQ(posted.front(), (Q2Post{3, static_cast<uint32_t>(ids::Cmd_StartAcq), 30}));
    EXPECT_EQ(posted.back(), Q2Post{158});
    EXPECT_EQ(detector->Modes().Current()->GetMode(), 1);
    EXPECT_FALSE(detector->Shared().pendingImageMark.load()) << "the offset cancel clears the mark";
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Generate offset template task canceled due to connection break!..."));
}

TEST_F(Q2ReceiveTest, ImageChannelStateTwiceActsOnce)
{
    // With this flag false a repeated state is ignored, which is what the two equal reports below
    // rely on.
    detector->Shared().disconnectExpected = false;
    // Given a value other than 0 so that its reset by the cancel can be seen.
    detector->WriteAttrInt(ids::Attr_CurrentTransaction, 1);
    detector->Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(5));
    Events();
    detector->OnConnectionState(2, 0);
    detector->OnConnectionState(2, 0);
    // Two reports, one event. Its first argument depends on the cancelled mode, 1 for mode 5 here
    // and 4 for mode 14 below; the second is 30 in both.
    EXPECT_EQ(Events(), (std::vector<Q2Event>{{17, 1, 30}}));
    EXPECT_EQ(detector->Modes().Current()->GetMode(), 1);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), 0);
    EXPECT_EQ(Read(ids::Attr_ConnState_ImgCh), 2);
    EXPECT_EQ(Read(ids::Attr_ConnState), 2);

    // Expected to be down: the same state acts again.
    detector->Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(14));
    // The channel still has state 2 from above, so this flag alone makes the third equal report
    // act.
    detector->Shared().disconnectExpected = true;
    detector->OnConnectionState(2, 0);
    EXPECT_EQ(Events(), (std::vector<Q2Event>{{17, 4, 30}}));
    // A usable channel cancels nothing.
    detector->Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(6));
    // State 4 leaves mode 6 in place, whereas state 2 replaced modes 5 and 14.
    detector->OnConnectionState(4, 0);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(detector->Modes().Current()->GetMode(), 6);
}

TEST_F(Q2ReceiveTest, NothingActsOnceDestructionBegan)
{
    // Everything after this call must be ignored. Each of the four calls below would leave a trace
    // on a live detector: push 0x99 posts 6, answer 0x78 is parked and a command channel break
    // posts 158 and takes the state to Unknown.
    Access::BeginDestruction(*detector);
    Push(0x99, {});
    Respond(0x78, 0x80);
    detector->OnCommandChannelState(false, 0);
    detector->OnConnectionState(1, 0);
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(detector->Link().Responses().Count(), 0u);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

TEST_F(Q2ReceiveTest, WifiScanListPushReachesTheClientAsItsReport)
{
    // Two networks: "LabNet" at level 80 and a 32-byte SSID at level 200.
    Bytes payload = {0x66, 0, 2, 0, 0, 0};
    // Appends one network of 36 bytes: the name in the first 32, padded with zeros, and the level
    // at offset 32. A name of 32 characters fills its field and leaves no terminating zero, so a
    // reader must stop at the field's length.
    const auto entry = [&](const std::string& ssid, uint8_t level) {
        Bytes e(36, 0);
        std::copy(ssid.begin(), ssid.end(), e.begin());
        e[32] = level;
        payload.insert(payload.end(), e.begin(), e.end());
    };
    entry("LabNet", 80);
    entry(std::string(32, 'W'), 200);
    Events();
    // Remembers how many events exist, so that EventRecords(before) yields just those fired by the
    // push.
    const size_t before = EventRecords().size();
    Push(0xEB, payload);
    EXPECT_EQ(Posted(), (std::vector<Q2Post>{{113}}));
    EXPECT_EQ(Events(), (std::vector<Q2Event>{{13, 0, 0}}));
    const std::vector<RecordedEvent> fired = EventRecords(before);
    ASSERT_EQ(fired.size(), 1u);
    // The expected length comes from the report builder run on the same payload. This checks that
    // the whole report is handed over, not how it is written.
    EXPECT_EQ(fired[0].dataLength,
              static_cast<int32_t>(BuildWifiScanListReport(payload.data(), payload.size()).size()));

    // With no network the report is the empty root, still handed over.
    Push(0xEB, {0x66, 0, 0, 0, 0, 0});
    EXPECT_EQ(Posted(), (std::vector<Q2Post>{{113}}));
    EXPECT_EQ(Events(), (std::vector<Q2Event>{{13, 0, 0}}));
}

// The panel's Wi-Fi status heartbeat: "PanelAP", band 1, signal -40, link
// quality 35 of 70, transmit power 17, interface 2.
Bytes WifiStatusHeartbeat()
{
    // One byte that selects the kind of heartbeat, then 42 bytes of status. The zero fill also
    // ends the shorter network name.
    Bytes p(1 + 42, 0);
    p[0] = 0x61;
    const std::string ssid = "PanelAP";
    std::copy(ssid.begin(), ssid.end(), p.begin() + 1);
    // Stores a 16-bit value low byte first. Offsets count from the start of the status, hence the
    // extra 1: put(34, -40) writes 0xFFD8 as D8 at index 35 and FF at 36. The largest offset used,
    // 40, ends at index 42, the last byte.
    const auto put = [&](size_t at, int16_t v) {
        p[1 + at] = static_cast<uint8_t>(v & 0xFF);
        p[2 + at] = static_cast<uint8_t>((v >> 8) & 0xFF);
    };
    put(32, 1);
    put(34, -40);
    put(36, 35);
    put(38, 17);
    put(40, 2);
    return p;
}

TEST_F(Q2ReceiveTest, WifiStatusOfAWiredHostIsThePanels)
{
    auto probe = std::make_unique<platform::FakeNetProbe>();
    probe->addresses = {{"eth0", 2, "192.168.10.1"}};
    Access::SetNetProbe(*detector, std::move(probe));
    // Matches the address of eth0, which the probe does not list as wireless, so the host counts
    // as wired and the panel's own values are kept.
    detector->WriteAttrText(ids::Cfg_HostIP, "192.168.10.1");
    Push(0x30, WifiStatusHeartbeat());
    const WifiLinkStatus& s = detector->Records().linkStatus;
    EXPECT_EQ(s.linkedAp, "PanelAP");
    // Stored as a percentage: 35 of 70 is 50.
    EXPECT_EQ(s.linkQuality, 50);
    EXPECT_EQ(s.workingBand, 1);
    EXPECT_EQ(s.signalIntensity, -40);
    EXPECT_EQ(s.txPower, 17);
    EXPECT_EQ(s.networkInterface, 2);
}

TEST_F(Q2ReceiveTest, WifiStatusOfAWirelessHostShowsTheHostsNetworkAndQuality)
{
    auto probe = std::make_unique<platform::FakeNetProbe>();
    probe->addresses = {{"wl0", 3, "192.168.10.1"}};
    probe->wireless = {"wl0"};
    probe->links["wl0"] = platform::WirelessLink{true, "HostNet", -60};
    // The detector takes over the probe in the next line. This plain pointer lets the test change
    // the link afterwards and is valid only while the detector keeps that probe.
    platform::FakeNetProbe* fake = probe.get();
    Access::SetNetProbe(*detector, std::move(probe));
    detector->WriteAttrText(ids::Cfg_HostIP, "192.168.10.1");
    Push(0x30, WifiStatusHeartbeat());
    {
        const WifiLinkStatus& s = detector->Records().linkStatus;
        EXPECT_EQ(s.linkedAp, "HostNet");
        // Name and quality come from the host's link at -60, while the signal below remains the
        // panel's -40, so the record mixes both sources.
        EXPECT_EQ(s.linkQuality, SignalQualityOfDbm(-60));
        EXPECT_EQ(s.workingBand, 1);
        EXPECT_EQ(s.signalIntensity, -40);
        EXPECT_EQ(s.txPower, 17);
        EXPECT_EQ(s.networkInterface, 2);
    }
    // Not associated: no network name and no quality.
    fake->links["wl0"].connected = false;
    // Sent again because the record is filled when a heartbeat arrives; changing the probe alone
    // would not alter it.
    Push(0x30, WifiStatusHeartbeat());
    EXPECT_EQ(detector->Records().linkStatus.linkedAp, "");
    EXPECT_EQ(detector->Records().linkStatus.linkQuality, 0);
}

TEST_F(Q2ReceiveTest, ShortAndStrangeFramesAreHarmless)
{
    // Seven bytes that begin like a frame but end too early, followed by two other short frames
    // with different first bytes and a null pointer with a length of 10. None may post an event or
    // park an answer.
    const Bytes tooShort = {0x55, 0xAB, 0x00, 0x00, 0x55, 0x00, 0x05};
    detector->OnPacket(tooShort.data(), static_cast<int32_t>(tooShort.size()), 0);
    const Bytes step = {0x67, 0xAB, 1, 0, 20, 0};
    detector->OnPacket(step.data(), static_cast<int32_t>(step.size()), 0);
    const Bytes packet = {0x22, 0xAB, 1, 0};
    detector->OnPacket(packet.data(), static_cast<int32_t>(packet.size()), 0);
    detector->OnPacket(nullptr, 10, 0);
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(detector->Link().Responses().Count(), 0u);
}

TEST_F(Q2ReceiveTest, UploadStartRequestFromThePanel)
{
    // Zero filled, so the fields not set below read as zero; the log lines at the end accordingly
    // show result 0 and file size 0.
    Bytes step(512, 0);
    step[0] = 0x67;
    step[1] = 0xAB;
    step[2] = 1;  // step 1
    step[6] = 1;  // from the panel
    step[18] = 7; // packets
    detector->OnPacket(step.data(), static_cast<int32_t>(step.size()), 0);
    EXPECT_EQ(Posted(), (std::vector<Q2Post>{{212}}));
    // The request alone moves the transfer state to 5; no answer or further step is fed in before
    // this is read.
    EXPECT_EQ(detector->Shared().transferState.load(), 5);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::FPD Request Step:1,Result:0"));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::File size: 0, need time: 9000"));
}

} // namespace

} // namespace q2
