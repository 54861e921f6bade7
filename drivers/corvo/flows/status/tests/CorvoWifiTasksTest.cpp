// The Wi-Fi settings write and the scan list of both Corvo plug-ins against
// the strict simulated panel on the fake tick: the write's read-back 3000 ms
// after the answer, the double read-back after a silent write, the failure
// when nothing answers or the write is refused; the scan list pushed or
// never sent.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoTaskFixture.h"
#include "fpd/FpdResult.h"

namespace corvo {

namespace corvotasktest {

namespace {

constexpr int32_t kWrite = ids::Cmd_WriteWifiSettings;
constexpr int32_t kScan = ids::Cmd_QueryWifiScanList;
// These are request numbers, matched against the panel's log and its faults; kWrite and kScan are
// the task commands given to Invoke and looked for at the task's end.
constexpr uint8_t kWriteRequest = 98;
constexpr uint8_t kInfoRequest = 101;
constexpr uint8_t kScanRequest = 102;

class CorvoWifiTasksTest : public CorvoTaskTest {
protected:
    /// The read-backs of the Wi-Fi settings (101 [1, 0x62]), the keep-alive's
    /// living-time requests left out.
    std::vector<SimCorvoLogEntry> ReadBacks()
    {
        std::vector<SimCorvoLogEntry> out;
        // Both kinds of 101 request share one number, so only the whole payload tells them apart.
        for (const SimCorvoLogEntry& e : Sent(kInfoRequest))
            if (e.payload == std::vector<uint8_t>{1, 0x62}) out.push_back(e);
        return out;
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's own
    // checks still run afterwards.
    void WriteAndWait()
    {
        ASSERT_EQ(Invoke(kWrite), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(kWrite); }, 40000)) << Log();
    }
};

} // namespace

TEST_P(CorvoWifiTasksTest, AnAnsweredWriteIsReadBackOnceThreeSecondsLater)
{
    ASSERT_TRUE(Connected());
    WriteAndWait();
    // As the tests here use it, 4 is a task that succeeded and 5 one that failed, with the error
    // code as third argument.
    EXPECT_TRUE(EndedWith(kWrite, 4)) << Log();
    const std::vector<SimCorvoLogEntry> write = Sent(kWriteRequest);
    // Stops the test here unless there is exactly one write, as write[0] is read next.
    ASSERT_EQ(write.size(), 1u);
    EXPECT_EQ(write[0].payload.size(), 718u);
    EXPECT_EQ(panel->WifiBlock(), write[0].payload);
    const std::vector<SimCorvoLogEntry> readBacks = ReadBacks();
    ASSERT_EQ(readBacks.size(), 1u);
    // The pause counts from the panel's answer, not from the request: an answer at tick 10000
    // allows a read-back from 13000 to 13200.
    const uint32_t pause = readBacks[0].tick - Answers(kWriteRequest).front().tick;
    EXPECT_GE(pause, 3000u);
    EXPECT_LE(pause, 3200u);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 1000));
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

TEST_P(CorvoWifiTasksTest, ASilentWriteIsReadBackTwiceAndSucceedsOnTheReadBack)
{
    ASSERT_TRUE(Connected());
    // Only the write is silenced; the read-backs are still answered, which lets the task succeed.
    panel->AddFault(SimCorvoFault::Silent(kWriteRequest));
    WriteAndWait();
    EXPECT_TRUE(EndedWith(kWrite, 4)) << Log();
    EXPECT_EQ(ReadBacks().size(), 2u);
}

TEST_P(CorvoWifiTasksTest, NothingAnsweredFailsWithTwentyFour)
{
    ASSERT_TRUE(Connected());
    SimCorvoFault silentInfo = SimCorvoFault::Silent(kInfoRequest);
    // Both read-backs must stay unanswered for the task to fail. The fault is given just the
    // request number, so it cannot spare the keep-alive's 101 requests.
    silentInfo.requests = -1;
    panel->AddFault(SimCorvoFault::Silent(kWriteRequest));
    panel->AddFault(silentInfo);
    WriteAndWait();
    EXPECT_TRUE(EndedWith(kWrite, 5, 24)) << Log();
    EXPECT_EQ(ReadBacks().size(), 2u);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 1000));
}

TEST_P(CorvoWifiTasksTest, ARefusedWriteFailsWithItsCodeAtOnceWithoutARead)
{
    ASSERT_TRUE(Connected());
    panel->AddFault(SimCorvoFault::ResultByte(kWriteRequest, 0x8E));
    WriteAndWait();
    EXPECT_TRUE(EndedWith(kWrite, 5, fpd::kDetGeneralError)) << Log();
    // A refusal is already an answer, so there is nothing to find out by reading back.
    EXPECT_TRUE(ReadBacks().empty());
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 1000));
}

TEST_P(CorvoWifiTasksTest, APushedScanListEndsTheTask)
{
    ASSERT_TRUE(Connected());
    // SetReadings takes a whole set, so the test changes a copy of the current readings and keeps
    // the other values.
    SimCorvoReadings r = panel->Readings();
    r.scanList = {{"ap-one", 60}, {"ap-two", 35}};
    r.scanListAfterMs = 1500;
    panel->SetReadings(r);
    ASSERT_EQ(Invoke(kScan), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(kScan); }, 5000)) << Log();
    EXPECT_TRUE(EndedWith(kScan, 4));
    ASSERT_NE(FindEvent(13, 0), nullptr);
    ASSERT_EQ(Sent(kScanRequest).size(), 1u);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 1000));
}

TEST_P(CorvoWifiTasksTest, AScanListNeverSentFailsWithTwentyFourAfterThirtySeconds)
{
    ASSERT_TRUE(Connected());
    SimCorvoReadings r = panel->Readings();
    r.scanListAfterMs = -1;
    panel->SetReadings(r);
    ASSERT_EQ(Invoke(kScan), 1);
    // The request itself is still answered and only the list stays away. Waiting for that answer
    // first also makes front() below valid.
    ASSERT_TRUE(RunUntil([&] { return !Answers(kScanRequest).empty(); }, 3000));
    const std::optional<uint32_t> waited =
        MsUntil(Answers(kScanRequest).front().tick, [&] { return Ended(kScan); }, 35000);
    ASSERT_TRUE(waited.has_value()) << Log();
    EXPECT_TRUE(EndedWith(kScan, 5, 24));
    // With the answer at tick 2000, the task must end between 32000 and 32200; the 35000 limit
    // above leaves room to measure a late end.
    EXPECT_GE(*waited, 30000u);
    EXPECT_LE(*waited, 30200u);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 1000));
}

CORVO_TASK_BUILDS(CorvoWifiTasksTest);

} // namespace corvotasktest

} // namespace corvo
