// The simulated Q2 panel as a driver meets it while connecting and while it
// reads and writes the configuration: identity and blocks by byte offset,
// the answers of the connect requests, link loss and the busy notices.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q2panel/tests/SimQ2Fixture.h"

namespace simq2 {

namespace {

using SimQ2ConnectTest = SimQ2Fixture;

// The range is not checked, so from + count must not exceed the size of the bytes passed in.
Bytes Slice(const Bytes& bytes, size_t from, size_t count)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Text is stored backwards, its first character at the highest offset: the 13 characters of the
// serial run from 255 down to 243, the 16 of the configuration code from 329 down to 314. The
// three blocks start out equal, so checking one by offset and comparing the others with it covers
// them all.
TEST_F(SimQ2ConnectTest, TheIdentityLivesInTheBlocksByteByByte)
{
    const Bytes ram = panel->Block(SimQ2Block::Ram);
    ASSERT_EQ(ram.size(), 512u);
    EXPECT_EQ(Slice(ram, 0, 2), Hex("0C 00")); // product 12
    EXPECT_EQ(ram[216], 0);                     // 13 characters
    const std::string serial = "SIMQ2PANEL001";
    for (size_t i = 0; i < serial.size(); ++i) EXPECT_EQ(ram[255 - i], serial[i]) << i;
    const std::string code = "SIMQ2CONFIGCODE1";
    for (size_t i = 0; i < code.size(); ++i) EXPECT_EQ(ram[329 - i], code[i]) << i;
    EXPECT_EQ(ram[58], 2);                   // soft trigger
    // Offset 98 holds 0xC0 = 192, 97 holds 0xA8 = 168, 96 holds 10 and 95 holds 0x28 = 40.
    EXPECT_EQ(Slice(ram, 95, 4), Hex("28 0A A8 C0")); // 192.168.10.40, highest offset first
    EXPECT_EQ(panel->Block(SimQ2Block::UserRom), ram);
    EXPECT_EQ(panel->Block(SimQ2Block::FactoryRom), ram);

    SimQ2Identity identity;
    identity.productNo = 6;
    // Nineteen characters are more than the 13 bytes from 243 to 255 can take, so the serial is
    // split: A to F go to 289 down to 284, G to S to 255 down to 243. Byte 216 changes from 0 to 1
    // with the longer form.
    identity.serial = "ABCDEFGHIJKLMNOPQRS";
    identity.productConfigCode = "0123456789ABCDEF";
    ASSERT_TRUE(panel->SetIdentity(identity));
    const Bytes factory = panel->Block(SimQ2Block::FactoryRom);
    EXPECT_EQ(Slice(factory, 0, 2), Hex("06 00"));
    EXPECT_EQ(factory[216], 1);
    EXPECT_EQ(Slice(factory, 284, 6), Bytes({'F', 'E', 'D', 'C', 'B', 'A'}));
    EXPECT_EQ(Slice(factory, 243, 13), Bytes({'S', 'R', 'Q', 'P', 'O', 'N', 'M', 'L', 'K', 'J', 'I', 'H', 'G'}));
    EXPECT_EQ(factory[314], 'F');
    EXPECT_EQ(factory[329], '0');
    // The geometry follows the product number; the test sets nothing but the identity.
    EXPECT_EQ(panel->Geometry().driveMode, 1);
    EXPECT_EQ(panel->Geometry().pixelsPerPacket, 512);

    identity.serial = "SHORT";
    EXPECT_FALSE(panel->SetIdentity(identity));
    // A valid serial is put back first, so that the product number alone causes the second
    // refusal. Neither refusal disturbs the product number 6 accepted before.
    identity.serial = "SIMQ2PANEL001";
    identity.productNo = 9999;
    EXPECT_FALSE(panel->SetIdentity(identity));
    EXPECT_EQ(panel->Identity().productNo, 6);
}

TEST_F(SimQ2ConnectTest, BlocksAreSetByOffsetWithinTheirSize)
{
    // Offset plus count may reach 512 but not pass it: 510 + 2 = 512 just fits, 511 + 2 = 513 is
    // refused.
    EXPECT_TRUE(panel->SetBlockBytes(SimQ2Block::UserRom, 510, {1, 2}));
    EXPECT_FALSE(panel->SetBlockBytes(SimQ2Block::UserRom, 511, {1, 2}));
    // An offset beyond the end is refused even when there are no bytes to write.
    EXPECT_FALSE(panel->SetBlockBytes(SimQ2Block::All, 513, {}));
    EXPECT_EQ(Slice(panel->Block(SimQ2Block::UserRom), 510, 2), Hex("01 02"));
    EXPECT_NE(Slice(panel->Block(SimQ2Block::Ram), 510, 2), Hex("01 02"));
    EXPECT_TRUE(panel->SetBlockBytes(SimQ2Block::All, 448, {0x34, 0x12}));
    for (SimQ2Block block : {SimQ2Block::Ram, SimQ2Block::UserRom, SimQ2Block::FactoryRom})
        EXPECT_EQ(Slice(panel->Block(block), 448, 2), Hex("34 12"));
}

TEST_F(SimQ2ConnectTest, TheConnectRequestsAreAnsweredInOrder)
{
    // Each request's number equals its index. The panel wants them in that order after the sync,
    // and the loop below relies on it to pair frames[i] with requests[i].
    const std::vector<Bytes> requests = {
        Sync(0), Request(1, 0x04), Request(2, 0xC9), Request(3, 0x65, {1, 98}), Request(4, 0x75),
        Request(5, 0xE6, {1, 2, 0}), Request(6, 0xE6, {1, 4, 0})};
    for (const Bytes& request : requests) ASSERT_TRUE(Send(request));
    ASSERT_TRUE(Settle());
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), requests.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i][7], i);
        EXPECT_EQ(frames[i][9], 0x80);
        // An answer has its result at byte 9, which moves the command to byte 10; in a request the
        // command itself is at byte 9.
        EXPECT_EQ(frames[i][10], requests[i][9]);
    }
    // A count comes first, then one pair of item and result for each: three items, all with 0x80.
    EXPECT_EQ(PayloadOf(frames[2]), Hex("03 01 80 02 80 03 80"));
    const Bytes wifi = PayloadOf(frames[3]);
    // The payload repeats the two bytes of the request (98 is 0x62) ahead of a record of 718
    // bytes. The size is asserted first because Slice does not check it.
    ASSERT_EQ(wifi.size(), 2u + 718u);
    EXPECT_EQ(Slice(wifi, 0, 2), Hex("01 62"));
    EXPECT_EQ(PayloadOf(frames[4]), panel->Block(SimQ2Block::Ram));
    // The length field is high byte first and counts from the number at byte 7 to the end of the
    // payload. An answer has five bytes there before its payload, so a block gives 5 + 512 = 517 =
    // 0x0205.
    EXPECT_EQ(Slice(frames[4], 0, 12), Hex("55 AB 00 00 55 02 05 04 00 80 75 00"));
    EXPECT_EQ(PayloadOf(frames[5]), Hex("01 02 00 00 00"));
    EXPECT_EQ(PayloadOf(frames[6]), Hex("01 04 00 00 00"));
    EXPECT_TRUE(panel->Violations().empty());
}

TEST_F(SimQ2ConnectTest, SelfTestItemsWiFiRecordAndTemplatesAreSettable)
{
    SimQ2Settings settings = panel->Settings();
    settings.selfTestItems = {{7, 0x80}, {8, 0x81}};
    panel->SetSettings(settings);
    panel->SetDeviceInfo(0x62, Hex("AA BB CC"));
    panel->SetHwTemplates(4, 1, 2, {{"defect_a", 2}});
    // The sync makes 1 the next number wanted, and clearing the sink keeps its answer out of the
    // three frames counted below.
    Exchange(Sync(0));
    sink.Clear();
    ASSERT_TRUE(Send(Request(1, 0xC9)));
    ASSERT_TRUE(Send(Request(2, 0x65, {1, 98})));
    ASSERT_TRUE(Send(Request(3, 0xE6, {1, 4, 0})));
    ASSERT_TRUE(Settle());
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(PayloadOf(frames[0]), Hex("02 07 80 08 81"));
    EXPECT_EQ(PayloadOf(frames[1]), Hex("01 62 AA BB CC"));
    // The two request bytes come back first, then the numbers 1 and 2 as set, then the count of
    // entries. An entry is a name filled with zeros to 32 bytes and its one-byte value, so the
    // whole payload is 5 + 32 + 1 = 38 bytes.
    Bytes list = Hex("01 04 01 02 01");
    const std::string name = "defect_a";
    for (size_t i = 0; i < 32; ++i) list.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    list.push_back(2);
    EXPECT_EQ(PayloadOf(frames[2]), list);
}

TEST_F(SimQ2ConnectTest, TheLivingTimeCountsFromThePanelsReset)
{
    Exchange(Sync(0));
    ASSERT_TRUE(Advance(5000));
    sink.Clear();
    const auto frames = Exchange(Request(1, 0x65, {1, 101}));
    ASSERT_EQ(frames.size(), 1u);
    // After the item number 101 = 0x65 come four-byte fields, lowest byte first. The first reads
    // 5, for the 5000 ms the clock was moved on.
    EXPECT_EQ(PayloadOf(frames[0]), Hex("01 65  05 00 00 00  A5 8C 00 00  0C 00 00 00  0B 00 00 00"));
}

// Command 0x74 changes the RAM and leaves the user ROM alone, while 0x76 changes both. A different
// fill byte for each write shows which one a block holds.
TEST_F(SimQ2ConnectTest, WritesLandInTheirBlocks)
{
    Exchange(Sync(0));
    sink.Clear();
    Bytes block(512, 0x11);
    ASSERT_EQ(Exchange(Request(1, 0x74, block)), (std::vector<Bytes>{Response(1, 0x80, 0x74)}));
    EXPECT_EQ(panel->Block(SimQ2Block::Ram), block);
    EXPECT_NE(panel->Block(SimQ2Block::UserRom), block);

    block.assign(512, 0x22);
    sink.Clear();
    ASSERT_EQ(Exchange(Request(2, 0x76, block)), (std::vector<Bytes>{Response(2, 0x80, 0x76)}));
    EXPECT_EQ(panel->Block(SimQ2Block::Ram), block);
    EXPECT_EQ(panel->Block(SimQ2Block::UserRom), block);
    EXPECT_NE(panel->Block(SimQ2Block::FactoryRom), block);

    sink.Clear();
    // A block of the wrong size is refused as a whole: the RAM still holds the 0x22 of the write
    // before, not 100 bytes of 0x33. The single violation also shows that the two full writes
    // raised none.
    ASSERT_EQ(Exchange(Request(3, 0x74, Bytes(100, 0x33))), (std::vector<Bytes>{Response(3, 0xC2, 0x74)}));
    EXPECT_EQ(panel->Block(SimQ2Block::Ram), block);
    EXPECT_EQ(panel->Violations().size(), 1u);
}

// Requests 0x7E (read) and 0x7F (write) carry a 13-byte key ahead of any data, and the panel stays
// silent when the key is not its own. That matters on a broadcast channel, where an error answer
// would come from a panel that was not meant.
TEST_F(SimQ2ConnectTest, TheFactoryRomAnswersItsSerialOrZerosOnly)
{
    const Bytes factory = panel->Block(SimQ2Block::FactoryRom);
    const Bytes key = Slice(factory, 243, 13); // the serial, last character first
    EXPECT_EQ(key, Bytes({'1', '0', '0', 'L', 'E', 'N', 'A', 'P', '2', 'Q', 'M', 'I', 'S'}));
    Exchange(Sync(0), SimChannel::Broadcast);
    sink.Clear();

    auto frames = Exchange(Request(1, 0x7E, Bytes(13, 0)), SimChannel::Broadcast);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(PayloadOf(frames[0]), factory);
    sink.Clear();
    frames = Exchange(Request(2, 0x7E, key), SimChannel::Broadcast);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(PayloadOf(frames[0]), factory);
    sink.Clear();
    Bytes other = key;
    // The key is reversed, so this changes the last character of the serial, from 1 to 9.
    other[0] = '9';
    EXPECT_TRUE(Exchange(Request(3, 0x7E, other), SimChannel::Broadcast).empty());

    Bytes write = key;
    const Bytes newBlock(512, 0x5A);
    // A write is the key followed by the whole block, 13 + 512 = 525 bytes.
    write.insert(write.end(), newBlock.begin(), newBlock.end());
    sink.Clear();
    EXPECT_EQ(Exchange(Request(4, 0x7F, write), SimChannel::Broadcast), (std::vector<Bytes>{Response(4, 0x80, 0x7F)}));
    EXPECT_EQ(panel->Block(SimQ2Block::FactoryRom), newBlock);
    EXPECT_NE(panel->Block(SimQ2Block::Ram), newBlock);

    // Another panel's serial: no answer, nothing stored (and a zero key does not write).
    Bytes foreign = other;
    // The data is the old factory content, which differs from newBlock, so a write taken by
    // mistake would show in the comparison at the end.
    foreign.insert(foreign.end(), factory.begin(), factory.end());
    sink.Clear();
    EXPECT_TRUE(Exchange(Request(5, 0x7F, foreign), SimChannel::Broadcast).empty());
    Bytes zeros(13, 0);
    zeros.insert(zeros.end(), factory.begin(), factory.end());
    EXPECT_TRUE(Exchange(Request(6, 0x7F, zeros), SimChannel::Broadcast).empty());
    EXPECT_EQ(panel->Block(SimQ2Block::FactoryRom), newBlock);
}

TEST_F(SimQ2ConnectTest, AWriteIsFollowedByTheBusyNoticesWhenSet)
{
    SimQ2Settings settings = panel->Settings();
    settings.busyAfterWriteMs = 2000;
    panel->SetSettings(settings);
    Exchange(Sync(0));
    sink.Clear();
    const auto frames = Exchange(Request(1, 0x76, Bytes(512, 0)));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], Response(1, 0x80, 0x76));
    // The notice is a push (0xA5 at byte 2) and has a number of its own: 0 here and 1 in the
    // closing notice, not the 1 of the request it follows.
    EXPECT_EQ(frames[1], Hex("55 AB A5 00 55 00 04 00 00 51 1A 00 AA"));
    // One tick short of busyAfterWriteMs nothing more may arrive; the closing notice, with 0xA1 in
    // place of 0x1A, comes on tick 2000 exactly.
    ASSERT_TRUE(Advance(1999));
    EXPECT_EQ(sink.Frames().size(), 2u);
    ASSERT_TRUE(Advance(1));
    ASSERT_EQ(sink.Frames().size(), 3u);
    EXPECT_EQ(sink.Frames()[2], Hex("55 AB A5 00 55 00 04 01 00 51 A1 00 AA"));

    // Off: an acknowledgement and nothing more.
    settings.busyAfterWriteMs = 0;
    panel->SetSettings(settings);
    sink.Clear();
    EXPECT_EQ(Exchange(Request(2, 0x74, Bytes(512, 0))).size(), 1u);
    ASSERT_TRUE(Advance(10000));
    EXPECT_EQ(sink.Frames().size(), 1u);
}

TEST_F(SimQ2ConnectTest, AtConnectTheChannelsAreReportedUp)
{
    connection.Close();
    SimQ2Settings settings = panel->Settings();
    settings.imageChannelState = 2;
    panel->SetSettings(settings);
    // Cleared after the close, so that what the sink receives from here on belongs to the new
    // connection. The image state has to be set before Connect, which reports it.
    sink.Clear();
    ASSERT_EQ(Connect(), 0);
    ASSERT_TRUE(Settle());
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.commandChannel, (std::vector<bool>{true}));
    EXPECT_EQ(sink.imageChannel, (std::vector<int32_t>{2}));
}

TEST_F(SimQ2ConnectTest, ALostLinkTakesAndSendsNothingUntilRestored)
{
    Exchange(Sync(0));
    sink.Clear();
    panel->LoseLink();
    ASSERT_TRUE(Settle());
    {
        // The lists are read directly, so the sink's mutex is held; the braces release it before
        // the panel and the sink are used again.
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.commandChannel, (std::vector<bool>{false}));
        EXPECT_EQ(sink.imageChannel, (std::vector<int32_t>{1}));
    }
    EXPECT_TRUE(panel->Status().linkLost);
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(Send(Request(1, 0x04)));
    // A push during the loss is dropped and logged as such, not kept for later: after the restore
    // the sync's answer is the one frame expected.
    panel->Push(0x30, {0x63, 0x50, 0, 0, 0, 0, 1});
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(sink.Frames().empty());
    EXPECT_EQ(LogFrom(SimQ2Direction::ToDriver).back().verdict, SimQ2Verdict::Dropped);

    sink.Clear();
    // Restoring the link is enough to bring the same connection back, without another Connect. The
    // image channel is then reported as 4, after 1 at the loss.
    panel->RestoreLink();
    ASSERT_TRUE(Settle());
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.imageChannel, (std::vector<int32_t>{4}));
        EXPECT_EQ(sink.commandChannel, (std::vector<bool>{true}));
    }
    EXPECT_FALSE(panel->Status().linkLost);
    EXPECT_EQ(Exchange(Sync(0)), (std::vector<Bytes>{Response(0, 0x80, 0x00)}));
}

TEST_F(SimQ2ConnectTest, TheOrphanImageAnswerGoesOnDemand)
{
    Exchange(Sync(4));
    sink.Clear();
    // With no request to answer, the frame takes the number last accepted, here 4 from the sync,
    // and not the 5 that is wanted next.
    panel->PushResponse(0x69, 0x80, {0x03, 0x40});
    ASSERT_TRUE(Settle());
    EXPECT_EQ(sink.Frames(), (std::vector<Bytes>{Hex("55 AB 00 00 55 00 07 04 00 80 69 00 03 40 00 AA")}));
}

} // namespace

} // namespace simq2
