/*
 * Drives the base request class directly and compares whole frames byte for byte. Payload is
 * appended piece by piece, and the finished frame puts a ten-byte header before it and 00 AA after
 * it. The tests pin the rules of that step: a payload shorter than two bytes is padded, 1018 bytes
 * is the limit, and finishing twice changes nothing. Copies, text fields and IPv4 text are checked
 * the same way.
 */
#include "drivers/q2/proto/Q2Request.h"

#include <gtest/gtest.h>

#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/tests/FrameBytes.h"

namespace q2 {

namespace {

/// A request whose appends the test drives directly.
class OpenRequest : public CQ2RequestT<Q2CMD_STOP> {
public:
    using CQ2Request::AppendBytes;
    using CQ2Request::AppendFill;
    using CQ2Request::AppendIPv4;
    using CQ2Request::AppendTextField;
    using CQ2Request::AppendU16BE;
    using CQ2Request::AppendU16LE;
    using CQ2Request::AppendU32BE;
    using CQ2Request::AppendU32LE;
    using CQ2Request::AppendU8;
    using CQ2Request::SetFlags;
};

} // namespace

// The two bytes after command 04 are padding that counts as payload, so the length field is 2 + 3
// = 5.
TEST(Q2RequestTest, EmptyPayloadGoesOutAsFourteenBytes)
{
    CQ2RequestT<Q2CMD_STOP> stop;
    stop.SetSeqNo(5);
    EXPECT_EQ(FrameOf(stop), Hex("55 AB 00 00 55 00 05 05 00 04 00 00 00 AA"));
    EXPECT_EQ(stop.LengthField(), 5);
    EXPECT_EQ(stop.PayloadLength(), 2);
}

TEST(Q2RequestTest, OneByteGainsAZeroByte)
{
    OpenRequest r;
    r.SetSeqNo(9);
    r.AppendU8(0x7E);
    EXPECT_EQ(FrameOf(r), Hex("55 AB 00 00 55 00 05 09 00 04 7E 00 00 AA"));
}

TEST(Q2RequestTest, AppendStopsAtTheLongestPayload)
{
    OpenRequest r;
    r.AppendFill(0x11, 1017);
    r.AppendU16BE(0x2233); // would make 1019: skipped whole
    r.AppendU8(0x44);      // exactly 1018
    const Bytes before = FrameOf(r);
    // 10 header bytes, 1018 payload bytes and 2 closing bytes.
    ASSERT_EQ(before.size(), 1030u);
    EXPECT_EQ(r.LengthField(), 1021);
    EXPECT_EQ(before[10 + 1016], 0x11);
    EXPECT_EQ(before[10 + 1017], 0x44);
    EXPECT_EQ(before[1028], 0x00);
    EXPECT_EQ(before[1029], 0xAA);

    // The payload is full, so each kind of append from here on must leave the frame as it was,
    // even for a single byte.
    r.AppendU8(0x55);
    r.AppendU32LE(1);
    r.AppendU32BE(1);
    r.AppendU16LE(1);
    const uint8_t block[3] = {1, 2, 3};
    r.AppendBytes(block, 3);
    r.AppendTextField("x", 1);
    r.AppendIPv4("1.2.3.4");
    EXPECT_EQ(FrameOf(r), before);
}

TEST(Q2RequestTest, ABlockThatDoesNotFitIsSkippedWhole)
{
    OpenRequest r;
    r.AppendFill(0, 1000);
    const Bytes block(19, 0xEE);
    r.AppendBytes(block.data(), block.size());
    EXPECT_EQ(r.PayloadLength(), 1000);
    r.AppendBytes(block.data(), 18);
    EXPECT_EQ(r.PayloadLength(), 1018);
}

TEST(Q2RequestTest, FinalizeTwiceGivesTheSameFrame)
{
    OpenRequest r;
    r.AppendU32BE(0x01020304);
    const Bytes first = FrameOf(r);
    const Bytes second = FrameOf(r);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, Hex("55 AB 00 00 55 00 07 00 00 04 01 02 03 04 00 AA"));

    // Asking for the packet length already pads the empty payload to two bytes. The second call
    // must find them there and add no more.
    OpenRequest empty;
    EXPECT_EQ(empty.PacketLength(), 14);
    EXPECT_EQ(empty.PacketLength(), 14);
    EXPECT_EQ(empty.PayloadLength(), 2);
}

TEST(Q2RequestTest, CommandCodeIsTheLowByte)
{
    CQ2RequestT<Q2CMD_CONTROL_RELEASE> release;
    EXPECT_EQ(release.Cmd(), 0x00);
    CQ2RequestT<Q2CMD_GET_FPD_SELF_TEST_INFO> selfTest;
    EXPECT_EQ(selfTest.Cmd(), 0xC9);
    EXPECT_EQ(selfTest.Reserved(), 0);
}

TEST(Q2RequestTest, CopiesCarryBytesAndFlags)
{
    OpenRequest r;
    r.AppendU16LE(0xBEEF);
    r.SetFlags(true, false);
    r.SetSeqNo(77);
    CQ2Request copy(r);
    EXPECT_EQ(copy.Flag1(), 1);
    EXPECT_EQ(copy.Flag2(), 0);
    // The copy has a buffer of its own, so the two requests do not share frame bytes.
    EXPECT_NE(copy.Packet(), r.Packet());
    EXPECT_EQ(FrameOf(copy), FrameOf(r));
    EXPECT_EQ(copy.SeqNo(), 77);
    // The flags never enter the frame.
    OpenRequest plain;
    plain.AppendU16LE(0xBEEF);
    plain.SetSeqNo(77);
    EXPECT_EQ(FrameOf(plain), FrameOf(r));
}

TEST(Q2RequestTest, TextFieldsNeverShowAnEarlierText)
{
    OpenRequest r;
    r.AppendTextField("a-rather-long-user-name", 32);
    r.AppendTextField("pw", 32);
    // 40 letters are cut to the 32 of the field, which then has no zero byte at its end.
    r.AppendTextField(std::string(40, 'u'), 32);
    const Bytes payload = PayloadOf(r);
    EXPECT_EQ(payload, Join({Field("a-rather-long-user-name", 32), Field("pw", 32), Bytes(32, 'u')}));
}

TEST(Q2RequestTest, AddressesThatDoNotParseGoOutAsZeros)
{
    struct Case {
        const char* text;
        Bytes bytes;
    };
    // Text with three numbers gives four zeros and not a partly filled result, while a trailing
    // space is tolerated. An oversized last number is reduced, 260 - 256 = 4, and not refused.
    const Case cases[] = {
        {"192.168.8.10", Hex("C0 A8 08 0A")},
        {"10.0.0.1 ", Hex("0A 00 00 01")},
        {"1.2.3.260", Hex("01 02 03 04")}, // low 8 bits, as "%d" into a byte
        {"10.0.5", Hex("00 00 00 00")},
        {"", Hex("00 00 00 00")},
        {"host.example", Hex("00 00 00 00")},
    };
    for (const Case& c : cases) {
        // Appends add up, so each case starts from a fresh request.
        OpenRequest r;
        r.AppendIPv4(c.text);
        EXPECT_EQ(PayloadOf(r), c.bytes) << c.text;
    }
}

} // namespace q2
