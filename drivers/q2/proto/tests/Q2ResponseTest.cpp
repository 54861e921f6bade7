/*
 * Checks the read-only view that gives meaning to the bytes of a received frame. The view points
 * at the caller's bytes and keeps a cursor; fixed-position getters ignore the cursor, while the
 * Read calls move it through the payload. How much can be read depends on the kind of frame, its
 * length field and the bytes really delivered. ToDataBlock copies a frame out and rewrites a push
 * into the layout of a response.
 */
#include "drivers/q2/proto/Q2Response.h"

#include <gtest/gtest.h>

#include "drivers/q2/proto/tests/FrameBytes.h"

namespace q2 {

namespace {

/// The view of an exactly sized heap copy of the bytes, so that a read past
/// the delivered length shows under the address sanitizer.
struct Viewed {
    // The view points into the member bytes, so bytes has to be declared first: members are
    // initialised in declaration order. Copying a Viewed would leave the new view pointing at the
    // old object's bytes.
    explicit Viewed(const Bytes& b) : bytes(b), view(bytes.data(), static_cast<uint32_t>(bytes.size())) {}
    Bytes bytes;
    CQ2Response view;
};

// An empty block gives empty bytes without its data pointer being used.
Bytes BlockBytes(const CDataBlock& block)
{
    return block.Empty() ? Bytes() : Bytes(block.Data(), block.Data() + block.Length());
}

} // namespace

TEST(Q2ResponseTest, ResponseFieldsAndPayload)
{
    // Result 0x80 to command 0x75, sub-status 1, payload 12 34 56 78 9A BC.
    Viewed f(Hex("55 AB 00 00 55 00 0B 07 00 80 75 01 12 34 56 78 9A BC 00 AA"));
    CQ2Response& r = f.view;
    EXPECT_EQ(r.Head(), 0xAB55);
    EXPECT_FALSE(r.IsPush());
    EXPECT_EQ(*r.Prefix(), 0x00);
    EXPECT_EQ(r.Length(), 11);
    EXPECT_EQ(*r.SeqNo(), 7);
    EXPECT_EQ(*r.Result(), 0x80);
    EXPECT_EQ(*r.Cmd(), 0x75);
    EXPECT_EQ(*r.SubStatus(), 0x01);
    EXPECT_EQ(r.PayloadLength(), 6);
    // Always low byte first and taken from bytes 12 to 15, wherever the cursor stands.
    EXPECT_EQ(r.Value32(), 0x78563412u);

    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint8_t u8 = 0;
    ASSERT_TRUE(r.ReadU16(u16));
    EXPECT_EQ(u16, 0x1234); // high byte first
    ASSERT_TRUE(r.ReadU32(u32));
    EXPECT_EQ(u32, 0xBC9A7856u); // low byte first
    EXPECT_EQ(r.Cursor(), 6);
    // The payload is used up, although 00 AA still follows in the frame. A failed read must not
    // move the cursor.
    EXPECT_FALSE(r.ReadU8(u8));
    EXPECT_EQ(r.Cursor(), 6);
}

// A push has A5 at byte 2 and no sub-status, so its payload starts at byte 10 and is the length
// field minus 3: 6 - 3 = 3. Byte 9 answers for both Result() and Cmd().
TEST(Q2ResponseTest, PushFieldsAndPayload)
{
    Viewed f(Hex("55 AB A5 00 55 00 06 09 00 0A 11 22 33 00 AA"));
    CQ2Response& r = f.view;
    EXPECT_TRUE(r.IsPush());
    EXPECT_EQ(*r.Result(), 0x0A);
    EXPECT_EQ(*r.Cmd(), 0x0A);
    EXPECT_EQ(r.PayloadLength(), 3);
    uint8_t bytes[3] = {};
    ASSERT_TRUE(r.ReadBytes(bytes, 3));
    EXPECT_EQ(Bytes(bytes, bytes + 3), Hex("11 22 33"));
    EXPECT_FALSE(r.ReadBytes(bytes, 1));
}

// A response's payload starts at byte 12 and is the length field minus 5, here nothing. The
// closing bytes are present but must not be handed out as data.
TEST(Q2ResponseTest, ResponseWithLengthFiveHasNoPayload)
{
    Viewed f(Hex("55 AB 00 00 55 00 05 07 00 80 04 00 00 AA"));
    CQ2Response& r = f.view;
    EXPECT_EQ(r.PayloadLength(), 0);
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint8_t out[1] = {};
    EXPECT_FALSE(r.ReadU8(u8));
    EXPECT_FALSE(r.ReadU16(u16));
    EXPECT_FALSE(r.ReadU32(u32));
    EXPECT_FALSE(r.ReadBytes(out, 1));
    EXPECT_EQ(r.Cursor(), 0);
}

TEST(Q2ResponseTest, PushWithLengthFourHasOneByte)
{
    Viewed f(Hex("55 AB A5 00 55 00 04 07 00 0A 33 00 AA"));
    CQ2Response& r = f.view;
    uint16_t u16 = 0;
    // One byte is left and two are wanted: the read fails and must leave that byte for the next
    // call.
    EXPECT_FALSE(r.ReadU16(u16));
    uint8_t u8 = 0;
    ASSERT_TRUE(r.ReadU8(u8));
    EXPECT_EQ(u8, 0x33);
    EXPECT_FALSE(r.ReadU8(u8));
}

// A response length under 5, or a push length under 3, would turn into a huge count if the
// subtraction wrapped. It has to come out as 0, even with bytes 01 02 03 sitting where a payload
// would be.
TEST(Q2ResponseTest, LengthBelowTheHeaderNeverWraps)
{
    for (uint8_t l = 0; l < 5; ++l) {
        Viewed f(Hex("55 AB 00 00 55 00 00 07 00 80 04 00 01 02 03 00 AA"));
        // Changing the buffer is enough, because the view reads the length from these bytes when
        // asked.
        f.bytes[6] = l;
        EXPECT_EQ(f.view.PayloadLength(), 0) << int(l);
        uint8_t u8 = 0;
        EXPECT_FALSE(f.view.ReadU8(u8)) << int(l);
    }
    Viewed push(Hex("55 AB A5 00 55 00 02 07 00 0A 01 00 AA"));
    EXPECT_EQ(push.view.PayloadLength(), 0);
}

TEST(Q2ResponseTest, ReadersStopAtTheDeliveredBytes)
{
    // L claims 40 payload bytes; 4 were delivered.
    Viewed f(Hex("55 AB 00 00 55 00 2D 07 00 80 75 00 01 02 03 04"));
    CQ2Response& r = f.view;
    uint32_t u32 = 0;
    ASSERT_TRUE(r.ReadU32(u32));
    EXPECT_EQ(u32, 0x04030201u);
    uint8_t u8 = 0;
    EXPECT_FALSE(r.ReadU8(u8));
}

TEST(Q2ResponseTest, ZeroWordIsReadAsACommandFrame)
{
    Viewed f(Hex("00 00 00 00 55 00 06 07 00 80 75 00 42 00 AA"));
    uint8_t u8 = 0;
    ASSERT_TRUE(f.view.ReadU8(u8));
    EXPECT_EQ(u8, 0x42);
}

TEST(Q2ResponseTest, OtherFramesHaveNoPayload)
{
    Bytes control(34, 0);
    control[0] = 0xBA;
    control[1] = 0xAB;
    control[6] = 0x40; // a length field that would otherwise allow reads
    Viewed f(control);
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint8_t out[2] = {};
    EXPECT_FALSE(f.view.ReadU8(u8));
    EXPECT_FALSE(f.view.ReadU16(u16));
    EXPECT_FALSE(f.view.ReadU32(u32));
    EXPECT_FALSE(f.view.ReadBytes(out, 2));
}

TEST(Q2ResponseTest, ImageControlViews)
{
    Bytes frame(34);
    // Each byte holds its offset plus 1, so a value reveals where it was read: Word26 is 0x1C1B
    // because offsets 26 and 27 hold 1B and 1C. The words are low byte first.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i + 1);
    frame[0] = 0xBA;
    frame[1] = 0xAB;
    Viewed f(frame);
    const CQ2Response& r = f.view;
    EXPECT_EQ(r.Head(), 0xABBA);
    EXPECT_EQ(r.PacketNo(), 0x0605);
    EXPECT_EQ(r.RowCode(), 0x0807);
    EXPECT_EQ(r.FrameNo(), 0x0A09);
    EXPECT_EQ(r.Word4(), 0x0605);
    EXPECT_EQ(r.Word6(), 0x0807);
    EXPECT_EQ(r.Word8(), 0x0A09);
    EXPECT_EQ(r.Word10(), 0x0C0B);
    EXPECT_EQ(*r.Byte12(), 13);
    EXPECT_EQ(*r.Byte13(), 14);
    EXPECT_EQ(*r.Byte14(), 15);
    EXPECT_EQ(*r.Byte15(), 16);
    EXPECT_EQ(*r.Byte16(), 17);
    EXPECT_EQ(*r.Byte17(), 18);
    EXPECT_EQ(*r.Byte18(), 19);
    EXPECT_EQ(*r.Byte19(), 20);
    EXPECT_EQ(r.Word20(), 0x1615);
    EXPECT_EQ(*r.Byte22(), 23);
    EXPECT_EQ(*r.Byte23(), 24);
    EXPECT_EQ(*r.Byte24(), 25);
    EXPECT_EQ(r.Word26(), 0x1C1B);
    EXPECT_EQ(r.Value32(), 0x201F1E1Du); // bytes 28-31 in a control frame
    EXPECT_EQ(r.Word32(), 0x2221);
    EXPECT_EQ(r.Pixels(), f.bytes.data() + 16);
    EXPECT_EQ(*r.Byte8(), 9);
}

TEST(Q2ResponseTest, ViewsPastTheDeliveredBytesAreEmpty)
{
    // Eight bytes end just after the low byte of the sequence number. SeqNo() still has a byte to
    // point at, pointer getters further on give null, and number getters give 0.
    Viewed f(Hex("55 AB 00 00 55 00 05 07"));
    const CQ2Response& r = f.view;
    EXPECT_EQ(r.Length(), 5);
    ASSERT_NE(r.SeqNo(), nullptr);
    EXPECT_EQ(r.Byte8(), nullptr);
    EXPECT_EQ(r.Result(), nullptr);
    EXPECT_EQ(r.Cmd(), nullptr);
    EXPECT_EQ(r.SubStatus(), nullptr);
    EXPECT_EQ(r.FrameNo(), 0);
    EXPECT_EQ(r.Word10(), 0);
    EXPECT_EQ(r.Value32(), 0u);
    EXPECT_EQ(r.Word32(), 0);
    EXPECT_EQ(r.Pixels(), nullptr);

    const CQ2Response none;
    EXPECT_EQ(none.Head(), 0);
    EXPECT_EQ(none.Prefix(), nullptr);
    EXPECT_EQ(none.Length(), 0);
    EXPECT_EQ(none.PayloadLength(), 0);
    CQ2Response empty;
    uint8_t u8 = 0;
    EXPECT_FALSE(empty.ReadU8(u8)); // no frame: not a zero-word command frame
    EXPECT_TRUE(empty.ToDataBlock().Empty());
}

TEST(Q2ResponseTest, CopiesViewTheSameBytesFromTheSameCursor)
{
    Viewed f(Hex("55 AB 00 00 55 00 07 07 00 80 75 00 0A 0B 00 AA"));
    uint8_t u8 = 0;
    ASSERT_TRUE(f.view.ReadU8(u8));
    // The copy shares the frame bytes and starts at cursor 1, but from then on each object moves
    // its own cursor.
    CQ2Response copy(f.view);
    EXPECT_EQ(copy.Frame(), f.view.Frame());
    EXPECT_EQ(copy.Cursor(), 1);
    ASSERT_TRUE(copy.ReadU8(u8));
    EXPECT_EQ(u8, 0x0B);
    EXPECT_EQ(f.view.Cursor(), 1);
}

// The command 0A moves from byte 9 to byte 10, 80 takes its place as the result, and a zero
// sub-status follows, so 15 bytes become 17. The closing bytes become 00 00. The length field
// stays 6, and a response subtracts 5, so the readers reach only 11 although 22 and 33 are in the
// block.
TEST(Q2ResponseTest, PushBecomesASuccessfulResponseBlock)
{
    Viewed f(Hex("55 AB A5 00 55 00 06 09 00 0A 11 22 33 00 AA"));
    const CDataBlock block = f.view.ToDataBlock();
    EXPECT_EQ(BlockBytes(block), Hex("55 AB 00 00 55 00 06 09 00 80 0A 00 11 22 33 00 00"));

    CQ2Response view(block.Data(), block.Length());
    EXPECT_FALSE(view.IsPush());
    EXPECT_EQ(*view.Result(), 0x80);
    EXPECT_EQ(*view.Cmd(), 0x0A);
    EXPECT_EQ(view.PayloadLength(), 1); // 2 less than the push's
    uint8_t u8 = 0;
    ASSERT_TRUE(view.ReadU8(u8));
    EXPECT_EQ(u8, 0x11);
    EXPECT_FALSE(view.ReadU8(u8));
}

// A response is copied byte for byte into memory of its own. A push needs at least 12 bytes: 11
// give an empty block, while 12 give a block of 14.
TEST(Q2ResponseTest, ResponseBlockIsACopyAndShortFramesGiveNone)
{
    Viewed f(Hex("55 AB 00 00 55 00 06 07 00 80 75 00 42 00 AA"));
    const CDataBlock block = f.view.ToDataBlock();
    EXPECT_EQ(BlockBytes(block), f.bytes);
    EXPECT_NE(block.Data(), f.bytes.data());

    Viewed shortPush(Hex("55 AB A5 00 55 00 03 07 00 0A 00"));
    EXPECT_TRUE(shortPush.view.ToDataBlock().Empty());
    Viewed twelve(Hex("55 AB A5 00 55 00 03 07 00 0A 00 AA"));
    EXPECT_EQ(BlockBytes(twelve.view.ToDataBlock()), Hex("55 AB 00 00 55 00 03 07 00 80 0A 00 00 00"));
}

TEST(Q2ResponseTest, LongFramesAreViewedUpTo65535Bytes)
{
    Bytes big(70000, 0);
    big[0] = 0x66;
    big[1] = 0xAB;
    CQ2Response r(big.data(), static_cast<uint32_t>(big.size()));
    // The stored length stops at 65535. Plain truncation to 16 bits would have given 70000 - 65536
    // = 4464.
    EXPECT_EQ(r.FrameLength(), 0xFFFF);
    // With a null pointer the given count of 100 is dropped, so the view is empty.
    r.SetFrame(nullptr, 100);
    EXPECT_EQ(r.FrameLength(), 0);
}

} // namespace q2
