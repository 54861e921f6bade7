// The Corvo command link's senders through the framework's SimConnection.so:
// numbering with its wrap, the last request kept before the frame is
// completed, the flag and channel of each sender with its log line, a
// connection that is down, one that takes nothing until the time is up on
// the fake tick, and one that takes 100 bytes a call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/corvo/tests/CorvoLinkFixture.h"
#include "drivers/q2/proto/Q2FileRequests.h"
#include "platform/clock/TickClock.h"
#include "testing/TickPump.h"

namespace corvo {

namespace corvotest {

namespace sendtest {

struct SenderCase {
    const char* name;
    SimChannel channel;
    std::function<bool(CDetectorQ2&, q2::CQ2Request&)> send;
    const char* logLine;
};

std::vector<SenderCase> Senders()
{
    return {
        {"SendCmd", SimChannel::Command, [](CDetectorQ2& d, q2::CQ2Request& r) { return d.SendCmd(r); },
         "CDetectorQ2::SendCmd(Q2CMD_REPLENISH)"},
        {"BroadcastCmd", SimChannel::Broadcast,
         [](CDetectorQ2& d, q2::CQ2Request& r) { return d.BroadcastCmd(r, 100); },
         "CDetectorQ2::BroadcastCmd(Q2CMD_REPLENISH)"},
    };
}

class CorvoSenderTest : public CorvoLinkTest, public ::testing::WithParamInterface<SenderCase> {};

TEST_P(CorvoSenderTest, NumbersFromTheCounterAndGoesOnWithTwoAfter255)
{
    const SenderCase& c = GetParam();
    CreateConnected();
    m_detector->Link().SetSequenceNumber(255);
    CQ2Request_Replenish first(1, 2);
    CQ2Request_Replenish second(3, 4);
    ASSERT_TRUE(c.send(*m_detector, first));
    // The kept copy was taken before the frame was completed: numbered, with
    // its payload, but no length field yet.
    const q2::CQ2Request kept = m_detector->Link().LastRequest();
    EXPECT_EQ(kept.SeqNo(), 255);
    EXPECT_EQ(kept.Cmd(), q2::Q2CMD_REPLENISH);
    EXPECT_EQ(kept.PayloadLength(), 4);
    EXPECT_EQ(kept.LengthField(), 0);
    EXPECT_EQ(kept.Flag2(), 1);
    ASSERT_TRUE(c.send(*m_detector, second));

    const std::vector<SentFrame> frames = Frames(Stream(c.channel));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].sequence, 255);
    EXPECT_EQ(frames[1].sequence, 2);
    EXPECT_EQ(m_detector->Link().SequenceNumber(), 3);
    EXPECT_EQ(fpdtest::ToHex(frames[1].bytes), fpdtest::ToHex(fpdtest::Hex("55 AB 00 00 55 00 07 02 00 07 00 03 00 04 00 AA")));
    for (const SimSentRecord& record : m_connection->Sent()) {
        EXPECT_EQ(record.channel, c.channel);
        EXPECT_EQ(record.flag, 0);
    }
    EXPECT_NE(m_detector->Link().LastSendTick(), 0u);
    EXPECT_TRUE(Contains(m_dir->Log(), c.logLine));
}

TEST_P(CorvoSenderTest, ClosedConnectionUsesNoNumberAndKeepsTheLastRequest)
{
    const SenderCase& c = GetParam();
    CreateConnected();
    m_detector->Link().SetSequenceNumber(40);
    CQ2Request_HardwarePost before(1000);
    ASSERT_TRUE(m_detector->SendCmd(before));
    m_detector->Connection()->Close();
    m_connection->ClearSent();

    CQ2Request_Replenish request(3, 7);
    EXPECT_FALSE(c.send(*m_detector, request));
    EXPECT_EQ(m_detector->Link().SequenceNumber(), 41);
    const q2::CQ2Request kept = m_detector->Link().LastRequest();
    EXPECT_EQ(kept.Cmd(), q2::Q2CMD_HW_POST);
    EXPECT_EQ(kept.SeqNo(), 40);
    EXPECT_TRUE(m_connection->Sent().empty());
    EXPECT_FALSE(Contains(m_dir->Log(), c.logLine));
    // The panel took the request before the close, and nothing after it.
    ExpectPanelTook(1);
    EXPECT_FALSE(panel->Status().linked);
}

INSTANTIATE_TEST_SUITE_P(Senders, CorvoSenderTest, ::testing::ValuesIn(Senders()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoLinkTest, CommandNameOutsideTheTableLogsAnEmptyName)
{
    CreateConnected();
    q2::CQ2RequestT<0xC2> unknown;
    ASSERT_TRUE(m_detector->SendCmd(unknown));
    q2::CQ2RequestT<0x70> reserve;
    ASSERT_TRUE(m_detector->SendCmd(reserve));
    const std::string log = m_dir->Log();
    EXPECT_TRUE(Contains(log, "CDetectorQ2::SendCmd()"));
    EXPECT_TRUE(Contains(log, "CDetectorQ2::SendCmd(Q2CMD_WRITE_RESERVE)"));
}

TEST_F(CorvoLinkTest, ConnectionTakingAHundredBytesACallGetsTheFrameInPieces)
{
    CreateConnected();
    m_connection->ScriptSends(SimChannel::Command, 100, -1);
    q2::FtpServerParam server;
    server.localPath = "fw.bin";
    server.hostIp = "10.0.0.1";
    q2::CQ2DownloadFile request(161, server, q2::Q2DownloadTypes::kWithoutType162);
    ASSERT_TRUE(m_detector->SendCmd(request));

    const Bytes whole(request.Packet(), request.Packet() + 341);
    const std::vector<SimSentRecord> sent = m_connection->Sent();
    ASSERT_EQ(sent.size(), 4u);
    size_t from = 0;
    for (const SimSentRecord& record : sent) {
        // Each call is offered the rest, from the first unwritten byte.
        EXPECT_EQ(record.offered, static_cast<int32_t>(whole.size() - from));
        EXPECT_EQ(fpdtest::ToHex(record.bytes),
                  fpdtest::ToHex(Bytes(whole.begin() + static_cast<ptrdiff_t>(from),
                                       whole.begin() + static_cast<ptrdiff_t>(from + record.bytes.size()))));
        from += record.bytes.size();
    }
    EXPECT_EQ(from, whole.size());
    ASSERT_EQ(Frames(Stream()).size(), 1u);
    // The panel put the pieces together into the one request.
    ASSERT_TRUE(Quiet());
    ExpectPanelTook(1);
    EXPECT_EQ(Requests()[0].command, request.Cmd());
}

TEST_F(CorvoLinkTest, ConnectionTakingNothingFailsAfterOneSecondOfTicksWithTheNumberUsed)
{
    CreateConnected();
    m_detector->Link().SetSequenceNumber(9);
    m_connection->ScriptSends(SimChannel::Command, 0, -1);
    platform::FakeClock::Enable(0x20000);
    const int idle = SettledTickWaiters();

    CQ2Request_ReplenishFrame request(77);
    std::atomic<bool> done{false};
    std::atomic<bool> result{true};
    std::thread sender([&] {
        result = m_detector->SendCmd(request);
        done = true;
    });
    // One ms of ticks at a time, each once the sender (and the machine) wait
    // again: it still offers at 1000 ms, and gives up at the next tick.
    auto waitBack = [&] {
        return WaitUntil([&] { return done.load() || platform::FakeClock::Waiters() >= idle + 1; });
    };
    ASSERT_TRUE(waitBack());
    for (int ms = 0; ms < 1000 && !done; ++ms) {
        platform::FakeClock::Advance(1);
        platform::FakeClock::AwaitDueWaiters();
        ASSERT_TRUE(waitBack());
    }
    EXPECT_FALSE(done.load());
    platform::FakeClock::Advance(1);
    sender.join();
    platform::FakeClock::Disable();

    EXPECT_FALSE(result.load());
    EXPECT_EQ(m_detector->Link().SequenceNumber(), 10);
    const q2::CQ2Request kept = m_detector->Link().LastRequest();
    EXPECT_EQ(kept.Cmd(), q2::Q2CMD_REPLENISH_WITH_FRAMENO);
    EXPECT_EQ(kept.SeqNo(), 9);
    const std::vector<SimSentRecord> sent = m_connection->Sent();
    EXPECT_GE(sent.size(), 1000u);
    for (const SimSentRecord& record : sent) {
        EXPECT_EQ(record.offered, 20);
        EXPECT_EQ(record.result, 0);
    }
    // Not a byte reached the panel.
    ExpectPanelTook(0);
    EXPECT_TRUE(panel->Log().empty());
}

} // namespace sendtest

} // namespace corvotest

} // namespace corvo
