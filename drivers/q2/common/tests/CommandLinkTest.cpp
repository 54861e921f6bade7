// The command link on its own, over a fake connection: numbering and its
// wrap, a link that is down, a connection that takes a frame in pieces or
// not at all within the budget, the flag rule, broadcasts, the test seam and
// the control release.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/proto/Q2Command.h"
#include "platform/clock/TickClock.h"
#include "testing/FakeConnection.h"
#include "testing/TickPump.h"

namespace q2 {

namespace {

// Runs one command link over a fake connection and checks what it wrote, how it numbered the
// frames and which answers stay parked. A send asks the host for the connection, numbers the
// request, writes the bytes in as many calls as the connection needs and remembers the request.
// Answers come from the other side, through the host's decoding and the response ring. A seam of
// three functions can take over sending, answering and dropping. The link is built from the
// fixture's own members, so each test starts with number 0 and an empty ring.
constexpr uint8_t kTemperature = 0x78;

// Hands out whatever pointer it holds at the time of the call, so a test can take the connection
// away after the link was built.
class Host final : public IQ2LinkHost {
public:
    IFpdConnection* LinkConnection() override { return connection; }
    CLog* LinkLog() override { return nullptr; }
    // Answers every command with 7 and notes it, which shows later whether the host was asked at
    // all.
    bool DecodeAnswer(uint8_t cmd, uint32_t& result) override
    {
        decoded.push_back(cmd);
        result = 7;
        return true;
    }

    IFpdConnection* connection = nullptr;
    std::vector<uint8_t> decoded;
};

// The link's flag rule in these tests: two different values, so that a check at the connection can
// tell the rule was applied for each command.
uint8_t FlagOneButOnline(uint8_t cmd) { return cmd == Q2CMD_ONLINE ? 0 : 1; }

class CommandLinkTest : public ::testing::Test {
protected:
    void SetUp() override { host.connection = &connection; }

    Host host;
    fpdtest::FakeConnection connection;
    uint8_t sequence = 0;
    StepTracker steps;
    drv::CResponseRing::Ring ring;
    // Declared last because it is built from the members above; they are constructed before it and
    // destroyed after it.
    CQ2CommandLink link{host, sequence, steps, ring, &FlagOneButOnline};
};

TEST_F(CommandLinkTest, NumbersRunToTwoHundredFiftyFiveThenGoOnWithTwo)
{
    // Starts just before the wrap: the three sends take 254, 255 and 2, so 0 and 1 are passed
    // over. Byte 7 of a frame holds its number.
    link.SetSequenceNumber(254);
    for (int i = 0; i < 3; ++i) {
        CQ2RequestT<kTemperature> request;
        ASSERT_TRUE(link.SendCmd(request));
    }
    ASSERT_EQ(connection.Pieces().size(), 3u);
    EXPECT_EQ(connection.Pieces()[0].bytes[7], 254);
    EXPECT_EQ(connection.Pieces()[1].bytes[7], 255);
    EXPECT_EQ(connection.Pieces()[2].bytes[7], 2);
    // This is the number the next frame will take, while the last request still carries the 2 it
    // was sent with.
    EXPECT_EQ(link.SequenceNumber(), 3);
    EXPECT_EQ(link.LastRequestCmd(), kTemperature);
    EXPECT_EQ(link.LastRequest().SeqNo(), 2);
}

TEST_F(CommandLinkTest, ALinkThatIsDownUsesNoNumberAndKeepsTheLastRequest)
{
    CQ2RequestT<kTemperature> first;
    ASSERT_TRUE(link.SendCmd(first));
    // The connection object is still there but reports itself down; further below the host has no
    // object at all. Both must fail alike.
    connection.connected = false;
    CQ2RequestT<Q2CMD_HUMIDITY> second;
    EXPECT_FALSE(link.SendCmd(second));
    EXPECT_FALSE(link.BroadcastCmd(second, 100));
    // The first frame took number 0, so 1 shows that neither the failed send nor the failed
    // broadcast used one up.
    EXPECT_EQ(link.SequenceNumber(), 1);
    EXPECT_EQ(link.LastRequestCmd(), kTemperature);
    EXPECT_EQ(connection.Pieces().size(), 1u);
    host.connection = nullptr;
    EXPECT_FALSE(link.SendCmd(second));
}

TEST_F(CommandLinkTest, AFrameTakenInPiecesGoesOnFromTheFirstUnwrittenByte)
{
    // Forces several writes for one frame. A link that began again at the first byte after a short
    // write would repeat bytes in the joined result.
    connection.takePerCall = 5;
    CQ2RequestT<kTemperature> request;
    ASSERT_TRUE(link.SendCmd(request));
    // Fourteen bytes with the two padded payload bytes: pieces of 5, 5 and 4.
    ASSERT_EQ(connection.Pieces().size(), 3u);
    std::vector<uint8_t> joined;
    for (const fpdtest::SentPiece& piece : connection.Pieces())
        joined.insert(joined.end(), piece.bytes.begin(), piece.bytes.end());
    EXPECT_EQ(joined, std::vector<uint8_t>(request.Packet(), request.Packet() + 14));
    EXPECT_EQ(connection.Pieces()[2].bytes.size(), 4u);
}

TEST_F(CommandLinkTest, AFrameNotTakenWithinTheBudgetFailsWithItsNumberUsed)
{
    connection.takePerCall = 0;
    // With the fake tick the time spent can be checked closely. The send must then run inside the
    // tick mover, or its budget would never run out.
    platform::FakeClock::Enable(0x10000);
    CQ2RequestT<kTemperature> request;
    bool sent = true;
    uint32_t took = 0;
    MoveTickDuring([&] {
        const uint32_t start = platform::GetTickCount();
        sent = link.SendCmd(request);
        took = platform::TicksSince(start);
    });
    platform::FakeClock::Disable();
    EXPECT_FALSE(sent);
    // The send gives up after the budget has passed, not on it, and less than 20 ms late.
    EXPECT_GT(took, CQ2CommandLink::kSendBudgetMs);
    EXPECT_LT(took, CQ2CommandLink::kSendBudgetMs + 20);
    // Unlike a link that is down, a frame that was begun keeps its number 0 and becomes the last
    // request, although the send failed.
    EXPECT_EQ(link.SequenceNumber(), 1);
    EXPECT_EQ(link.LastRequestCmd(), kTemperature);
    EXPECT_EQ(link.LastSendTick(), 0u) << "only a frame that went out whole stamps the tick";
}

TEST_F(CommandLinkTest, TheFlagRuleAndTheBroadcastReachTheConnection)
{
    CQ2RequestT<Q2CMD_ONLINE> online;
    CQ2RequestT<kTemperature> other;
    ASSERT_TRUE(link.SendCmd(online));
    ASSERT_TRUE(link.SendCmd(other));
    // The same request object goes out a second time and is numbered anew: 1 for the send, 2 for
    // the broadcast.
    ASSERT_TRUE(link.BroadcastCmd(other, 100));
    ASSERT_EQ(connection.Pieces().size(), 3u);
    EXPECT_EQ(connection.Pieces()[0].flag, 0);
    EXPECT_EQ(connection.Pieces()[1].flag, 1);
    EXPECT_EQ(connection.Pieces()[1].channel, fpdtest::SendChannel::Command);
    EXPECT_EQ(connection.Pieces()[2].channel, fpdtest::SendChannel::Broadcast);
    EXPECT_EQ(connection.Pieces()[2].bytes[7], 2) << "a broadcast is numbered as any frame";
}

TEST_F(CommandLinkTest, TheSeamTakesSendsAnswersAndDropsWhenSet)
{
    // Without a seam: the wire, the host's decoding and the ring.
    CQ2RequestT<kTemperature> request;
    EXPECT_TRUE(link.Send(request));
    uint32_t result = 0;
    EXPECT_TRUE(link.Ack(kTemperature, result));
    EXPECT_EQ(result, 7u);
    EXPECT_EQ(host.decoded, std::vector<uint8_t>{kTemperature});
    std::vector<uint8_t> answer(12, 0);
    // The ring finds an answer by its command, which sits at byte 10 here, one byte later than in
    // a request.
    answer[10] = kTemperature;
    ASSERT_TRUE(link.Responses().Park(answer.data(), static_cast<uint32_t>(answer.size())));
    link.Drop(kTemperature);
    EXPECT_EQ(link.Responses().Count(), 0u);

    std::vector<uint8_t> seen;
    // The seam functions return false where the wire and the host returned true above, so the
    // results show who was asked.
    link.Seam().send = [&](CQ2Request& r) {
        seen.push_back(r.Cmd());
        return false;
    };
    link.Seam().ack = [&](uint8_t cmd, uint32_t& r) {
        seen.push_back(cmd);
        r = 0;
        return false;
    };
    link.Seam().drop = [&](uint8_t cmd) { seen.push_back(cmd); };
    EXPECT_FALSE(link.Send(request));
    EXPECT_FALSE(link.Ack(1, result));
    link.Drop(2);
    EXPECT_EQ(seen, (std::vector<uint8_t>{kTemperature, 1, 2}));
    // The one frame and the one decoded command date from before the seam was set; nothing passed
    // through to either since.
    EXPECT_EQ(connection.Pieces().size(), 1u);
    EXPECT_EQ(host.decoded.size(), 1u);
}

TEST_F(CommandLinkTest, TheControlReleaseIsACommandZeroFrameAndStartsTheAnswersAfresh)
{
    std::vector<uint8_t> answer(12, 0);
    ASSERT_TRUE(link.Responses().Park(answer.data(), static_cast<uint32_t>(answer.size())));
    steps.Advance(1, true);
    // The release goes out as a frame of 14 bytes with zero at byte 9, where a request has its
    // command. Once it is sent the ring is empty, so an answer parked earlier can't be taken for a
    // new one.
    ASSERT_TRUE(link.SendControlRelease());
    ASSERT_EQ(connection.Pieces().size(), 1u);
    const std::vector<uint8_t> frame = connection.Pieces()[0].bytes;
    ASSERT_EQ(frame.size(), 14u);
    EXPECT_EQ(frame[9], 0);
    EXPECT_EQ(frame[10], 0);
    EXPECT_EQ(frame[11], 0);
    EXPECT_EQ(frame[13], 0xAA);
    EXPECT_EQ(link.Responses().Count(), 0u);
    EXPECT_EQ(steps.step.load(), 1);

    // A release that does not go leaves both as they are.
    ASSERT_TRUE(link.Responses().Park(answer.data(), static_cast<uint32_t>(answer.size())));
    connection.connected = false;
    EXPECT_FALSE(link.SendControlRelease());
    EXPECT_EQ(link.Responses().Count(), 1u);
}

} // namespace

} // namespace q2
