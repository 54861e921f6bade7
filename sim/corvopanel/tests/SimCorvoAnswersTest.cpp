// What the Corvo panel answers from its model: the user block (117), its
// writes (116, 118), the factory block addressed by serial (126, 127), the
// synchronisation and the release (0), the stop (4), and 0x80 with no data
// for every other command.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/corvopanel/tests/SimCorvoFixture.h"

namespace simcorvo {

namespace {

// A block whose every byte tells its offset apart from the defaults.
Bytes Pattern(uint8_t salt)
{
    // Each byte is offset * 7 + salt, cut to 8 bits: with salt 3, byte 40 is 283 - 256 = 27. As 7
    // is odd, values repeat only after 256 bytes, so data shifted by a few bytes shows up in a
    // comparison.
    Bytes block(kBlockSize);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + salt);
    return block;
}

// Takes `head` by value and extends that copy, so the caller's bytes stay as they were.
Bytes Concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class SimCorvoAnswersTest : public SimCorvoFixture {
protected:
    void SetUp() override
    {
        SimCorvoFixture::SetUp();
        Lenient();
    }
    /// The one answer to `request`.
    Bytes AnswerTo(const Bytes& request, SimChannel channel = SimChannel::Command)
    {
        // Frames of an earlier exchange would otherwise count towards the one answer expected
        // here.
        sink.Clear();
        const auto frames = Exchange(request, channel);
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        // Without a frame the caller gets empty bytes.
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? Bytes{} : frames[0];
    }
};

TEST_F(SimCorvoAnswersTest, TheUserBlockOfANewPanelHoldsItsDefaults)
{
    const Bytes answer = AnswerTo(Request(4, kCmdReadUser));
    // The frame adds 14 bytes to the block. The ASSERT also protects the reads by index below.
    ASSERT_EQ(answer.size(), kBlockSize + 14);
    EXPECT_EQ(answer[9], 0x80);
    EXPECT_EQ(answer[10], kCmdReadUser);
    const Bytes block = PayloadOf(answer);
    EXPECT_EQ(block, panel->Block(SimCorvoBlock::User));
    EXPECT_EQ(block[0], 12); // product, little-endian
    EXPECT_EQ(block[1], 0);
    EXPECT_EQ(block[58], 2); // trigger mode
    // The 13 bytes at 243 to 255 hold the serial in its stored form, last character first.
    EXPECT_EQ(Bytes(block.begin() + 243, block.begin() + 256), StoredSerial());
    // Both blocks start out equal; tests that must tell them apart have to change one first.
    EXPECT_EQ(panel->Block(SimCorvoBlock::Factory), block);
    const Bytes wifi = panel->WifiBlock();
    ASSERT_EQ(wifi.size(), kWifiBlockSize);
    EXPECT_EQ(wifi[2], 'U');
    EXPECT_EQ(wifi[3], 'S');
}

TEST_F(SimCorvoAnswersTest, NamedFieldsSitAtTheirOffsets)
{
    SimCorvoFields fields;
    fields.productNo = 0x0134;
    fields.serial = "ABCDEFGHIJKLM";
    fields.binningMode = 3;
    fields.triggerMode = 5;
    fields.expWindowMs = 0x1234;
    fields.prepCapMode = 6;
    fields.selfCapEnable = 1;
    fields.hwOffsetType = 2;
    fields.zoomMode = 4;
    fields.freesyncSubFlow = 2;
    fields.offsetBase = 0xBEEF;
    ASSERT_TRUE(panel->SetFields(SimCorvoBlock::User, fields));
    const Bytes block = panel->Block(SimCorvoBlock::User);
    // Two-byte fields lie low byte first: 0x0134 gives 0x34 at 0 and 0x01 at 1. The serial is
    // stored backwards, so its last letter M is at 243 and its first letter A at 255.
    const std::vector<std::pair<size_t, uint8_t>> expected = {
        {0, 0x34}, {1, 0x01}, {50, 3}, {58, 5}, {75, 0x34}, {76, 0x12}, {90, 6}, {91, 1}, {125, 2},
        {129, 4}, {148, 2}, {281, 0xEF}, {282, 0xBE}, {243, 'M'}, {255, 'A'}};
    for (const auto& [offset, value] : expected) EXPECT_EQ(block[offset], value) << "byte " << offset;
    // Reading the fields turns the serial round again, so it compares equal to the text that was
    // set.
    EXPECT_EQ(panel->Fields(SimCorvoBlock::User).serial, fields.serial);
    EXPECT_EQ(panel->Fields(SimCorvoBlock::Factory).serial, "SIMCORVOPNL01"); // the other block stays
    fields.serial = "SHORT";
    // Five characters cannot fill the 13 bytes of the serial, so the call is refused.
    EXPECT_FALSE(panel->SetFields(SimCorvoBlock::Both, fields));
}

// Runs once per write command. The parameter also salts the pattern, so the two commands store
// different blocks.
class SimCorvoUserWriteTest : public SimCorvoAnswersTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(SimCorvoUserWriteTest, StoresTheBlockThatTheNextReadAnswers)
{
    const Bytes factory = panel->Block(SimCorvoBlock::Factory);
    const Bytes block = Pattern(GetParam());
    EXPECT_EQ(AnswerTo(Request(5, GetParam(), block)), Response(5, 0x80, GetParam()));
    EXPECT_EQ(panel->Block(SimCorvoBlock::User), block);
    EXPECT_EQ(PayloadOf(AnswerTo(Request(6, kCmdReadUser))), block);
    // The factory block was saved before the write, to prove that a user write leaves it alone.
    EXPECT_EQ(panel->Block(SimCorvoBlock::Factory), factory);
    EXPECT_TRUE(panel->Violations().empty());

    // A block of the wrong size is refused and changes nothing.
    EXPECT_EQ(AnswerTo(Request(7, GetParam(), Bytes(kBlockSize - 1, 0x11))), Response(7, 0xC2, GetParam()));
    EXPECT_EQ(panel->Block(SimCorvoBlock::User), block);
    EXPECT_EQ(panel->Violations().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Commands, SimCorvoUserWriteTest, ::testing::Values(uint8_t{0x74}, uint8_t{0x76}));

TEST_F(SimCorvoAnswersTest, TheFactoryBlockIsReadByItsSerialOrByZerosOnTheBroadcast)
{
    // A new panel's blocks are equal. These two bytes make the factory block differ, so an answer
    // taken from the user block by mistake fails the comparison.
    ASSERT_TRUE(panel->SetBlockBytes(SimCorvoBlock::Factory, 300, {0xFA, 0xCE}));
    const Bytes factory = panel->Block(SimCorvoBlock::Factory);
    // 13 zeros in place of a serial match whichever panel hears the broadcast.
    EXPECT_EQ(PayloadOf(AnswerTo(Request(1, kCmdReadFactory, Bytes(13, 0)), SimChannel::Broadcast)), factory);
    EXPECT_EQ(PayloadOf(AnswerTo(Request(2, kCmdReadFactory, StoredSerial()), SimChannel::Broadcast)), factory);

    // Another panel's serial: this panel keeps quiet.
    sink.Clear();
    Bytes other = StoredSerial();
    // The stored serial runs backwards, so its first byte is the final 1 of SIMCORVOPNL01; a 2
    // there makes it another panel's.
    other[0] = '2';
    // Uses Exchange directly, because AnswerTo fails unless exactly one frame comes back.
    EXPECT_TRUE(Exchange(Request(3, kCmdReadFactory, other), SimChannel::Broadcast).empty());
}

TEST_F(SimCorvoAnswersTest, TheFactoryWriteStoresTheBlockForItsSerialOnly)
{
    const Bytes user = panel->Block(SimCorvoBlock::User);
    Bytes block = Pattern(3);
    const Bytes serial = StoredSerial();
    // The pattern would otherwise overwrite bytes 243 to 255 and give the panel a new serial,
    // while the last request of this test still addresses it by the old one.
    std::copy(serial.begin(), serial.end(), block.begin() + 243); // the panel keeps its serial
    // The payload is the 13 serial bytes that address the panel, then the whole block.
    EXPECT_EQ(AnswerTo(Request(1, kCmdWriteFactory, Concat(StoredSerial(), block)), SimChannel::Broadcast),
              Response(1, 0x80, kCmdWriteFactory));
    EXPECT_EQ(panel->Block(SimCorvoBlock::Factory), block);
    EXPECT_EQ(panel->Block(SimCorvoBlock::User), user);
    EXPECT_EQ(PayloadOf(AnswerTo(Request(2, kCmdReadFactory, Bytes(13, 0)), SimChannel::Broadcast)), block);

    // Zeros address no panel for a write; another serial neither.
    sink.Clear();
    // Zeros are enough for a read but not for a write: the panel neither answers nor stores.
    EXPECT_TRUE(Exchange(Request(3, kCmdWriteFactory, Concat(Bytes(13, 0), Pattern(9))), SimChannel::Broadcast).empty());
    EXPECT_EQ(panel->Block(SimCorvoBlock::Factory), block);
    // Its own serial with a short block: refused.
    EXPECT_EQ(AnswerTo(Request(4, kCmdWriteFactory, Concat(StoredSerial(), Bytes(100, 1))), SimChannel::Broadcast)[9],
              0xC2);
    EXPECT_EQ(panel->Block(SimCorvoBlock::Factory), block);
}

TEST_F(SimCorvoAnswersTest, TheSyncAndTheReleaseGetOneAnswerAndTellTheControlState)
{
    // Release and sync are both command 0 and get the same answer apart from the number; only
    // controlReleased shows which one the panel understood.
    EXPECT_EQ(AnswerTo(Release(4)), Response(4, 0x80, 0x00));
    EXPECT_TRUE(panel->Status().controlReleased);
    EXPECT_EQ(AnswerTo(Sync(5), SimChannel::Broadcast), Response(5, 0x80, 0x00));
    EXPECT_FALSE(panel->Status().controlReleased);
    // Command 0 in any other form is no request of the driver's.
    EXPECT_EQ(AnswerTo(Request(6, 0x00, {0x01, 0x02, 0x03})), Response(6, 0xC2, 0x00));
    EXPECT_EQ(panel->Violations().size(), 1u);
}

TEST_F(SimCorvoAnswersTest, TheStopAndCommandsWithoutAModelAnswer0x80WithoutData)
{
    // The two data bytes are there to show that they neither matter nor come back. The cast prints
    // the command as a number if a check fails.
    for (uint8_t command : {uint8_t{0x04}, uint8_t{0x01}, uint8_t{0x10}, uint8_t{0x16}})
        EXPECT_EQ(AnswerTo(Request(9, command, {0x01, 0x02})), Response(9, 0x80, command)) << int(command);
}

TEST_F(SimCorvoAnswersTest, TheModelOutlivesALinkAndResetRestoresIt)
{
    const Bytes block = Pattern(1);
    ASSERT_EQ(AnswerTo(Request(1, 0x74, block))[9], 0x80);
    // The write was answered before the link closes, so the read on the new link shows that the
    // block belongs to the panel and not to the connection.
    connection.Close();
    ASSERT_EQ(Connect(), 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(PayloadOf(AnswerTo(Request(2, kCmdReadUser))), block);
    panel->Reset();
    // The pattern had left 58 * 7 + 1 = 407, cut to 151, in this byte, so a 2 can only come from
    // the reset.
    EXPECT_EQ(panel->Fields(SimCorvoBlock::User).triggerMode, 2);
    EXPECT_EQ(panel->Fields(SimCorvoBlock::User).serial, "SIMCORVOPNL01");
    EXPECT_NE(panel->Block(SimCorvoBlock::User), block);
}

} // namespace

} // namespace simcorvo
