// The command link against the strict simulated panel: sequence numbers,
// the out-of-sequence resend, the ring of parked answers, partial takes by
// the plug-in from several senders, the time budget and a closed link.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/tests/Q2LinkFixture.h"

namespace q2 {

namespace {

using Access = CDetectorQ2TestAccess;

constexpr uint8_t kTemperature = 0x78;
constexpr uint8_t kHumidity = 0x79;

/// A request of `cmd` with `payload`.
class TestRequest : public CQ2Request {
public:
    explicit TestRequest(uint8_t cmd, std::vector<uint8_t> payload = {})
    {
        SetCmd(cmd);
        AppendBytes(payload.data(), payload.size());
    }
};

/// Frames of `cmd` among `frames`.
std::vector<SimQ2LogEntry> OfCommand(const std::vector<SimQ2LogEntry>& frames, int32_t cmd)
{
    std::vector<SimQ2LogEntry> out;
    std::copy_if(frames.begin(), frames.end(), std::back_inserter(out),
                 [cmd](const SimQ2LogEntry& e) { return e.command == cmd; });
    return out;
}

TEST_F(Q2LinkTest, FramesCarryZeroToTwoHundredFiftyFiveThenTwo)
{
    for (int i = 0; i < 258; ++i) {
        TestRequest request(kTemperature);
        ASSERT_TRUE(detector->Link().SendCmd(request)) << i;
        EXPECT_EQ(request.SeqNo(), i < 256 ? i : i - 254) << "the request carries its number";
        detector->Link().ResetAckState();
    }
    ASSERT_TRUE(Settle());
    const std::vector<SimQ2LogEntry> frames = FromDriver();
    ASSERT_EQ(frames.size(), 258u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].seqNo, i < 256 ? static_cast<int32_t>(i) : static_cast<int32_t>(i) - 254) << i;
        EXPECT_EQ(frames[i].verdict, SimQ2Verdict::Executed) << i << " " << frames[i].note;
        EXPECT_EQ(frames[i].flag, 1);
    }
    EXPECT_TRUE(panel->Violations().empty());
    EXPECT_EQ(detector->Link().LastRequestCmd(), kTemperature);
}

TEST_F(Q2LinkTest, OnlineGoesWithFlagZero)
{
    TestRequest online(0x60);
    ASSERT_TRUE(detector->Link().SendCmd(online));
    ASSERT_TRUE(Settle());
    const std::vector<SimSentRecord> sent = connection->Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().flag, 0);
}

// Two out-of-sequence answers to one request give one resend: the same
// bytes under number 2. A success in between allows the next resend.
TEST_F(Q2LinkTest, OutOfSequenceIsResentOnceUntilASuccess)
{
    detector->Link().SetSequenceNumber(40);
    panel->AddFault(SimQ2Fault::OutOfSequenceAnswers(kTemperature, 2));
    const int32_t waitBefore = detector->StepWaits().WaitMs().load();
    TestRequest first(kTemperature, {0x11, 0x22, 0x33});
    ASSERT_TRUE(detector->Link().SendCmd(first));
    ASSERT_TRUE(Settle());
    std::vector<SimQ2LogEntry> frames = OfCommand(FromDriver(), kTemperature);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].seqNo, 40);
    EXPECT_EQ(frames[1].seqNo, 2);
    EXPECT_EQ(frames[1].payload, frames[0].payload);
    EXPECT_EQ(frames[1].payload, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    EXPECT_EQ(detector->StepWaits().WaitMs().load(), waitBefore + 3000);
    EXPECT_EQ(detector->Link().Responses().Count(), 0u) << "0x85 answers are not parked";
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2[ACK]::[Q2CMD_TEMPERATURE]out of sync, SDK try to recover this problem."));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::ResendRequeset[cmd:120]"));

    // The panel wants 2 after its last 0x85, and so does the driver.
    TestRequest second(kTemperature);
    ASSERT_TRUE(detector->Link().SendCmd(second));
    ASSERT_TRUE(Settle());
    frames = OfCommand(FromDriver(), kTemperature);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].seqNo, 2);
    EXPECT_EQ(frames[2].verdict, SimQ2Verdict::Executed);

    panel->AddFault(SimQ2Fault::OutOfSequenceAnswers(kTemperature, 1));
    TestRequest third(kTemperature);
    ASSERT_TRUE(detector->Link().SendCmd(third));
    ASSERT_TRUE(Settle());
    frames = OfCommand(FromDriver(), kTemperature);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[3].seqNo, 3);
    EXPECT_EQ(frames[4].seqNo, 2);
    EXPECT_EQ(frames[4].verdict, SimQ2Verdict::Executed);
    EXPECT_TRUE(panel->Violations().empty());
}

struct NoResendCase {
    const char* name;
    uint8_t cmd;
    bool echoOther;
};

class Q2NoResendTest : public Q2LinkTest, public ::testing::WithParamInterface<NoResendCase> {};

TEST_P(Q2NoResendTest, OutOfSequenceAnswerIsNotResent)
{
    const NoResendCase& c = GetParam();
    panel->AddFault(SimQ2Fault::OutOfSequenceAnswers(c.cmd, 1));
    if (c.echoOther) panel->AddFault(SimQ2Fault::EchoOther(c.cmd, kHumidity));
    TestRequest request(c.cmd);
    ASSERT_TRUE(detector->Link().SendCmd(request));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(OfCommand(FromDriver(), c.cmd).size(), 1u);
    EXPECT_FALSE(Contains(Log(), "ResendRequeset"));
    // The counter still restarts at 2.
    TestRequest next(kTemperature);
    ASSERT_TRUE(detector->Link().SendCmd(next));
    EXPECT_EQ(next.SeqNo(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, Q2NoResendTest,
                         ::testing::Values(NoResendCase{"EchoOfAnotherCommand", kTemperature, true},
                                           NoResendCase{"ReadConfigWithSerial", 0x7E, false},
                                           NoResendCase{"WriteConfigWithSerial", 0x7F, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ten answers stay parked, the eleventh is dropped; a lookup finds the
// oldest match, again and again, and takes nothing out.
TEST_F(Q2LinkTest, RingKeepsTenAnswersAndLookupsLeaveThem)
{
    const uint8_t commands[11] = {0x10, 0x11, 0x14, 0x16, 0x17, 0x18, 0x21, 0x22, 0x23, 0x24, 0x52};
    for (uint8_t cmd : commands) {
        TestRequest request(cmd);
        ASSERT_TRUE(detector->Link().SendCmd(request));
        ASSERT_TRUE(Settle());
    }
    EXPECT_EQ(detector->Link().Responses().Count(), 10u);
    EXPECT_TRUE(Contains(Log(), "answer to cmd:0x52 dropped"));
    uint32_t result = 99;
    EXPECT_TRUE(detector->GetAck(0x10, result));
    EXPECT_EQ(result, 0u);
    result = 99;
    EXPECT_TRUE(detector->GetAck(0x10, result));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(detector->Link().Responses().Count(), 10u);
    EXPECT_FALSE(detector->GetAck(0x52, result));
    EXPECT_EQ(result, 2u);
    detector->Link().ResetAckState();
    EXPECT_FALSE(detector->GetAck(0x10, result));
    EXPECT_EQ(result, 2u);
}

// The plug-in takes 3 bytes per call: the frames of two threads and the
// receive thread's resend still reach the panel whole, one after the other
// in the order of their numbers, and no number is used twice. Both threads
// send the command whose first frame is refused, so the resend (of the last
// request at that moment) always happens, whichever thread sent last. On the
// real tick: every partial take pauses 1 ms.
class Q2PartialTakeTest : public Q2LinkTest {
protected:
    bool UseFakeTick() const override { return false; }
};

TEST_F(Q2PartialTakeTest, FramesOfSeveralSendersStayWhole)
{
    SimQ2Settings settings = panel->Settings();
    settings.strict = false; // the senders may race the resend's restart at 2
    panel->SetSettings(settings);
    detector->Link().SetSequenceNumber(100);
    panel->AddFault(SimQ2Fault::OutOfSequenceAnswers(kTemperature, 1));
    connection->ScriptSends(SimChannel::Command, 3, -1);

    constexpr int kPerThread = 12;
    std::atomic<int> failures{0};
    auto sender = [&](uint8_t id) {
        for (int i = 0; i < kPerThread; ++i) {
            TestRequest request(kTemperature, {id, static_cast<uint8_t>(i), 0xA5, 0x5A});
            if (!detector->Link().SendCmd(request)) ++failures;
        }
    };
    std::thread a(sender, 0xA);
    std::thread b(sender, 0xB);
    a.join();
    b.join();
    ASSERT_TRUE(WaitUntil([&] { return FromDriver().size() >= 2u * kPerThread + 1; }, kRealWaitMs));
    ASSERT_TRUE(Settle());

    EXPECT_EQ(failures.load(), 0);
    const std::vector<SimQ2LogEntry> frames = FromDriver();
    ASSERT_EQ(frames.size(), 2u * kPerThread + 1);
    std::set<int32_t> numbers;
    std::set<std::vector<uint8_t>> payloads;
    size_t resent = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NE(frames[i].verdict, SimQ2Verdict::Malformed) << i << " " << frames[i].note;
        EXPECT_EQ(frames[i].payload.size(), 4u) << i;
        EXPECT_TRUE(numbers.insert(frames[i].seqNo).second) << "number " << frames[i].seqNo << " twice";
        if (frames[i].seqNo == 2) {
            resent = i;
            continue;
        }
        payloads.insert(frames[i].payload);
        // Every other frame follows its predecessor's number.
        if (i > 0) {
            EXPECT_EQ(frames[i].seqNo, frames[i - 1].seqNo + 1) << i;
        }
    }
    EXPECT_EQ(payloads.size(), 2u * kPerThread) << "every request once";
    ASSERT_LT(resent, frames.size()) << "no resend";
    EXPECT_EQ(payloads.count(frames[resent].payload), 1u) << "the resend repeats a request";
    EXPECT_EQ(Count("CDetectorQ2::ResendRequeset"), 1u);
    for (const SimSentRecord& call : connection->Sent()) EXPECT_LE(call.bytes.size(), 3u);
}

// A link that takes nothing is offered the frame again for the whole second
// of the budget, and the send fails after it.
TEST_F(Q2LinkTest, ZeroTakeRetriesForTheBudgetThenFails)
{
    // Only the sender waits on the fake tick from here on.
    Access::ParkMainMachine(*detector, 7);
    Access::ParkImageMachine(*detector, 7);
    const int idle = platform::FakeClock::Waiters();
    connection->ClearSent();
    connection->ScriptSends(SimChannel::Command, 0, -1);
    std::atomic<int> outcome{-1};
    std::thread sender([&] {
        TestRequest request(kTemperature);
        outcome = detector->Link().SendCmd(request) ? 1 : 0;
    });
    // Calls and pauses: the first at 0 ms, one after each move of the tick.
    auto nextCall = [&](size_t calls) {
        return WaitUntil([&] { return connection->Sent().size() >= calls; }, kRealWaitMs) &&
               platform::FakeClock::AwaitWaiters(idle + 1);
    };
    ASSERT_TRUE(nextCall(1));
    platform::FakeClock::Advance(500);
    ASSERT_TRUE(nextCall(2));
    platform::FakeClock::Advance(500); // exactly 1000 ms: still within the budget
    ASSERT_TRUE(nextCall(3));
    EXPECT_EQ(outcome.load(), -1);
    platform::FakeClock::Advance(1);
    sender.join();
    EXPECT_EQ(outcome.load(), 0);
    EXPECT_EQ(connection->Sent().size(), 3u);
    for (const SimSentRecord& call : connection->Sent()) EXPECT_EQ(call.result, 0);
}

TEST_F(Q2LinkTest, ClosedLinkFailsAtOnceWithoutUsingANumber)
{
    TestRequest first(kTemperature);
    ASSERT_TRUE(detector->Link().SendCmd(first));
    ASSERT_TRUE(Settle());
    detector->Connection()->Close();
    connection->ClearSent();
    TestRequest refused(kTemperature);
    EXPECT_FALSE(detector->Link().SendCmd(refused));
    EXPECT_TRUE(connection->Sent().empty());

    ASSERT_EQ(Connect(), 0);
    ASSERT_TRUE(Settle());
    TestRequest next(kTemperature);
    ASSERT_TRUE(detector->Link().SendCmd(next));
    ASSERT_TRUE(Settle());
    const std::vector<SimQ2LogEntry> frames = FromDriver();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].seqNo, 0);
    EXPECT_EQ(frames[1].seqNo, 1);
    EXPECT_EQ(frames[1].verdict, SimQ2Verdict::Executed);
}

} // namespace

} // namespace q2
