// The simulated Q1 panel's configuration blocks: the user block read with
// 0x75 (an answer of length 261) and written with 0x74 and 0x76, the factory
// block read with 0x7E and written with 0x7F only under the panel's own
// serial bytes; both settable byte by byte.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q1panel/tests/SimQ1Fixture.h"

namespace simq1 {

namespace {

using SimQ1BlockTest = SimQ1Fixture;

/// The serial as the factory write carries it: last character first.
Bytes SerialKey(const std::string& serial) { return Bytes(serial.rbegin(), serial.rend()); }

// Serves two ends: it packs two request frames into one byte sequence, and it puts the 13 serial
// bytes in front of a factory block. The first argument is taken by value, so the caller's bytes
// stay as they were.
Bytes Joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(SimQ1BlockTest, ANewPanelNamesItselfInItsBlocks)
{
    const Bytes user = panel->Block(SimQ1Block::User);
    ASSERT_EQ(user.size(), 256u);
    EXPECT_EQ(user[0] | (user[1] << 8), 12);
    // 243 + 13 = 256, so the serial bytes run exactly to the end of the block.
    EXPECT_EQ(Bytes(user.begin() + 243, user.end()), SerialKey("SIMQ1PANEL001"));
    EXPECT_EQ(panel->Identity().serial, "SIMQ1PANEL001");
    EXPECT_EQ(panel->Identity().productNo, 12);
    // Panel 192.168.8.40 sending to 192.168.8.100:32896 (bytes 107-110 highest first, 105 little-endian).
    EXPECT_EQ(Bytes(user.begin() + 105, user.begin() + 111), Hex("80 80 64 08 A8 C0"));
    EXPECT_EQ(Bytes(user.begin() + 95, user.begin() + 99), Hex("28 08 A8 C0"));
    EXPECT_EQ(user[58], 2); // soft trigger
    // Both blocks of a new panel start with the same content; the write tests below rely on this.
    EXPECT_EQ(panel->Block(SimQ1Block::Factory), user);
}

TEST_F(SimQ1BlockTest, TheUserBlockIsReadWithLength261AndSetByteByByte)
{
    ASSERT_TRUE(panel->SetBlockBytes(SimQ1Block::User, 58, {3}));
    ASSERT_TRUE(panel->SetBlockBytes(SimQ1Block::User, 90, {1, 1}));
    // The serial is stored last character first, so byte 255 holds its first character; the
    // Identity() check below depends on that.
    ASSERT_TRUE(panel->SetBlockBytes(SimQ1Block::User, 255, {'X'}));
    // Two bytes at 255 would reach offset 256, one past the block, so the whole write is refused
    // and the 'X' stays.
    EXPECT_FALSE(panel->SetBlockBytes(SimQ1Block::User, 255, {1, 2}));
    // An offset past the end is refused even when there is nothing to write.
    EXPECT_FALSE(panel->SetBlockBytes(SimQ1Block::Both, 257, {}));
    const auto frames = Exchange(Joined(Request(0, 0x00), Request(1, 0x75)));
    ASSERT_EQ(frames.size(), 2u);
    const Bytes& answer = frames[1];
    // The length field is big-endian at bytes 5 and 6 and counts 5 bytes besides the payload: 256
    // + 5 = 261.
    EXPECT_EQ((answer[5] << 8) | answer[6], 261);
    EXPECT_EQ(answer[9], 0x80);
    EXPECT_EQ(answer[10], 0x75);
    const Bytes block = PayloadOf(answer);
    EXPECT_EQ(block, panel->Block(SimQ1Block::User));
    EXPECT_EQ(block[58], 3);
    EXPECT_EQ(block[90], 1);
    EXPECT_EQ(block[91], 1);
    EXPECT_EQ(block[255], 'X');
    EXPECT_EQ(panel->Identity().serial[0], 'X');
    // The writes named the user block alone, so the factory block still has its default trigger
    // mode.
    EXPECT_EQ(panel->Block(SimQ1Block::Factory)[58], 2);
}

TEST_F(SimQ1BlockTest, AnIdentityOfAnotherSerialLengthIsRefused)
{
    EXPECT_FALSE(panel->SetIdentity({12, "SHORT"}));
    ASSERT_TRUE(panel->SetIdentity({41, "ABCDEFGHIJKLM"}));
    for (SimQ1Block which : {SimQ1Block::User, SimQ1Block::Factory}) {
        const Bytes block = panel->Block(which);
        EXPECT_EQ(block[0], 41);
        EXPECT_EQ(Bytes(block.begin() + 243, block.end()), SerialKey("ABCDEFGHIJKLM"));
    }
}

struct WriteCase {
    const char* name;
    uint8_t command;
    // 256 is the one length accepted; 255 and 257 test the two sides of that limit.
    size_t payloadBytes;  // of a changed user block
    uint8_t ack;
    bool written;
};

class SimQ1UserWriteTest : public SimQ1Fixture, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SimQ1UserWriteTest, AWholeBlockIsWrittenAndReadBack)
{
    const WriteCase& c = GetParam();
    const Bytes before = panel->Block(SimQ1Block::User);
    Bytes block = before;
    block[107] = 7; // another destination address
    block[50] = 0;
    // Resizing after the edits keeps the changed bytes in place: 255 drops the last byte, 257
    // appends a zero.
    block.resize(c.payloadBytes, 0);
    // The read carries number 2 in the refused cases as well: under strict numbering a refused
    // write still uses up number 1.
    ASSERT_EQ(Acks({Request(0, 0x00), Request(1, c.command, block), Request(2, 0x75)}),
              (std::vector<uint8_t>{0x80, c.ack, 0x80}));
    const Bytes now = PayloadOf(sink.Frames()[2]);
    EXPECT_EQ(now, panel->Block(SimQ1Block::User));
    // A refused write must leave the old byte; a partly written block would show 7 here.
    EXPECT_EQ(now[107], c.written ? 7 : before[107]);
    EXPECT_EQ(panel->Violations().empty(), c.written);
    // `before` is a copy of the user block, yet it can stand for the factory block because the two
    // start out equal.
    EXPECT_EQ(panel->Block(SimQ1Block::Factory), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimQ1UserWriteTest,
                         ::testing::Values(WriteCase{"Ram", 0x74, 256, 0x80, true}, WriteCase{"Rom", 0x76, 256, 0x80, true},
                                           WriteCase{"RomShort", 0x76, 255, 0x81, false},
                                           WriteCase{"RamLong", 0x74, 257, 0x81, false}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(SimQ1BlockTest, TheFactoryBlockIsReadWithThirteenZeroBytes)
{
    // Makes the two blocks differ at byte 58 (0 against the default 2), so an answer built from
    // the user block by mistake would be caught.
    ASSERT_TRUE(panel->SetBlockBytes(SimQ1Block::Factory, 58, {0}));
    const auto frames = Exchange(Joined(Request(0, 0x00), Request(1, 0x7E, Bytes(13, 0))), SimChannel::Broadcast);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ((frames[1][5] << 8) | frames[1][6], 261);
    EXPECT_EQ(PayloadOf(frames[1]), panel->Block(SimQ1Block::Factory));
    EXPECT_EQ(PayloadOf(frames[1])[58], 0);
    EXPECT_TRUE(panel->Violations().empty());
}

struct FactoryWriteCase {
    const char* name;
    Bytes serialBytes;
    size_t blockBytes;
    uint8_t ack;
};

class SimQ1FactoryWriteTest : public SimQ1Fixture, public ::testing::WithParamInterface<FactoryWriteCase> {};

TEST_P(SimQ1FactoryWriteTest, TheSerialBytesMustNameThisPanel)
{
    const FactoryWriteCase& c = GetParam();
    const Bytes before = panel->Block(SimQ1Block::Factory);
    Bytes block = before;
    block[58] = 3;
    block.resize(c.blockBytes, 0);
    // The payload is the serial key followed by the block: 13 + 256 = 269 bytes in the full-size
    // cases, 13 + 200 = 213 for the short block.
    ASSERT_EQ(Acks({Request(0, 0x00, {}), Request(1, 0x7F, Joined(c.serialBytes, block))}),
              (std::vector<uint8_t>{0x80, c.ack}));
    const bool written = c.ack == 0x80;
    // Byte 58 tells the outcome: 3 from the new block, or the default 2 when the write was
    // refused.
    EXPECT_EQ(panel->Block(SimQ1Block::Factory)[58], written ? 3 : 2);
    EXPECT_EQ(panel->Violations().empty(), written);
}

// The refused cases differ from the accepted one in either the key or the block length, so each
// refusal has a single cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimQ1FactoryWriteTest,
    ::testing::Values(FactoryWriteCase{"ItsOwnSerialLastCharacterFirst", SerialKey("SIMQ1PANEL001"), 256, 0x80},
                      FactoryWriteCase{"ItsSerialFirstCharacterFirst", Bytes{'S', 'I', 'M', 'Q', '1', 'P', 'A', 'N', 'E', 'L', '0', '0', '1'}, 256, 0x81},
                      FactoryWriteCase{"AnotherSerial", SerialKey("SIMQ1PANEL002"), 256, 0x81},
                      FactoryWriteCase{"NoSerial", Bytes(13, 0xFF), 256, 0x81},
                      FactoryWriteCase{"AShortBlock", SerialKey("SIMQ1PANEL001"), 200, 0x81}),
    [](const ::testing::TestParamInfo<FactoryWriteCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace simq1
