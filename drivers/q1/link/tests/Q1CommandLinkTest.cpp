// The Q1 command link over a scripted connection: the numbering (0x00
// restarts it, 255 is followed by 2), the out-of-sequence resend and the
// busy number, frames taken in pieces by two senders at once, the send
// budget on the fake tick, a link that is down, the broadcast, and the
// mirroring of the acquisition commands to a frame-grabber connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drivers/q1/link/Q1CommandLink.h"
#include "drivers/q1/proto/Q1Requests.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"
#include "testing/FakeConnection.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"
#include "testing/TickPump.h"

namespace q1 {

namespace {

using fpdtest::FakeConnection;

// Plain pointers that a test can change between two sends. The firmware flag stays false, so the
// line of each completed command is logged.
class LinkHostForTest final : public IQ1LinkHost {
public:
    IFpdConnection* LinkConnection() override { return connection; }
    CLog* LinkLog() override { return log; }
    bool LinkDownloadingFirmware() override { return false; }

    IFpdConnection* connection = nullptr;
    CLog* log = nullptr;
};

// The link refers to the host, the sequence byte and the ring, so it is declared after them and
// destroyed first. The numbering starts at 0x33, which tells a number left alone from one that was
// restarted (0) or set for a resend (2).
class Q1CommandLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_host.connection = &m_connection;
        m_host.log = &m_log;
    }

    std::string LogText() { return ReadFileBytes(m_folder.File("link.log")); }

    TempFolder m_folder;
    CLog m_log{m_folder.File("link.log")};
    LinkHostForTest m_host;
    FakeConnection m_connection;
    uint8_t m_sequence = 0x33;
    drv::CResponseRing::Ring m_ring;
    CQ1CommandLink m_link{m_host, m_sequence, m_ring};
};

TEST_F(Q1CommandLinkTest, HandshakeRestartsAtZeroAndTwoHundredFiftyFiveIsFollowedByTwo)
{
    // The handshake must go out with 0 although the sequence byte still holds 0x33.
    CQ1RequestT<kQ1CmdHandshake> handshake;
    CQ1RequestT<kQ1CmdClear> clear;
    ASSERT_TRUE(m_link.SendCmd(handshake));
    // The first 255 of these carry 1 to 255, the last one wraps to 2, and 3 is then next. Byte 7
    // of a frame holds its number.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(m_link.SendCmd(clear));
    const std::vector<std::vector<uint8_t>> frames = m_connection.Frames();
    ASSERT_EQ(frames.size(), 257u);
    EXPECT_EQ(frames[0][7], 0);
    EXPECT_EQ(frames[1][7], 1);
    EXPECT_EQ(frames[255][7], 255);
    EXPECT_EQ(frames[256][7], 2) << "0 and 1 come only after a handshake";
    EXPECT_EQ(m_link.SequenceNumber(), 3);
    EXPECT_TRUE(Contains(LogText(), "Send detector CMD 0x05 completed"));
}

TEST_F(Q1CommandLinkTest, AnOutOfSequenceResendCarriesTwoAndABusyNumberIsAdopted)
{
    CQ1RequestT<kQ1CmdReadConfig> read;
    ASSERT_TRUE(m_link.SendCmd(read));
    // Without the reset to 2 this frame would carry 0x34, the number after 0x33.
    ASSERT_TRUE(m_link.ResendLastRequest());
    // The resend left 3 as the next number; the adopted 0x40 replaces it and is used as it is, not
    // increased first.
    m_link.AdoptSequenceNumber(0x40);
    CQ1RequestT<kQ1CmdClear> clear;
    ASSERT_TRUE(m_link.SendCmd(clear));
    const std::vector<std::vector<uint8_t>> frames = m_connection.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0][7], 0x33);
    EXPECT_EQ(frames[1][7], 2);
    EXPECT_EQ(frames[1][9], kQ1CmdReadConfig) << "the resend is the last request";
    EXPECT_EQ(frames[2][7], 0x40);
}

TEST_F(Q1CommandLinkTest, TwoSendersTakenThreeBytesAtATimeGiveWholeFramesNoNumberTwice)
{
    // At three bytes a call a 14-byte frame takes five calls (3, 3, 3, 3, 2). The send lock must
    // cover all five, or pieces of the two senders' frames would mix.
    m_connection.takePerCall = 3;
    constexpr int kPerSender = 40;
    auto sender = [this](uint8_t cmd) {
        // Two senders of 40 frames use the numbers 51 (0x33) to 130, well below the wrap at 255,
        // so a number seen twice can only come from a stamp outside the lock.
        for (int i = 0; i < kPerSender; ++i) {
            CQ1Request request;
            request.SetCmd(cmd);
            // A failed ASSERT leaves only this lambda: it ends its own sender, and the frame count
            // below then fails too.
            ASSERT_TRUE(m_link.SendCmd(request));
        }
    };
    std::thread a(sender, kQ1CmdReadTemperature);
    std::thread b(sender, kQ1CmdReadHumidity);
    a.join();
    b.join();
    const std::vector<std::vector<uint8_t>> frames = m_connection.Frames();
    ASSERT_EQ(frames.size(), 2u * kPerSender);
    std::set<uint8_t> numbers;
    for (const std::vector<uint8_t>& frame : frames) {
        ASSERT_EQ(frame.size(), 14u);
        EXPECT_EQ(frame[4], 0x55);
        EXPECT_TRUE(frame[9] == kQ1CmdReadTemperature || frame[9] == kQ1CmdReadHumidity);
        EXPECT_EQ(frame[13], 0xAA) << "a frame ends where its length says";
        // insert reports false in `second` when the number is already in the set.
        EXPECT_TRUE(numbers.insert(frame[7]).second) << "number " << int(frame[7]) << " twice";
    }
}

TEST_F(Q1CommandLinkTest, ARestIsOfferedAgainOneMillisecondLater)
{
    // The first call takes 10 of the 14 bytes, which leaves a rest of 4 for the second.
    m_connection.counts = {10};
    CQ1RequestT<kQ1CmdClear> clear;
    bool sent = false;
    platform::FakeClock::Enable(0x10000);
    // The send loop waits on the fake tick, so the tick has to move while SendCmd is still
    // running; one step of 1 ms is enough for the rest to go.
    MoveTickDuring([&] { sent = m_link.SendCmd(clear); }, 1);
    platform::FakeClock::Disable();
    ASSERT_TRUE(sent);
    const std::vector<fpdtest::SentPiece> pieces = m_connection.Pieces();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].bytes.size(), 10u);
    EXPECT_EQ(pieces[1].bytes.size(), 4u);
    EXPECT_EQ(pieces[1].tick - pieces[0].tick, 1u);
    // The send tick is that of the last piece, when the frame had gone out whole, not that of the
    // first.
    EXPECT_EQ(m_link.LastSendTick(), pieces[1].tick);
}

TEST_F(Q1CommandLinkTest, ALinkThatTakesNothingFailsAtTheBudgetWithNumberAndTickUnchanged)
{
    // The connection stays up but takes no byte, so the send ends through the time budget and not
    // through the connection check.
    m_connection.takePerCall = 0;
    CQ1RequestT<kQ1CmdClear> clear;
    // Starts as true, so that the false below must come from SendCmd.
    bool sent = true;
    uint32_t took = 0;
    OnMovingFakeTick([&] {
        const uint32_t start = platform::GetTickCount();
        sent = m_link.SendCmd(clear);
        took = platform::TicksSince(start);
    });
    EXPECT_FALSE(sent);
    // The loop gives up once more than 1000 ms have passed; the upper bound of 1020 leaves room
    // for the steps in which the tick moves.
    EXPECT_GT(took, CQ1CommandLink::kSendBudgetMs);
    EXPECT_LT(took, CQ1CommandLink::kSendBudgetMs + 20);
    // The number was stamped into the frame but not used up, so the next frame carries 0x33 again.
    EXPECT_EQ(m_link.SequenceNumber(), 0x33);
    EXPECT_EQ(m_link.LastSendTick(), 0u);
    EXPECT_TRUE(Contains(LogText(), "Send detector CMD 0x05 failed, timeout = 1000 ms"));
}

TEST_F(Q1CommandLinkTest, ALinkThatIsDownLogsItsTextAndKeepsTheLastRequest)
{
    CQ1RequestT<kQ1CmdReadConfig> read;
    ASSERT_TRUE(m_link.SendCmd(read));
    // One frame has gone out before the link drops, so there is a last request and a number (0x34)
    // that the refused sends could spoil.
    m_connection.connected = false;
    CQ1RequestT<kQ1CmdClear> clear;
    EXPECT_FALSE(m_link.SendCmd(clear));
    EXPECT_FALSE(m_link.BroadcastCmd(clear));
    // The connection is checked before anything is kept: the refused clear neither replaces the
    // last request nor uses a number.
    EXPECT_EQ(m_link.LastRequestCmd(), kQ1CmdReadConfig);
    EXPECT_EQ(m_link.SequenceNumber(), 0x34);
    const std::string log = LogText();
    EXPECT_TRUE(Contains(log, "Send detector CMD 0x05 failed, detector not connected"));
    EXPECT_TRUE(Contains(log, "Broadcast detector CMD 0x05 failed, detector not connected"));
    // A missing connection is handled like one that is down, with no call through the null
    // pointer.
    m_host.connection = nullptr;
    EXPECT_FALSE(m_link.SendCmd(clear));
}

TEST_F(Q1CommandLinkTest, ABroadcastIsNumberedButNeverTheLastRequest)
{
    CQ1RequestT<kQ1CmdReadConfig> read;
    ASSERT_TRUE(m_link.SendCmd(read));
    CQ1Request_ReadFacConfig factory;
    ASSERT_TRUE(m_link.BroadcastCmd(factory));
    // The fake connection records broadcasts under their own channel, so the command sent before
    // is not among these frames.
    const std::vector<std::vector<uint8_t>> frames = m_connection.Frames(fpdtest::SendChannel::Broadcast);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][9], kQ1CmdReadFacConfig);
    // Both routes draw on one sequence byte: the command took 0x33, the broadcast takes 0x34.
    EXPECT_EQ(frames[0][7], 0x34);
    EXPECT_EQ(m_link.LastRequestCmd(), kQ1CmdReadConfig);
    EXPECT_TRUE(Contains(LogText(), "Broadcast Detector CMD 0x7e"));
}

// `control` is whether the connection offers acquisition control, `mirrored` the calls it should
// record, as text.
struct MirrorCase {
    const char* name;
    uint8_t cmd;
    bool control;
    std::vector<std::string> mirrored;
};

class Q1MirrorTest : public Q1CommandLinkTest, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(Q1MirrorTest, AcquisitionCommandsAreMirroredOnlyWithAcquisitionControl)
{
    const MirrorCase& c = GetParam();
    m_connection.acquireControl = c.control;
    CQ1Request request; // payload 00 00
    request.SetCmd(c.cmd);
    // The command itself must go out in each case; only the mirroring depends on the table.
    ASSERT_TRUE(m_link.SendCmd(request));
    EXPECT_EQ(m_connection.mirrored, c.mirrored);
}

// A single acquisition mirrors a count of 1 whatever its payload holds, while a continuous one
// takes its count from the payload, here 0. The clear shows that acquisition control alone does
// not mirror other commands.
INSTANTIATE_TEST_SUITE_P(Cases, Q1MirrorTest,
                         ::testing::Values(MirrorCase{"single", kQ1CmdSingleAcq, true, {"start 1"}},
                                           MirrorCase{"continuous", kQ1CmdContinuousAcq, true, {"start 0"}},
                                           MirrorCase{"stop", kQ1CmdStopAcq, true, {"abort"}},
                                           MirrorCase{"clear", kQ1CmdClear, true, {}},
                                           MirrorCase{"singleNoControl", kQ1CmdSingleAcq, false, {}},
                                           MirrorCase{"continuousNoControl", kQ1CmdContinuousAcq, false, {}},
                                           MirrorCase{"stopNoControl", kQ1CmdStopAcq, false, {}}),
                         [](const ::testing::TestParamInfo<MirrorCase>& info) { return info.param.name; });

TEST_F(Q1CommandLinkTest, AContinuousStartMirrorsBytesTenAndElevenAsItsCount)
{
    m_connection.acquireControl = true;
    // ClearPayload comes first so that the appended word stands at bytes 10 and 11, where the
    // mirror reads it: 0x01 0x02 is 1 * 256 + 2 = 258.
    struct ContinuousStart : CQ1RequestT<kQ1CmdContinuousAcq> {
        ContinuousStart()
        {
            ClearPayload();
            AppendU16BE(0x0102);
        }
    } request;
    ASSERT_TRUE(m_link.SendCmd(request));
    EXPECT_EQ(m_connection.mirrored, std::vector<std::string>{"start 258"});
}

TEST_F(Q1CommandLinkTest, GetAckCopiesTheOldestAnswerToTheCommand)
{
    // Byte 9 is the acknowledgement and byte 10 the command answered; the lookups read just these
    // two.
    auto park = [this](uint8_t ack, uint8_t cmd) {
        std::vector<uint8_t> frame = {0x55, 0xAB, 0, 0, 0x55, 0, 3, 0, 0, ack, cmd, 0, 0, 0xAA};
        return m_link.Responses().Park(frame.data(), static_cast<uint32_t>(frame.size()));
    };
    ASSERT_TRUE(park(0x80, kQ1CmdClear));
    ASSERT_TRUE(park(0x81, kQ1CmdReadConfig));
    ASSERT_TRUE(park(0x80, kQ1CmdReadConfig));
    CDataBlock copy;
    // Two answers to this command are parked, and the older one, with 0x81, must win.
    EXPECT_EQ(m_link.GetAck(kQ1CmdReadConfig, copy), 0x81);
    EXPECT_EQ(copy.Length(), 14u);
    EXPECT_EQ(m_link.GetAck(kQ1CmdReadTemperature, copy), 0);
    // Looking up an answer does not take it out: the three are still parked.
    EXPECT_EQ(m_link.Responses().Count(), 3u);
}

/// A parked answer of `length` bytes (at least 14) to `cmd` with `ack`.
std::vector<uint8_t> ParkedAnswerBytes(uint8_t cmd, uint8_t ack, size_t length)
{
    std::vector<uint8_t> frame(length, 0);
    // These 11 bytes are copied without a length check, so a shorter frame would be overrun.
    const std::vector<uint8_t> head = {0x55, 0xAB, 0, 0, 0x55, 0, 3, 0, 0, ack, cmd};
    std::copy(head.begin(), head.end(), frame.begin());
    frame.back() = 0xAA;
    return frame;
}

// Park and GetAck(cmd) give what the ring's own Park and the copying GetAck
// give: the oldest answer to a command wins, across the ring's wrap, and an
// answer taken out leaves the others in their order.
TEST_F(Q1CommandLinkTest, ParkedAnswersAreFoundOldestFirstAndTakenInOrder)
{
    // Wrap the ring first: its head is then in the middle of the slots.
    for (int i = 0; i < 7; ++i) {
        const std::vector<uint8_t> frame = ParkedAnswerBytes(kQ1CmdClear, 0x80, 14);
        ASSERT_TRUE(m_link.Park(frame.data(), static_cast<uint32_t>(frame.size())));
        // Parking one and dropping it leaves the ring empty each time, but moves its head by one
        // slot.
        ASSERT_TRUE(m_link.Responses().DropFirst());
    }
    struct Parked {
        uint8_t cmd;
        uint8_t ack;
        size_t length;
    };
    // Two commands appear twice, with a different acknowledgement each time, so the value returned
    // tells which of the two answers was found.
    const std::vector<Parked> parked = {{kQ1CmdReplenish, 0x80, 14}, {kQ1CmdReadConfig, 0x81, 40},
                                        {kQ1CmdReplenish, 0x86, 14}, {kQ1CmdImageDone, 0x88, 20},
                                        {kQ1CmdReadConfig, 0x80, 40}};
    for (const Parked& answer : parked) {
        const std::vector<uint8_t> frame = ParkedAnswerBytes(answer.cmd, answer.ack, answer.length);
        ASSERT_TRUE(m_link.Park(frame.data(), static_cast<uint32_t>(frame.size())));
    }
    EXPECT_EQ(m_link.GetAck(kQ1CmdReplenish), 0x80);
    EXPECT_EQ(m_link.GetAck(kQ1CmdReadConfig), 0x81);
    EXPECT_EQ(m_link.GetAck(kQ1CmdImageDone), 0x88);
    EXPECT_EQ(m_link.GetAck(kQ1CmdReadTemperature), 0);

    // The first of each is taken out; the second to each command is found next.
    ASSERT_TRUE(m_link.Responses().Take(kQ1CmdReadConfig));
    // Each Take removes the older answer to its command, which leaves 0x86, 0x88 and 0x80 in the
    // order they were parked.
    ASSERT_TRUE(m_link.Responses().Take(kQ1CmdReplenish));
    EXPECT_EQ(m_link.GetAck(kQ1CmdReplenish), 0x86);
    EXPECT_EQ(m_link.GetAck(kQ1CmdReadConfig), 0x80);
    CDataBlock copy;
    // The overload that copies must find the same answer as the one that reads in place.
    EXPECT_EQ(m_link.GetAck(kQ1CmdReadConfig, copy), 0x80);
    EXPECT_EQ(copy.Length(), 40u);
    // The three left, oldest first.
    const std::vector<uint8_t> expected = {kQ1CmdReplenish, kQ1CmdImageDone, kQ1CmdReadConfig};
    // Reads the ring directly rather than through the link, since a lookup by command would not
    // show the order.
    for (uint8_t cmd : expected) {
        ASSERT_GT(m_ring.Count(), 0u);
        EXPECT_EQ(m_ring.Front().Data()[CQ1CommandLink::kAnswerCommandOffset], cmd);
        m_ring.Pop();
    }
    EXPECT_EQ(m_ring.Count(), 0u);
}

// An answer is parked into the storage of a free slot of its length: the
// answers of the next exchange, emptied or taken out before, make no new
// buffer, whatever order they come in.
TEST_F(Q1CommandLinkTest, AnAnswerReusesTheStorageOfAFreeSlotOfItsLength)
{
    const std::vector<uint8_t> shortAnswer = ParkedAnswerBytes(kQ1CmdReplenish, 0x80, 14);
    const std::vector<uint8_t> longAnswer = ParkedAnswerBytes(kQ1CmdReadConfig, 0x80, 40);
    ASSERT_TRUE(m_link.Park(shortAnswer.data(), 14));
    // The address of the storage is remembered, to be compared when a later answer of the same
    // length is parked.
    const uint8_t* shortStorage = m_ring.Front().Data();
    m_link.Responses().Clear();
    ASSERT_TRUE(m_link.Park(longAnswer.data(), 40));
    const uint8_t* longStorage = m_ring.Front().Data();
    // The first slot is free again but holds 14 bytes, so the 40-byte answer goes to an empty slot
    // and leaves that storage alone.
    ASSERT_NE(shortStorage, longStorage);

    m_link.Responses().Clear();
    ASSERT_TRUE(m_link.Park(shortAnswer.data(), 14));
    // Both storages are free now, and the one of equal length is chosen over the other and over
    // the empty slots.
    EXPECT_EQ(m_ring.Front().Data(), shortStorage);
    m_link.Responses().Clear();
    ASSERT_TRUE(m_link.Park(longAnswer.data(), 40));
    EXPECT_EQ(m_ring.Front().Data(), longStorage);
    EXPECT_EQ(m_link.GetAck(kQ1CmdReadConfig), 0x80);

    // Taken out of the middle, an answer's slot is free again for its length.
    ASSERT_TRUE(m_link.Park(shortAnswer.data(), 14));
    // The ring holds the long answer, then the short one. Taking the long one makes the short one
    // the front, and the long one parked next goes behind it.
    ASSERT_TRUE(m_link.Responses().Take(kQ1CmdReadConfig));
    ASSERT_TRUE(m_link.Park(longAnswer.data(), 40));
    ASSERT_EQ(m_ring.Count(), 2u);
    EXPECT_EQ(m_ring.Front().Data(), shortStorage);
    m_ring.Pop();
    EXPECT_EQ(m_ring.Front().Data(), longStorage);
    // An equal address alone would not show that the answer's bytes are there, so the content is
    // compared as well.
    EXPECT_EQ(std::vector<uint8_t>(m_ring.Front().Data(), m_ring.Front().Data() + 40), longAnswer);
}

} // namespace

} // namespace q1
