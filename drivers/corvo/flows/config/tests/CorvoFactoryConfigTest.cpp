// The factory configuration of both Corvo plug-ins against the strict
// simulated panel on the fake tick: read before any connect (the broadcast
// connect, 126 with a zero serial, the task's end in kReady), then written
// (127 addressed by the serial of the block read) with its read-back
// broadcast failing, and refused by the panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoTaskFixture.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvotasktest {

namespace {

// Runs factory reads and writes as client commands and judges them from both ends: by the events
// the client gets (Ended, EndedWith) and by the requests and answers the simulated panel logged
// (Sent, Answers). A read always comes before a write here, since the write's address comes out of
// the block that was read. Cases that count requests of the write alone first empty the event list
// and the panel's log, so that nothing of the earlier read is counted. Time limits are measured in
// ticks of the simulated clock.
constexpr int32_t kRead = ids::Cmd_ReadFactoryROM;
constexpr int32_t kWrite = ids::Cmd_WriteFactoryROM;
constexpr uint8_t kReadRequest = 126;
constexpr uint8_t kWriteRequest = 127;

class CorvoFactoryConfigTest : public CorvoTaskTest {
protected:
    /// The factory configuration read from kDisconnected, the machine in kReady.
    void ReadBeforeConnect()
    {
        // An ASSERT that fails here returns from this helper only; the test body that called it
        // still goes on.
        ASSERT_TRUE(Create());
        ASSERT_EQ(Invoke(kRead), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(kRead); }, 15000)) << Log();
        // The task's end event and the machine's arrival in kReady are separate moments. Waiting
        // for both lets a following Invoke start from kReady.
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 1000));
    }
};

} // namespace

TEST_P(CorvoFactoryConfigTest, ReadBeforeAConnectBroadcastsAndEndsInStateTwo)
{
    ReadBeforeConnect();
    EXPECT_TRUE(EndedWith(kRead, 4)) << Log();
    std::string remote;
    // Looks at the parameters the connection was really given: the broadcast address must have
    // replaced the configured one.
    for (const FpdAttrEntry& e : Connection()->ConnectParams())
        if (e.id == ids::Cfg_RemoteIP) remote = ReadTextField(e.value.text);
    EXPECT_EQ(remote, "255.255.255.255");
    const std::vector<SimCorvoLogEntry> read = Sent(kReadRequest);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].channel, SimChannel::Broadcast);
    // The request's 13 serial bytes are all zero because no block has been read yet that could
    // supply them.
    EXPECT_EQ(read[0].payload, std::vector<uint8_t>(13, 0));
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

TEST_P(CorvoFactoryConfigTest, AWriteWhoseReadBackCannotBeSentFailsWithTwentyFourAfterFifteenSeconds)
{
    ReadBeforeConnect();
    ForgetEvents();
    // The preparing read left its own 126 in the log. Without this the check below that no read
    // request was sent would fail.
    panel->ClearLog();
    // The write goes out; every broadcast after it fails.
    Connection()->ScriptSends(SimChannel::Broadcast, 100000, 1);
    Connection()->ScriptSends(SimChannel::Broadcast, -1, -1);
    ASSERT_EQ(Invoke(kWrite), 1);
    ASSERT_TRUE(RunUntil([&] { return !Answers(kWriteRequest).empty(); }, 3000)) << Log();
    const std::vector<SimCorvoLogEntry> write = Sent(kWriteRequest);
    ASSERT_EQ(write.size(), 1u);
    // 525 bytes are the 13 serial bytes followed by the 512 bytes of the block.
    ASSERT_EQ(write[0].payload.size(), 525u);
    const std::vector<uint8_t> block = panel->Block(SimCorvoBlock::Factory);
    // Block bytes 243 to 255 hold the 13-byte serial, which the write repeats in front of the
    // block as its address.
    EXPECT_TRUE(std::equal(block.begin() + 243, block.begin() + 256, write[0].payload.begin()));
    // Counted from the panel's answer to the write and not from Invoke, so the 15 s cover the
    // read-back alone. The 200 ms above that leave room for the polling.
    const std::optional<uint32_t> waited =
        MsUntil(Answers(kWriteRequest).front().tick, [&] { return Ended(kWrite); }, 20000);
    ASSERT_TRUE(waited.has_value()) << Log();
    EXPECT_TRUE(EndedWith(kWrite, 5, 24)) << Log();
    EXPECT_GE(*waited, 15000u);
    EXPECT_LE(*waited, 15200u);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::DConfigWrittingRom timeout 15s."));
    EXPECT_TRUE(Sent(kReadRequest).empty());
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 1000));
}

TEST_P(CorvoFactoryConfigTest, AnAnsweredWriteIsReadBackByTheStoredSerial)
{
    ReadBeforeConnect();
    ForgetEvents();
    // Drops the 126 of the first read, so that the single 126 counted below is the read-back.
    panel->ClearLog();
    ASSERT_EQ(Invoke(kWrite), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(kWrite); }, 30000)) << Log();
    EXPECT_TRUE(EndedWith(kWrite, 4)) << Log();
    const std::vector<SimCorvoLogEntry> readBack = Sent(kReadRequest);
    ASSERT_EQ(readBack.size(), 1u);
    const std::vector<uint8_t> block = panel->Block(SimCorvoBlock::Factory);
    EXPECT_EQ(readBack[0].payload, std::vector<uint8_t>(block.begin() + 243, block.begin() + 256));
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

TEST_P(CorvoFactoryConfigTest, ARefusedWriteFailsWithThePanelsCode)
{
    ReadBeforeConnect();
    ForgetEvents();
    // The panel answers, but with a refusing result byte. The task must then end with code 20
    // within 3 s, well before the 15 s that a missing read-back takes.
    panel->AddFault(SimCorvoFault::ResultByte(kWriteRequest, 0xC2));
    ASSERT_EQ(Invoke(kWrite), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(kWrite); }, 3000)) << Log();
    EXPECT_TRUE(EndedWith(kWrite, 5, 20));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 1000));
}

TEST_P(CorvoFactoryConfigTest, ProductFortyFiveWritesItsOffsetBase)
{
    ASSERT_TRUE(Create(ConnectConfig(45)));
    // The panel gets an offset base (400) that differs from the configured one (100), so the bytes
    // written show which of the two was used.
    SimCorvoFields fields = panel->Fields(SimCorvoBlock::Factory);
    fields.productNo = 45;
    fields.offsetBase = 400;
    ASSERT_TRUE(panel->SetFields(SimCorvoBlock::Both, fields));
    ASSERT_EQ(Invoke(kRead), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(kRead); }, 15000)) << Log();
    ASSERT_TRUE(EndedWith(kRead, 4)) << Log();
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 1000));
    ASSERT_EQ(Invoke(kWrite), 1) << Log();
    ASSERT_TRUE(RunUntil([&] { return Ended(kWrite); }, 30000)) << Log();
    const std::vector<SimCorvoLogEntry> write = Sent(kWriteRequest);
    ASSERT_EQ(write.size(), 1u);
    // The configured offset base (100), not the panel's 400, at block bytes 281-282.
    EXPECT_EQ(write[0].payload[13 + 281], 100);
    // The value is stored low byte first: 100 is 0x0064, giving 100 and 0. The panel's 400 is
    // 0x0190 and would have given 144 and 1.
    EXPECT_EQ(write[0].payload[13 + 282], 0);
    EXPECT_EQ(panel->Fields(SimCorvoBlock::Factory).offsetBase, 100);
}

CORVO_TASK_BUILDS(CorvoFactoryConfigTest);

} // namespace corvotasktest

} // namespace corvo
