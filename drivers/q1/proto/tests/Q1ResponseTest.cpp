/*
 * Checks CQ1Response, which reads fields straight out of a received frame without copying it.
 * Image packets and answers share the view but use the bytes differently, and fields past the
 * delivered bytes read as zero or null. An answer's data is taken in sequence by ReadU16 and
 * ReadBytes, which advance a common cursor that ResetCursor and SetFrame put back to the start. A
 * table runs reads against both limits, the length field and the delivered size.
 */
#include "drivers/q1/proto/Q1Response.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/q1/proto/tests/Q1Bytes.h"

namespace q1 {
namespace {

using test::Bytes;
using test::Hex;

TEST(Q1ResponseViewTest, ReadsTheFieldsOfAnImagePacket)
{
    // Byte 3 (99) belongs to none of the fields read here. The 16-bit fields at 4, 6 and 8 are
    // little-endian, so 34 12 is 0x1234, unlike the length field and data words of an answer,
    // which go high byte first.
    const Bytes packet = Hex("22 AB 03 99 34 12 78 56 BC 9A 01 02 03 04 EE EE");
    const CQ1Response view(packet.data(), static_cast<uint32_t>(packet.size()));
    EXPECT_EQ(view.Prefix(), Enm_Q1Prefix_Image22);
    EXPECT_EQ(view.SubFrame(), 0x03);
    EXPECT_EQ(view.FrameNo(), 0x1234);
    EXPECT_EQ(view.PacketNo(), 0x5678);
    EXPECT_EQ(view.PositionWord(), 0x9ABC);
    ASSERT_NE(view.Data(), nullptr);
    // The view points into the caller's buffer, so the buffer has to outlive it.
    EXPECT_EQ(view.Data(), packet.data() + 10);
}

TEST(Q1ResponseViewTest, ReadsTheFieldsOfAnAnswer)
{
    // Ack (87) is at byte 9 and the command (05) at byte 10; in a request the command is at 9.
    const Bytes answer = Hex("55 AB 00 00 55 00 07 2A 00 87 05 11 A5 00 00 AA");
    const CQ1Response view(answer.data(), static_cast<uint32_t>(answer.size()));
    EXPECT_EQ(view.Prefix(), Enm_Q1Prefix_Response);
    EXPECT_EQ(view.Length(), 7);
    ASSERT_NE(view.SeqNo(), nullptr);
    EXPECT_EQ(*view.SeqNo(), 0x2A);
    EXPECT_EQ(*view.Byte8(), 0x00);
    EXPECT_EQ(*view.Ack(), 0x87);
    EXPECT_EQ(*view.Cmd(), 0x05);
    EXPECT_EQ(*view.Byte11(), 0x11);
}

TEST(Q1ResponseViewTest, ViewsPastTheFrameGiveNothing)
{
    // Six bytes are just enough for the word at 4-5. The length field at 5-6 lacks its second
    // byte, so it reads 0 rather than half a value.
    const Bytes shortFrame = Hex("55 AB 00 00 55 00");
    const CQ1Response view(shortFrame.data(), static_cast<uint32_t>(shortFrame.size()));
    EXPECT_EQ(view.Prefix(), Enm_Q1Prefix_Response);
    EXPECT_EQ(view.FrameNo(), 0x0055); // bytes 4-5, little-endian
    EXPECT_EQ(view.PacketNo(), 0);
    EXPECT_EQ(view.PositionWord(), 0);
    EXPECT_EQ(view.Length(), 0);
    EXPECT_EQ(view.SeqNo(), nullptr);
    EXPECT_EQ(view.Ack(), nullptr);
    EXPECT_EQ(view.Cmd(), nullptr);
    EXPECT_EQ(view.Byte11(), nullptr);
    EXPECT_EQ(view.Data(), nullptr);

    // A view without a frame gives zeros as well, so callers can ask for these values before a
    // frame is set.
    const CQ1Response none;
    EXPECT_EQ(none.Prefix(), 0);
    EXPECT_EQ(none.SubFrame(), 0);
    EXPECT_EQ(none.FrameLength(), 0);
}

/// One read after `skip` data bytes were taken.
struct ReadCase {
    const char* name;
    std::string frame; ///< hex, exactly as delivered
    // Taken first with ReadBytes, so that the read under test starts with the cursor here.
    uint16_t skip;
    uint16_t count; ///< 0: the 16-bit reader, else a block of this many bytes
    bool ok;
    std::string bytes; ///< hex of what the read gives
};

// Frames: 55 AB 00 00 55, the length field, 07 00 80 02 00, the data.
std::vector<ReadCase> ReadCases()
{
    // Data starts at byte 12. A read of n bytes needs a length field of at least cursor + n + 5,
    // the 5 being bytes 7 to 11. A second word thus needs 2 + 2 + 5 = 9, and 8 is refused even
    // though its bytes arrived. The read must also end within the delivered bytes: with 14
    // delivered, the word at 12 is read and the one at 14 is not.
    return {
        {"WordWithLengthFieldSeven", "55AB000055 0007 07008002 00 1234 00AA", 0, 0, true, "1234"},
        {"WordBelowCursorPlusSeven", "55AB000055 0006 07008002 00 1234 00AA", 0, 0, false, ""},
        {"SecondWordNeedsLengthFieldNine", "55AB000055 0009 07008002 00 1234 5678 00AA", 2, 0, true, "5678"},
        {"SecondWordPastLengthField", "55AB000055 0008 07008002 00 1234 5678 00AA", 2, 0, false, ""},
        {"BlockWithLengthFieldNPlusFive", "55AB000055 0008 07008002 00 A1A2A3 00AA", 0, 3, true, "A1A2A3"},
        {"BlockBelowCursorPlusNPlusFive", "55AB000055 0007 07008002 00 A1A2A3 00AA", 0, 3, false, ""},
        {"BlockAfterCursor", "55AB000055 000A 07008002 00 A1A2A3A4A5 00AA", 2, 3, true, "A3A4A5"},
        {"BlockPastLengthFieldAfterCursor", "55AB000055 0009 07008002 00 A1A2A3A4A5 00AA", 2, 3, false, ""},
        {"BlockOfAnswerWithoutData", "55AB000055 0005 07008002 00 00AA", 0, 5, false, ""},
        // The length field claims more than arrived: the delivered bytes end
        // the read.
        {"WordPastDeliveredBytes", "55AB000055 0009 07008002 00 1234", 2, 0, false, ""},
        {"WordWithinDeliveredBytes", "55AB000055 0009 07008002 00 1234", 0, 0, true, "1234"},
        {"BlockPastDeliveredBytes", "55AB000055 0100 07008002 00 A1A2A3", 0, 4, false, ""},
        {"WordOfTwelveByteFrame", "55AB000055 0100 07008002 00", 0, 0, false, ""},
        // Only answers carry data.
        {"WordOfImagePacket", "22AB000055 0007 07008002 00 1234 00AA", 0, 0, false, ""},
        {"BlockOfImagePacket", "11AB000055 0008 07008002 00 A1A2A3 00AA", 0, 3, false, ""},
    };
}

class Q1ResponseReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Q1ResponseReadTest, ReadsWithinLengthFieldAndDeliveredBytes)
{
    const ReadCase& c = GetParam();
    const Bytes frame = Hex(c.frame);
    // An exactly sized heap copy, so that a read past the frame shows under
    // the address sanitizer.
    const std::vector<uint8_t> exact(frame);
    CQ1Response view(exact.data(), static_cast<uint32_t>(exact.size()));
    if (c.skip != 0) {
        std::vector<uint8_t> skipped(c.skip);
        // Stops the test if the skip fails, or the read under test would start from the wrong
        // place.
        ASSERT_TRUE(view.ReadBytes(skipped.data(), c.skip));
    }
    ASSERT_EQ(view.Cursor(), c.skip);

    Bytes got;
    if (c.count == 0) {
        // A marker no case expects, so an untouched output can be told from a zero written on
        // failure.
        uint16_t value = 0xBEEF;
        EXPECT_EQ(view.ReadU16(value), c.ok);
        if (c.ok) {
            // Split high byte first to match the frame: data 12 34 must read as 0x1234.
            got = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        } else {
            EXPECT_EQ(value, 0xBEEF); // a failed read leaves the output
        }
    } else {
        std::vector<uint8_t> block(c.count, 0xEE);
        EXPECT_EQ(view.ReadBytes(block.data(), c.count), c.ok);
        if (c.ok) {
            got = block;
        } else {
            EXPECT_EQ(block, std::vector<uint8_t>(c.count, 0xEE));
        }
    }
    EXPECT_EQ(got, Hex(c.bytes));
    // A good read moves the cursor by 2 for a word or by the block's size; a refused one leaves
    // it, so the caller can still try a shorter read.
    EXPECT_EQ(view.Cursor(), c.ok ? c.skip + (c.count == 0 ? 2 : c.count) : c.skip);
}

INSTANTIATE_TEST_SUITE_P(Reads, Q1ResponseReadTest, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(Q1ResponseCursorTest, ResetReadsTheDataAgainAndSetFrameStartsOver)
{
    // Field 9 leaves 9 - 5 = 4 data bytes, two words, so the third read below is refused although
    // two closing bytes follow in the buffer.
    const Bytes answer = Hex("55 AB 00 00 55 00 09 01 00 80 06 00 A5 00 5A 00 00 AA");
    CQ1Response view(answer.data(), static_cast<uint32_t>(answer.size()));
    uint16_t first = 0, second = 0, again = 0;
    ASSERT_TRUE(view.ReadU16(first));
    ASSERT_TRUE(view.ReadU16(second));
    EXPECT_EQ(first, 0xA500);
    EXPECT_EQ(second, 0x5A00);
    EXPECT_FALSE(view.ReadU16(again));
    view.ResetCursor();
    ASSERT_TRUE(view.ReadU16(again));
    EXPECT_EQ(again, 0xA500);

    // The cursor stands at 2 here, so a SetFrame that kept it would be noticed, even with the same
    // frame.
    view.SetFrame(answer.data(), static_cast<uint32_t>(answer.size()));
    EXPECT_EQ(view.Cursor(), 0);
}

TEST(Q1ResponseCursorTest, BlockReadRefusesANullDestination)
{
    // Field 8 allows the three bytes (0 + 3 + 5), so the refusal comes from the null destination
    // alone.
    const Bytes answer = Hex("55 AB 00 00 55 00 08 01 00 80 75 00 A1 A2 A3 00 AA");
    CQ1Response view(answer.data(), static_cast<uint32_t>(answer.size()));
    EXPECT_FALSE(view.ReadBytes(nullptr, 3));
    EXPECT_EQ(view.Cursor(), 0);
    // Zero bytes need no destination, so null is accepted.
    EXPECT_TRUE(view.ReadBytes(nullptr, 0));
}

} // namespace
} // namespace q1
