// The single-request commands of both Corvo plug-ins against the strict
// simulated panel on the fake tick: the request each sends (command byte and
// payload) and how long it waits for the answer, what an answer, an error
// answer, silence and a failed send end in, and the clock set from the
// pinned local time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoPinnedClock.h"
#include "drivers/corvo/tests/CorvoTaskFixture.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvotasktest {

namespace {

using Bytes = std::vector<uint8_t>;

struct RowCase {
    const char* name;
    int32_t cmd;
    std::vector<int32_t> params;
    uint8_t request;
    std::optional<Bytes> payload; ///< none: no payload of its own
    uint32_t limitMs;
};

const RowCase kRows[] = {
    {"WriteShockThreshold", ids::Cmd_WriteShockThreshold, {200, 7, 9, 11, 13, 15}, 19, Bytes{0x00, 0x00, 0x00, 0xC8, 0x01}, 6000},
    {"ReadBatteryStatus", ids::Cmd_ReadBatteryStatus, {}, 101, Bytes{0x01, 0x63}, 2000},
    {"QueryLivingTime", ids::Cmd_QueryLivingTime, {}, 101, Bytes{0x01, 0x65}, 2000},
    {"ReadWifiStatus", ids::Cmd_ReadWifiStatus, {}, 101, Bytes{0x01, 0x61}, 6000},
    {"ReadWifiSettings", ids::Cmd_ReadWifiSettings, {}, 101, Bytes{0x01, 0x62}, 6000},
    {"SelectCaliFile", ids::Cmd_SelectCaliFile, {2, 3}, 230, Bytes{0x03, 0x02, 0x03}, 30000},
    {"ReadTemperature", ids::Cmd_ReadTemperature, {}, 120, std::nullopt, 2000},
    {"ReadHumidity", ids::Cmd_ReadHumidity, {}, 121, std::nullopt, 2000},
    {"UploadShockLog", ids::Cmd_UploadShockLog, {}, 14, std::nullopt, 6000},
    {"ClearShockLog", ids::Cmd_ClearShockLog, {}, 15, std::nullopt, 6000},
    {"ReadShockThreshold", ids::Cmd_ReadShockThreshold, {}, 21, std::nullopt, 6000},
    {"Recover", ids::Cmd_Recover, {}, 114, std::nullopt, 6000},
};

class CorvoSingleRequestTest : public CorvoTaskTest {};

} // namespace

// The rows one after the other on one connection: each request's bytes,
// its limit (the panel silent) and an answered one.
TEST_P(CorvoSingleRequestTest, EachRowSendsItsRequestAndWaitsItsLimit)
{
    ASSERT_TRUE(Connected());
    SimCorvoReadings readings = panel->Readings();
    readings.gain.fileCount = 4; // gain file 3 exists
    panel->SetReadings(readings);
    const int32_t stateBefore = Attr(ids::Attr_State);
    for (const RowCase& row : kRows) {
        SCOPED_TRACE(row.name);
        panel->ClearLog();
        ForgetEvents();
        panel->AddFault(SimCorvoFault::Silent(row.request));
        ASSERT_EQ(InvokeInts(row.cmd, row.params), 1);
        ASSERT_TRUE(RunUntil([&] { return !Sent(row.request).empty(); }, 2000));
        const std::vector<SimCorvoLogEntry> sent = Sent(row.request);
        ASSERT_EQ(sent.size(), 1u);
        if (row.payload) {
            EXPECT_EQ(sent[0].payload, *row.payload);
        }
        // The machine enters the wait's state once its start action returns,
        // just after the send.
        EXPECT_TRUE(WaitUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kSingleRequest; }, 5000));
        const std::optional<uint32_t> waited =
            MsUntil(sent[0].tick, [&] { return Ended(row.cmd); }, row.limitMs + 2000);
        ASSERT_TRUE(waited.has_value()) << Log();
        EXPECT_TRUE(EndedWith(row.cmd, 5, 22)) << Log();
        EXPECT_GE(*waited, row.limitMs - kLoggedLateMs);
        EXPECT_LE(*waited, row.limitMs + 200);
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady && Attr(ids::Attr_State) == stateBefore; }, 1000))
            << "state " << Attr(ids::Attr_FsmState) << ", detector " << Attr(ids::Attr_State);

        // Answered: success, Ready.
        ForgetEvents();
        ASSERT_EQ(InvokeInts(row.cmd, row.params), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(row.cmd); }, row.limitMs)) << Log();
        EXPECT_TRUE(EndedWith(row.cmd, 4)) << Log();
        ASSERT_TRUE(RunUntil([&] { return InReady(); }, 1000));
        EXPECT_EQ(Sent(row.request).size(), 2u);
    }
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

TEST_P(CorvoSingleRequestTest, AnErrorAnswerFailsWithItsCodeAndLeavesTheDetectorReady)
{
    ASSERT_TRUE(Connected());
    panel->AddFault(SimCorvoFault::ResultByte(120, 0xC2));
    ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ReadTemperature); }, 3000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_ReadTemperature, 5, 20));
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 1000));
}

TEST_P(CorvoSingleRequestTest, ARecoverThatCannotBeSentFailsAtOnce)
{
    ASSERT_TRUE(Connected());
    Connection()->ScriptSends(SimChannel::Command, -1, -1);
    ASSERT_EQ(Invoke(ids::Cmd_Recover), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Recover); }, 3000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_Recover, 5, 22));
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kReady));
    EXPECT_TRUE(Sent(114).empty());
}

TEST_P(CorvoSingleRequestTest, SetTimeByDiffSendsTheLocalTimeMovedByTheDifference)
{
    corvotest::PinnedClock clock; // 13:14:15 local
    ASSERT_TRUE(Connected());
    ASSERT_EQ(InvokeInts(ids::Cmd_SetTimeByDiff, {-3600}), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_SetTimeByDiff); }, 7000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_SetTimeByDiff, 4));
    const std::vector<SimCorvoLogEntry> sent = Sent(13);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (Bytes{0x07, 0xEA, 3, 4, 12, 14, 15}));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Set New RTC time: 2026-03-04 12:14:15"));
}

TEST_P(CorvoSingleRequestTest, TemperatureAndHumidityRestartTheKeepAliveInterval)
{
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(Run(50000));
    ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ReadTemperature); }, 3000));
    panel->ClearLog();
    // Without the restart the living-time request would go 60 s after Ready.
    ASSERT_TRUE(Run(30000));
    EXPECT_TRUE(Sent(101).empty());
    ASSERT_TRUE(RunUntil([&] { return !Sent(101).empty(); }, 40000));
}

CORVO_TASK_BUILDS(CorvoSingleRequestTest);

} // namespace corvotasktest

} // namespace corvo
