/*
 * Checks, byte by byte, the frame that the request base class and its command template build. A
 * request starts with a fixed header and a zero length field; the setters fill in single bytes,
 * and the length and closing AA are seen in the finished frame that FrameOf returns. The last test
 * copies a derived request into a plain base object.
 */
#include "drivers/q1/proto/Q1Request.h"

#include <gtest/gtest.h>

#include <vector>

#include "drivers/q1/proto/Q1UpgradeRequests.h"
#include "drivers/q1/proto/tests/Q1Bytes.h"

namespace q1 {
namespace {

using test::Bytes;
using test::FrameOf;
using test::Hex;

TEST(Q1RequestTest, NewRequestHoldsHeaderAndTwoZeroPayloadBytes)
{
    CQ1Request request;
    EXPECT_EQ(request.PayloadLength(), 2);
    EXPECT_EQ(Bytes(request.Packet(), request.Packet() + 12), Hex("55 AB 00 00 55 00 00 00 00 00 00 00"));
    EXPECT_EQ(request.GetChecksum(), 0);
}

TEST(Q1RequestTest, RequestWithoutPayloadGoesOutAsFourteenBytes)
{
    CQ1RequestT<5> clear;
    clear.SetSeqNo(7);
    EXPECT_EQ(FrameOf(clear), Hex("55 AB 00 00 55 00 05 07 00 05 00 00 00 AA"));
    EXPECT_EQ(clear.LengthField(), 5);
    EXPECT_EQ(clear.SeqNo(), 7);
    EXPECT_EQ(clear.Reserved(), 0);
    EXPECT_EQ(clear.Cmd(), 0x05);
}

TEST(Q1RequestTest, CommandCodeIsTheLowByteOfTheTemplateNumber)
{
    CQ1RequestT<117> read;
    CQ1RequestT<0x1FE> wrapped;
    EXPECT_EQ(FrameOf(read), Hex("55 AB 00 00 55 00 05 00 00 75 00 00 00 AA"));
    EXPECT_EQ(wrapped.Cmd(), 0xFE);
}

TEST(Q1RequestTest, FinalizeTwiceGivesTheSameFrame)
{
    CQ1RequestT<0x24> request;
    request.SetSeqNo(200);
    const Bytes first = FrameOf(request);
    // Repeating the step must not append a second ending or grow the length, so a request can be
    // sent again.
    EXPECT_EQ(FrameOf(request), first);
    EXPECT_EQ(request.Finalize(), 14);
}

TEST(Q1RequestTest, SettersChangeOnlyTheirByte)
{
    CQ1RequestT<2> request;
    request.SetSeqNo(0x11);
    request.SetReserved(0x22);
    request.SetCmd(0x33);
    EXPECT_EQ(FrameOf(request), Hex("55 AB 00 00 55 00 05 11 22 33 00 00 00 AA"));
}

TEST(Q1RequestTest, ACopyThroughTheBaseKeepsFrameAndPayloadLength)
{
    const std::vector<uint8_t> data = {0xAA, 0xBB, 0xCC};
    CQ1Request_DownLoadFirmwareData packet(7, data);
    packet.SetSeqNo(9);
    CQ1Request last;
    // The assignment slices the derived object, so the bytes and the payload length must live in
    // the base class; 3 index bytes and 3 data bytes give the 6 checked below.
    last = packet; // the command link keeps the last request sent this way
    EXPECT_EQ(last.PayloadLength(), 6);
    EXPECT_EQ(FrameOf(last), Hex("55 AB 00 00 55 00 09 09 00 E1 00 00 07 AA BB CC 00 AA"));
}

} // namespace
} // namespace q1
