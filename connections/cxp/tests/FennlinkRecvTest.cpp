// The command path of the plug-in on a small ring (4 packets of 1472
// bytes): Send through the mailbox registers, the receive poll and the
// delivery pass run step by step on the test's thread (the workers are
// stopped), and the receive ring's rules. The tick is the fake one.
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "connections/cxp/tests/CxpTestSupport.h"
#include "framework/util/ByteOrder.h"
#include "platform/clock/TickClock.h"

namespace {

using namespace cxptest;
using platform::FakeClock;

constexpr uint32_t kRsp = IKyfgSimControl::kDefaultResponseAddress;

// Each test queues responses in the simulator, calls RecvProc to move them into the ring and
// DeliverProc to hand them to the sink. With the workers stopped, nothing happens between those
// calls, so ring positions and byte counts can be checked exactly.
class FennlinkRecvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        control = KyfgSimControl();
        ASSERT_NE(control, nullptr);
        control->Reset();
        // The fake tick is on before the plug-in exists, so every tick it takes, from the connect
        // onwards, comes from the clock that the tests move.
        FakeClock::Enable(0);
        cxp = std::make_unique<TestCxp>();
        Params params;
        params.Text(5001, folder.Path() + "/");
        ASSERT_EQ(cxp->Connect(params.Get(), &sink), 0);
        // Left running, the workers would race the direct calls of RecvProc and DeliverProc below
        // and empty the ring before a test could look at it.
        cxp->StopWorkers();
        // The connect makes calls of its own. Dropping them lets tests compare the whole access
        // list and count reads from index 0.
        control->ClearCalls();
    }
    void TearDown() override
    {
        // The plug-in goes first, while the sink, the log folder and the fake clock it was
        // connected with are still in place.
        cxp.reset();
        FakeClock::Disable();
        control->Reset();
    }

    std::vector<std::string> Log() const { return LogTexts(folder.File("Fennlink.log")); }
    const SmallRing& Ring() const { return cxp->RecvBuffer(); }
    void Respond(const Bytes& bytes) { control->QueueResponse(bytes); }

    IKyfgSimControl* control = nullptr;
    TempFolder folder;
    CxpSink sink;
    // Declared last, so that it is destroyed before the sink and the folder, which it uses.
    std::unique_ptr<TestCxp> cxp;
};

// Register values are compared as the four bytes on the port, most significant first: 0x8100 is 00
// 00 81 00.
Bytes Be32(uint32_t v)
{
    Bytes bytes;
    AppendBe32(bytes, v);
    return bytes;
}

// --- Send -----------------------------------------------------------------------

TEST_F(FennlinkRecvTest, SendWritesAddressLengthWindowAndStartInOrder)
{
    // Byte 9, here 0x4C, is the one that the log line of a sent frame shows.
    const Bytes frame = {0x55, 0xAB, 0, 5, 2, 0, 0, 0, 0, 0x4C, 1, 2, 3, 0xAA};
    ASSERT_EQ(frame.size(), 14u);
    // The third argument, 7, leaves no trace in the accesses below; other tests pass 0 and get the
    // same result.
    EXPECT_EQ(cxp->Send(frame.data(), 14, 7), 14);
    // The vector comparison fixes both the order and the number of accesses. 0x8004 receives
    // 0x8100, the address the frame is then written to, and the 1 goes to 0x8000 last, when
    // address, length and data are all in place.
    EXPECT_EQ(PortAccesses(*control), (std::vector<PortAccess>{{true, 0x8004, Be32(0x8100)},
                                                                {true, 0x8008, Be32(14)},
                                                                {true, 0x8100, frame},
                                                                {true, 0x8000, Be32(1)}}));
    ASSERT_EQ(control->Commands().size(), 1u);
    EXPECT_EQ(control->Commands()[0], frame);
    for (const KyfgCall& call : control->Calls()) {
        EXPECT_EQ(call.args[0], 0x100); // grabber handle
        EXPECT_EQ(call.args[1], 0);     // device index
    }
    EXPECT_EQ(Log().back(), "<<send cmd:0x4c");
}

// Send returns the smaller of the size the library reports and the size it was given: 5000
// reported for 14 bytes gives 14, while 3 reported gives 3.
TEST_F(FennlinkRecvTest, SendNeverClaimsMoreThanItWasGiven)
{
    const Bytes frame = MakePacket(14, 3);
    // The first size is reported for writes, the second for reads.
    control->SetReportedSizes(5000, IKyfgSimControl::kSizeAsAsked);
    EXPECT_EQ(cxp->Send(frame.data(), 14, 0), 14);
    control->SetReportedSizes(3, IKyfgSimControl::kSizeAsAsked);
    EXPECT_EQ(cxp->Send(frame.data(), 14, 0), 3);
}

// The log shows byte 9 of a sent frame and byte 10 of a received one. A frame of 5 bytes and a
// response of 7 end before that byte, so the line gives the byte count instead of reading past the
// end.
TEST_F(FennlinkRecvTest, ShortFramesAreLoggedWithoutTheirMissingByte)
{
    const Bytes shortFrame = {1, 2, 3, 4, 5};
    EXPECT_EQ(cxp->Send(shortFrame.data(), 5, 0), 5);
    EXPECT_EQ(Log().back(), "<<send 5 bytes");
    Respond({0, 7, 1, 2, 3, 4, 5});
    cxp->RecvProc();
    EXPECT_EQ(Log().back(), "  >>recv 7 bytes");
}

// --- Receive poll ---------------------------------------------------------------

TEST_F(FennlinkRecvTest, ResponseIsReadLoggedAndAcknowledged)
{
    const Bytes packet = MakePacket(20, 0x30);
    // The address is given explicitly, and the block read below must go to this same address.
    control->QueueResponse(packet, 0x24000);
    cxp->RecvProc();
    // Three register reads come before the block read. Writing 0 to 0x800C acknowledges the
    // response, and the last read of 0x800C finds no further one, which ends the pass.
    EXPECT_EQ(PortAccesses(*control), (std::vector<PortAccess>{{false, 0x800C, {}},
                                                                {false, 0x8010, {}},
                                                                {false, 0x8014, {}},
                                                                {false, 0x24000, {}},
                                                                {true, 0x800C, Be32(0)},
                                                                {false, 0x800C, {}}}));
    // Index 3 is the block read, after the three register reads; its args[3] is the size asked
    // for.
    EXPECT_EQ(control->CallsOf("KYFG_ReadPortBlock")[3].args[3], 20); // asked for its length
    EXPECT_EQ(control->PendingResponses(), 0u);
    ASSERT_EQ(Ring().Buffered(), 20u);
    // RecvProc leaves the packet at the read pointer. The bytes stay there until the delivery pass
    // below takes them.
    EXPECT_EQ(Bytes(Ring().ReadPointer(), Ring().ReadPointer() + 20), packet);
    char line[32];
    // MakePacket counts up from its tag at byte 2, so byte 10 is 0x30 + 8 = 0x38 and the line ends
    // in "cmd:0x38".
    std::snprintf(line, sizeof line, "  >>recv cmd:0x%x", packet[10]);
    EXPECT_EQ(Log().back(), line);

    cxp->DeliverProc();
    EXPECT_EQ(sink.Packets(), (std::vector<Bytes>{packet}));
    EXPECT_EQ(sink.reserveds, (std::vector<int32_t>{0}));
    EXPECT_EQ(Ring().Buffered(), 0u);
}

TEST_F(FennlinkRecvTest, LongResponseIsCutTo1472WithAWarning)
{
    Bytes answer(2000);
    // A running pattern, so that a cut at the wrong end or a shifted copy would show in the
    // comparison below.
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i * 3);
    Respond(answer);
    cxp->RecvProc();
    EXPECT_TRUE(Contains(Log(), "Total receive size is too long:2000"));
    EXPECT_EQ(control->CallsOf("KYFG_ReadPortBlock")[3].args[3], 1472);
    // The remaining 528 bytes are given up: the response is acknowledged after one block read and
    // no second read fetches them.
    EXPECT_EQ(control->PendingResponses(), 0u);
    EXPECT_EQ(control->Register(0x800C), 0u);
    ASSERT_EQ(Ring().Buffered(), 1472u);
    EXPECT_EQ(Bytes(Ring().ReadPointer(), Ring().ReadPointer() + 1472), Bytes(answer.begin(), answer.begin() + 1472));
}

// The device announces a length in RegRspLen; one above 1472 (compared
// unsigned) is cut to 1472, and the warning prints the announced value as a
// signed 32-bit number.
struct AnnouncedLength {
    // Becomes the last part of the test's name, so it may hold just letters, digits and
    // underscores and must be unique in the suite.
    const char* name;
    uint32_t length;
    const char* warning; // null: no warning
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const AnnouncedLength& c, std::ostream* os) { *os << c.name; }

// FennlinkRecvTest derives from plain Test, so the parameter is added through WithParamInterface;
// SetUp and TearDown are inherited unchanged.
class AnnouncedLengthTest : public FennlinkRecvTest, public ::testing::WithParamInterface<AnnouncedLength> {};

TEST_P(AnnouncedLengthTest, IsCutTo1472AndWarnedAbout)
{
    const AnnouncedLength& c = GetParam();
    // More bytes than the 1472 limit, so that a full block can be read whatever length is
    // announced, up to 0xFFFFFFFF.
    Bytes held(1500);
    for (size_t i = 0; i < held.size(); ++i) held[i] = static_cast<uint8_t>(i * 5 + 1);
    control->QueueResponseOfLength(held, c.length);
    cxp->RecvProc();

    const auto reads = control->CallsOf("KYFG_ReadPortBlock");
    // Stops the test here if the block read is missing, as index 3 would otherwise be out of
    // range.
    ASSERT_GE(reads.size(), 4u);
    EXPECT_EQ(reads[3].args[3], 1472); // the block read asks no more
    EXPECT_EQ(control->PendingResponses(), 0u);
    ASSERT_EQ(Ring().Buffered(), 1472u);
    EXPECT_EQ(Bytes(Ring().ReadPointer(), Ring().ReadPointer() + 1472), Bytes(held.begin(), held.begin() + 1472));
    const auto lines = LogLines(folder.File("Fennlink.log"));
    // Looks for the start of the text, so that in the case without a warning a line with any
    // number counts as a failure.
    const bool warned = std::any_of(lines.begin(), lines.end(), [](const LogLine& line) {
        return line.text.rfind("Total receive size is too long:", 0) == 0;
    });
    if (c.warning == nullptr) {
        EXPECT_FALSE(warned);
    } else {
        EXPECT_TRUE(HasLine(lines, {"WARN", c.warning}));
    }
}

// The cases stand on both sides of the limit and of the sign: 1472 passes silently and 1473 is the
// first to warn. 0x80000000 and 0xFFFFFFFF would pass a signed comparison as negative numbers, but
// are cut like any other long length.
INSTANTIATE_TEST_SUITE_P(
    Lengths, AnnouncedLengthTest,
    ::testing::Values(AnnouncedLength{"Exactly1472", 1472, nullptr},
                      AnnouncedLength{"OneOver", 1473, "Total receive size is too long:1473"},
                      AnnouncedLength{"TopBitSet", 0x80000000u, "Total receive size is too long:-2147483648"},
                      AnnouncedLength{"AllOnes", 0xFFFFFFFFu, "Total receive size is too long:-1"}),
    [](const ::testing::TestParamInfo<AnnouncedLength>& info) { return std::string(info.param.name); });

TEST_F(FennlinkRecvTest, ReportedReadSizeAboveTheAskIsCapped)
{
    // The library claims 5000 bytes for a read of 100. Storing the claimed size would put 4900
    // bytes into the ring that were never read.
    control->SetReportedSizes(IKyfgSimControl::kSizeAsAsked, 5000);
    Respond(MakePacket(100, 1));
    cxp->RecvProc();
    EXPECT_EQ(Ring().Buffered(), 100u);
}

TEST_F(FennlinkRecvTest, OnePassDrainsEveryWaitingResponse)
{
    // 10 + 1472 + 3 = 1485 bytes, the count expected in the ring after a single pass.
    const std::vector<Bytes> packets = {MakePacket(10, 1), MakePacket(1472, 2), MakePacket(3, 3)};
    for (const Bytes& p : packets) Respond(p);
    cxp->RecvProc();
    EXPECT_EQ(control->PendingResponses(), 0u);
    EXPECT_EQ(Ring().Buffered(), 1485u);
    cxp->DeliverProc();
    EXPECT_EQ(sink.Packets(), packets);
}

TEST_F(FennlinkRecvTest, EmptyResponseIsAcknowledgedAndEndsThePass)
{
    // The empty response is taken off the queue, but the pass stops there, so the 8-byte packet
    // behind it is still pending and the ring stays empty.
    Respond({});
    Respond(MakePacket(8, 1));
    cxp->RecvProc();
    EXPECT_EQ(control->PendingResponses(), 1u);
    EXPECT_EQ(Ring().Buffered(), 0u);
}

// --- Ring rules -----------------------------------------------------------------

TEST_F(FennlinkRecvTest, PacketAcrossTheEndOfTheRingIsHandedOverWhole)
{
    // 3 * 1472 + 1372 = 5788 bytes move both positions close to the end of the 5888-byte ring.
    for (uint16_t length : {1472, 1472, 1472, 1372}) Respond(MakePacket(length, 1));
    cxp->RecvProc();
    cxp->DeliverProc();
    ASSERT_EQ(sink.Packets().size(), 4u);
    ASSERT_EQ(Ring().ReadPosition(), 5788u); // 100 bytes before the end

    const Bytes across = MakePacket(200, 0x77);
    Respond(across);
    cxp->RecvProc();
    // 100 of the 200 bytes fill the ring to its end and the other 100 go to its start, which
    // leaves the write position at 100.
    EXPECT_EQ(Ring().WritePosition(), 100u);
    cxp->DeliverProc();
    ASSERT_EQ(sink.Packets().size(), 5u);
    EXPECT_EQ(sink.Packets().back(), across);
}

TEST_F(FennlinkRecvTest, FullRingDropsPacketsUntilOneFits)
{
    // Four packets of 1472 bytes fill the 5888 bytes to the last one, so the packets with tags 4
    // and 5 find no room.
    for (uint8_t tag = 0; tag < 6; ++tag) Respond(MakePacket(1472, tag));
    cxp->RecvProc();
    EXPECT_EQ(control->PendingResponses(), 0u); // the dropped ones were acknowledged too
    EXPECT_EQ(Ring().Buffered(), 5888u);
    EXPECT_EQ(cxp->OverflowCount(), 2u);

    cxp->DeliverProc();
    ASSERT_EQ(sink.Packets().size(), 4u);
    // The newest packets are dropped, not the oldest: tags 0 to 3 survive in order.
    EXPECT_EQ(sink.Packets()[3], MakePacket(1472, 3));

    Respond(MakePacket(1472, 9));
    cxp->RecvProc();
    // The count covers the current run of drops and goes back to 0 once a packet is stored again.
    EXPECT_EQ(cxp->OverflowCount(), 0u);
    cxp->DeliverProc();
    ASSERT_EQ(sink.Packets().size(), 5u);
    EXPECT_EQ(sink.Packets()[4], MakePacket(1472, 9));
}

TEST_F(FennlinkRecvTest, SinkIsOfferedNoMoreThanLiesContiguous)
{
    // Brings the read position to 5788, so that the next packets lie across the end of the ring.
    for (uint16_t length : {1472, 1472, 1472, 1372}) Respond(MakePacket(length, 1));
    cxp->RecvProc();
    cxp->DeliverProc();
    for (uint8_t tag = 0; tag < 3; ++tag) Respond(MakePacket(1472, tag));
    cxp->RecvProc();
    ASSERT_EQ(Ring().Buffered(), 4416u);
    // Forgets the sizes offered during the first delivery, so that index 0 below belongs to the
    // next pass.
    sink.offered.clear();
    cxp->DeliverProc();
    // 100 bytes to the end of the ring and 1472 in the mirror.
    ASSERT_FALSE(sink.offered.empty());
    EXPECT_EQ(sink.offered[0], 1572);
    // The small first offer costs nothing: the same pass goes on and delivers all three packets,
    // after the four from before.
    EXPECT_EQ(sink.Packets().size(), 7u);
}

TEST_F(FennlinkRecvTest, RefusedBytesDiscardTheRingAndDeliveryResumes)
{
    Bytes refused = MakePacket(30, 1);
    // The first two bytes hold the packet's length, so this turns 0x001E (30) into 0xFF1E.
    refused[0] = 0xFF;
    Respond(refused);
    Respond(MakePacket(12, 2));
    cxp->RecvProc();
    cxp->DeliverProc();
    // The good 12-byte packet behind the refused one is lost as well: without a usable length
    // there is no telling where the next packet starts.
    EXPECT_TRUE(sink.Packets().empty());
    EXPECT_EQ(Ring().Buffered(), 0u);
    Respond(MakePacket(12, 3));
    cxp->RecvProc();
    cxp->DeliverProc();
    EXPECT_EQ(sink.Packets(), (std::vector<Bytes>{MakePacket(12, 3)}));
}

struct BadLength {
    const char* name;
    std::vector<uint16_t> buffered; // packets stored before the pass
    // The length that the sink answers with, in place of the one in the packet.
    int32_t reported;
};

class SinkLengthTest : public FennlinkRecvTest, public ::testing::WithParamInterface<BadLength> {};

TEST_P(SinkLengthTest, DiscardsTheRingOnceAndDeliveryResumes)
{
    uint32_t total = 0;
    for (uint16_t length : GetParam().buffered) {
        Respond(MakePacket(length, 1));
        // The log line names everything that was discarded, not just the first packet: 1472 + 100
        // = 1572 in the last case.
        total += length;
    }
    cxp->RecvProc();
    sink.reportLength = GetParam().reported;
    cxp->DeliverProc();
    EXPECT_TRUE(sink.Packets().empty());
    EXPECT_EQ(Ring().Buffered(), 0u);
    EXPECT_EQ(sink.offered.size(), 1u); // one look, not a loop
    const std::string line =
        "Rejected packet length " + std::to_string(GetParam().reported) + ", " + std::to_string(total) +
        " buffered bytes discarded";
    EXPECT_EQ(Log().back(), line);

    // The sink judges packets by itself again, so the next one shows that the discard left the
    // ring usable.
    sink.reportLength.reset();
    Respond(MakePacket(40, 5));
    cxp->RecvProc();
    cxp->DeliverProc();
    EXPECT_EQ(sink.Packets(), (std::vector<Bytes>{MakePacket(40, 5)}));
}

// A length of 101 with 100 bytes buffered is discarded at once, not waited for as an incomplete
// packet. The last case buffers 1572 bytes so that 1473 is covered by the data and fails on the
// packet limit alone.
INSTANTIATE_TEST_SUITE_P(Lengths, SinkLengthTest,
                         ::testing::Values(BadLength{"Zero", {100}, 0}, BadLength{"Negative", {100}, -5},
                                           BadLength{"AboveBuffered", {100}, 101},
                                           BadLength{"AboveLargestPacket", {1472, 100}, 1473}),
                         [](const ::testing::TestParamInfo<BadLength>& info) { return std::string(info.param.name); });

TEST_F(FennlinkRecvTest, IncompletePacketWaitsUpTo1000MsThenIsDiscarded)
{
    const Bytes whole = MakePacket(100, 0x40);
    Respond(Bytes(whole.begin(), whole.begin() + 60));
    cxp->RecvProc();
    // Exactly 1000 ms is still in time; the second half of the test goes one tick further.
    FakeClock::Advance(1000);
    cxp->DeliverProc();
    EXPECT_EQ(Ring().Buffered(), 60u); // still waiting for its rest
    // The rest arrives as a response of its own. The ring joins the 60 and 40 bytes, and the sink
    // sees one packet of 100.
    Respond(Bytes(whole.begin() + 60, whole.end()));
    cxp->RecvProc();
    cxp->DeliverProc();
    EXPECT_EQ(sink.Packets(), (std::vector<Bytes>{whole}));

    const Bytes stale = MakePacket(100, 0x50);
    Respond(Bytes(stale.begin(), stale.begin() + 60));
    cxp->RecvProc();
    // The time counts from the storing of these 60 bytes, not from the start of the test.
    FakeClock::Advance(1001);
    cxp->DeliverProc();
    EXPECT_EQ(Ring().Buffered(), 0u);
    // Had the 60 stale bytes stayed, these 30 would have been taken as part of the missing 40.
    const Bytes next = MakePacket(30, 0x60);
    Respond(next);
    cxp->RecvProc();
    cxp->DeliverProc();
    EXPECT_EQ(sink.Packets(), (std::vector<Bytes>{whole, next}));
}

TEST_F(FennlinkRecvTest, ResetRecvBufferDropsWhatIsBufferedAndTheOverflowCount)
{
    // Four packets fill the ring and the fifth is dropped, which gives the overflow count
    // something to lose.
    for (uint8_t tag = 0; tag < 5; ++tag) Respond(MakePacket(1472, tag));
    cxp->RecvProc();
    ASSERT_EQ(cxp->OverflowCount(), 1u);
    EXPECT_EQ(cxp->ResetRecvBuffer(), 0);
    // The count is cleared by the call itself, unlike the buffered bytes.
    EXPECT_EQ(cxp->OverflowCount(), 0u);
    // The delivery job drops the bytes at its next step.
    cxp->DeliverProc();
    EXPECT_TRUE(sink.Packets().empty());
    EXPECT_EQ(Ring().Buffered(), 0u);

    // Only what was buffered when the reset was asked goes; a packet stored
    // after it stays.
    Respond(MakePacket(50, 1));
    cxp->RecvProc();
    EXPECT_EQ(cxp->ResetRecvBuffer(), 0);
    const Bytes after = MakePacket(60, 2);
    Respond(after);
    // The ring now holds 50 bytes from before the reset and 60 from after it. The delivery pass
    // must skip exactly the first 50; emptying the ring at that point would lose the later packet.
    cxp->RecvProc();
    cxp->DeliverProc();
    EXPECT_EQ(sink.Packets(), (std::vector<Bytes>{after}));
    EXPECT_EQ(Ring().Buffered(), 0u);
}

TEST_F(FennlinkRecvTest, BroadcastAndImageChannelSendNothing)
{
    const Bytes frame = MakePacket(14, 1);
    EXPECT_EQ(cxp->Broadcast(frame.data(), 14), 0);
    EXPECT_EQ(cxp->SendImageChannel(frame.data(), 14), 0);
    EXPECT_EQ(control->PortAccessCount(), 0u);
}

// --- Timing -----------------------------------------------------------------------

TEST_F(FennlinkRecvTest, BothWorkersRunEvery5Ms)
{
    EXPECT_EQ(cxp->WorkerPeriods(), std::make_pair(5u, 5u));
}

// After more than 1000 ms without a stored packet, a pass of either worker
// adds a pause of 20 ms (on the fake tick) before it returns; at 1000 ms it
// does not, nor does a delivery pass that drops a stale packet.
enum class Worker { Recv, Deliver };

// One pass of one worker at a set distance from the last stored packet, with the pause it must
// make.
struct IdleCase {
    const char* name;
    Worker worker;
    bool incompleteHead;      // an incomplete packet waits at the head
    uint32_t sinceLastPacket; // ticks since the last packet was stored
    uint32_t pause;           // 0: the pass returns at once
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class IdlePauseTest : public FennlinkRecvTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdlePauseTest, CountsFromTheLastStoredPacket)
{
    const IdleCase& c = GetParam();
    // The packets below are stored at tick 50000, the point from which sinceLastPacket counts.
    FakeClock::Set(50000);
    Respond(MakePacket(10, 1));
    const Bytes head = MakePacket(100, 2);
    // 40 of 100 bytes, stored in the same pass and at the same tick as the whole packet before
    // them.
    if (c.incompleteHead) Respond(Bytes(head.begin(), head.begin() + 40));
    cxp->RecvProc();
    cxp->DeliverProc();
    // The whole packet is gone from the ring; an incomplete head, if the case has one, stays for
    // the pass under test.
    ASSERT_EQ(sink.Packets().size(), 1u);
    FakeClock::Set(50000 + c.sinceLastPacket);

    // A pausing pass blocks until the fake tick moves, so it needs a thread of its own while this
    // one moves the tick.
    auto pass = std::async(std::launch::async, [this, &c] {
        if (c.worker == Worker::Recv)
            cxp->RecvProc();
        else
            cxp->DeliverProc();
    });
    // Whatever happens below, the pass must end before the test does.
    struct Release {
        // Locals are destroyed in reverse order, so this runs before the destructor of pass, which
        // waits for the task to end. Without it, a failed assertion that returns early would leave
        // the test hanging on a pause that nobody ends.
        ~Release() { FakeClock::Advance(1000000); }
    } release;

    if (c.pause == 0) {
        EXPECT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(FakeClock::Waiters(), 0);
    } else {
        // The tick may move once the pass is really waiting; moved earlier, it would shift the
        // start of the pause and the count below would be off.
        ASSERT_TRUE(FakeClock::AwaitWaiters(1));
        // One tick short of the pause (19 of 20) the pass must still be blocked, and the next tick
        // must release it.
        FakeClock::Advance(c.pause - 1);
        EXPECT_EQ(pass.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        FakeClock::Advance(1);
        EXPECT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    if (c.incompleteHead) {
        // At 1001 ms the stale 40 bytes are dropped; at 1000 ms they are kept for their rest.
        EXPECT_EQ(Ring().Buffered(), c.sinceLastPacket > 1000 ? 0u : 40u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Passes, IdlePauseTest,
    ::testing::Values(IdleCase{"RecvAt1000", Worker::Recv, false, 1000, 0},
                      IdleCase{"RecvAt1001", Worker::Recv, false, 1001, 20},
                      IdleCase{"DeliverAt1000", Worker::Deliver, false, 1000, 0},
                      IdleCase{"DeliverAt1001", Worker::Deliver, false, 1001, 20},
                      IdleCase{"DeliverWaitingHeadAt1000", Worker::Deliver, true, 1000, 0},
                      IdleCase{"DeliverStaleHeadAt1001", Worker::Deliver, true, 1001, 0}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

// --- Log lines ----------------------------------------------------------------------

TEST_F(FennlinkRecvTest, EveryLineHasItsTextAndLevel)
{
    const Bytes frame = {0x55, 0xAB, 0, 5, 2, 0, 0, 0, 0, 0x4C, 1, 2, 3, 0xAA};
    ASSERT_EQ(cxp->Send(frame.data(), 14, 0), 14);
    Bytes answer = MakePacket(20, 0x30);
    answer[10] = 0xB7;
    Bytes longAnswer(2000, 0x11);
    // One hex digit is enough to show that the command is printed without padding: 0x0C appears as
    // "0xc".
    longAnswer[10] = 0x0C;
    Respond(answer);
    Respond(longAnswer);
    cxp->RecvProc();
    EXPECT_TRUE(cxp->StartAcquire(1));
    EXPECT_TRUE(cxp->StartAcquire(0));
    cxp->AbortAcquire();
    control->PushFrames({{1, 2}});
    // The image line is written on the callback thread. Waiting here, and again after the device
    // event, keeps the lines in the order expected below.
    ASSERT_TRUE(control->WaitIdle(20000));
    control->RaiseDeviceEvent(1);
    ASSERT_TRUE(control->WaitIdle(20000));
    cxp->Close();

    // The whole log is compared, so an extra line fails the test too. For the long answer the
    // warning comes before its recv line, and the frame is logged although the acquisition was
    // aborted before it.
    EXPECT_EQ(LogLines(folder.File("Fennlink.log")),
              (std::vector<LogLine>{{"ALWAYS", "-------------start connect-------------"},
                                    {"ALWAYS", "connect succeed"},
                                    {"ALWAYS", "<<send cmd:0x4c"},
                                    {"ALWAYS", "  >>recv cmd:0xb7"},
                                    {"WARN", "Total receive size is too long:2000"},
                                    {"ALWAYS", "  >>recv cmd:0xc"},
                                    {"ALWAYS", "StartAcquire(single)"},
                                    {"ALWAYS", "StartAcquire(continuous)"},
                                    {"ALWAYS", "AbortAcquire:1"},
                                    {"DEBUG", "Receive image"},
                                    {"ALWAYS", "link state changed:break"},
                                    {"ALWAYS", "-----------------close-----------------"}}));
}

TEST_F(FennlinkRecvTest, SetLogLevelChangesWhatIsWritten)
{
    EXPECT_EQ(cxp->SetLogLevel(1), 0); // debug lines off
    control->PushFrames({{1, 2}});
    // The first frame must be through before the level changes back, or its line could still be
    // written.
    ASSERT_TRUE(control->WaitIdle(20000));
    EXPECT_EQ(cxp->SetLogLevel(0), 0); // on again
    control->PushFrames({{3, 4}});
    ASSERT_TRUE(control->WaitIdle(20000));
    // The level affects the log alone: both frames reach the sink, though one line is missing.
    EXPECT_EQ(sink.ImageCount(), 2u);
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Receive image"), 1);
}

// --- Frames -----------------------------------------------------------------------

TEST_F(FennlinkRecvTest, FramesReachOnImageInPlaceAndInOrder)
{
    // Frames of 4, 2 and 6 pixels, so that a size carried over from the previous frame would show.
    const std::vector<std::vector<uint16_t>> frames = {{1, 2, 3, 4}, {5, 6}, {7, 8, 9, 10, 11, 12}};
    control->PushFrames(frames);
    ASSERT_TRUE(control->WaitIdle(20000));
    ASSERT_EQ(sink.images, frames);
    EXPECT_EQ(sink.imageBytesPerPixel, 2);
    const auto pointers = control->CallsOf("KYFG_StreamGetPtr");
    // One pointer is fetched for each frame, so call i belongs to image i.
    ASSERT_EQ(pointers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The library's own buffer, not a copy.
        EXPECT_EQ(reinterpret_cast<int64_t>(sink.imagePointers[i]), pointers[i].result);
        EXPECT_NE(sink.imageThreads[i], std::this_thread::get_id());
    }
}

} // namespace
