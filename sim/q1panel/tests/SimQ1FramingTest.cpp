// The simulated Q1 panel reads the driver's frames: answers in response
// layout, partial sends joined, each channel on its own, resynchronisation
// at the next header, soft rules logged, answers on the process tick.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q1panel/tests/SimQ1Fixture.h"

namespace simq1 {

namespace {

using SimQ1FramingTest = SimQ1Fixture;

TEST_F(SimQ1FramingTest, TheHandshakeIsAnsweredInResponseLayoutAndLogged)
{
    // Request frame layout: header 55 AB 00 00 55, a big-endian length in bytes 5-6, the number in
    // 7, 0 in 8, the command in 9, then payload, checksum 0 and end byte AA. The length counts
    // from byte 7 to the end of the payload, so 5 means number, byte 8, command and two payload
    // bytes, and the frame is 9 + 5 = 14 bytes.
    const Bytes handshake = Hex("55 AB 00 00 55 00 05 00 00 00 00 00 00 AA");
    // Ties the Request helper to bytes spelled out by hand, as the other tests build their frames
    // with it.
    ASSERT_EQ(handshake, Request(0, 0x00));
    const auto frames = Exchange(handshake);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Hex("55 AB 00 00 55 00 05 00 00 80 00 00 00 AA"));

    const auto log = panel->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].direction, SimQ1Direction::FromDriver);
    EXPECT_EQ(log[0].tick, kStartTick);
    EXPECT_EQ(log[0].seqNo, 0);
    EXPECT_EQ(log[0].command, 0x00);
    EXPECT_EQ(log[0].verdict, SimQ1Verdict::Executed);
    EXPECT_EQ(log[1].direction, SimQ1Direction::ToDriver);
    EXPECT_EQ(log[1].result, 0x80);
    EXPECT_EQ(log[1].verdict, SimQ1Verdict::Sent);
    EXPECT_TRUE(panel->Violations().empty());
    EXPECT_EQ(panel->Status().expectedSeqNo, 1);
}

TEST_F(SimQ1FramingTest, FramesOfManyPartialSendsAreJoined)
{
    // Both frames go out in one buffer of 14 + 18 = 32 bytes, so the panel has to find the border
    // between them by the length field as well as join the pieces.
    connection.ScriptSends(SimChannel::Command, 3, -1);
    Bytes two = Request(0, 0x00);
    const Bytes second = Request(1, 0x08, {0x02, 0, 0, 0, 0, 0});
    two.insert(two.end(), second.begin(), second.end());
    const auto frames = Exchange(two);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], Response(0, 0x80, 0x00));
    EXPECT_EQ(frames[1], Response(1, 0x80, 0x08));
    EXPECT_TRUE(panel->Violations().empty());
}

TEST_F(SimQ1FramingTest, EachChannelJoinsItsOwnBytes)
{
    const Bytes handshake = Request(0, 0x00);
    const Bytes read = Request(1, 0x7E, Bytes(13, 0));
    // Half a handshake on the command channel, then a whole factory read by
    // broadcast: the broadcast frame is answered, the half waits.
    ASSERT_TRUE(Send(Bytes(handshake.begin(), handshake.begin() + 7)));
    ASSERT_TRUE(Send(Request(0, 0x00), SimChannel::Broadcast));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(sink.Frames().size(), 1u);
    // The first entry from the driver is the broadcast frame, as the seven waiting bytes are not
    // logged until their frame is whole.
    EXPECT_EQ(LogFrom(SimQ1Direction::FromDriver)[0].channel, SimChannel::Broadcast);
    ASSERT_TRUE(Send(Bytes(handshake.begin() + 7, handshake.end())));
    ASSERT_TRUE(Send(read, SimChannel::Broadcast));
    ASSERT_TRUE(Settle());
    const auto frames = sink.Frames();
    // The sink still holds the first broadcast answer, so the joined handshake is at index 1 and
    // the answer to the read at index 2.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], Response(0, 0x80, 0x00));
    EXPECT_EQ(frames[2][10], 0x7E);
    EXPECT_TRUE(panel->Violations().empty());
}

// A skipped piece leaves 2 answers, the handshake's and the good frame's. A frame that only breaks
// a soft rule is answered too, which makes 3 with malformed at 0.
struct ParseCase {
    const char* name;
    Bytes bytes;                 // sent after a handshake, then one good frame numbered 1
    size_t malformed;            // pieces skipped
    size_t answered;             // frames answered, the handshake and the good one included
    const char* violation;       // text of a logged rule ("" none)
};

// Takes the frame by value, so the caller's copy stays whole and calls can be nested to change two
// bytes. The offset must lie inside the frame, as nothing checks it.
Bytes WithByte(Bytes frame, size_t offset, uint8_t value)
{
    frame[offset] = value;
    return frame;
}

std::vector<ParseCase> ParseCases()
{
    // Carries number 1, as the good frame after it does. Where this frame is answered, the good
    // one repeats its number, and that must not add a second violation. The length bounds are
    // tried with 0x03FE = 1022 and with 2, one less than number, byte 8 and command need.
    const Bytes frame = Request(1, 0x08, {0x02, 0, 0, 0, 0, 0});
    return {
        {"GarbageBeforeAHeader", Hex("01 02 03 AB"), 1, 2, "no frame header"},
        {"AnEndByteThatIsNotAA", WithByte(frame, frame.size() - 1, 0xAB), 1, 2, "end byte is not 0xAA"},
        {"HeaderByte4", WithByte(frame, 4, 0x56), 1, 2, "header byte 4 is not 0x55"},
        {"ALengthBeyondTheLongestRequest", WithByte(WithByte(frame, 5, 0x03), 6, 0xFE), 1, 2, "length field 1022 out of range"},
        {"ALengthBelow3", WithByte(WithByte(frame, 5, 0), 6, 2), 1, 2, "length field 2 out of range"},
        {"APayloadOfOneByte", Hex("55 AB 00 00 55 00 04 01 00 08 02 00 AA"), 0, 3, "payload shorter than 2 bytes"},
        {"AChecksumThatIsNot0", WithByte(frame, frame.size() - 2, 0x5A), 0, 3, "checksum byte is not 0"},
        {"AByte8ThatIsNot0", WithByte(frame, 8, 1), 0, 3, "reserved byte 8 is not 0"},
        {"PrefixBytes2And3", WithByte(frame, 3, 1), 0, 3, "prefix bytes 2-3 are not 0"},
    };
}

class SimQ1ParseTest : public SimQ1Fixture, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(SimQ1ParseTest, BrokenBytesAreSkippedOrFlaggedAndTheStreamGoesOn)
{
    const ParseCase& c = GetParam();
    panel->SetSettings([] { SimQ1Settings s; s.strict = false; return s; }());
    Bytes stream = Request(0, 0x00);
    stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
    const Bytes good = Request(1, 0x75);
    stream.insert(stream.end(), good.begin(), good.end());
    // Handshake, broken bytes and good frame arrive as one stream, so the last answer being to
    // 0x75 proves that the panel found the next header by itself.
    const auto frames = Exchange(stream);
    ASSERT_EQ(frames.size(), c.answered);
    EXPECT_EQ(frames.back()[10], 0x75);

    size_t malformed = 0;
    for (const SimQ1LogEntry& entry : LogFrom(SimQ1Direction::FromDriver))
        if (entry.verdict == SimQ1Verdict::Malformed) ++malformed;
    EXPECT_EQ(malformed, c.malformed);
    const auto violations = panel->Violations();
    // Exactly one violation: a broken piece is reported once, not once per skipped byte.
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_NE(violations[0].find(c.violation), std::string::npos) << violations[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, SimQ1ParseTest, ::testing::ValuesIn(ParseCases()),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST_F(SimQ1FramingTest, AnswersFollowTheLatencyOnTheProcessTick)
{
    SimQ1Settings settings;
    settings.latencyMs = 50;
    panel->SetSettings(settings);
    ASSERT_TRUE(Send(Request(0, 0x00)));
    // One tick short of the latency nothing may be out; the 50th tick releases the answer, and the
    // log carries that tick rather than the request's.
    ASSERT_TRUE(Advance(49));
    EXPECT_TRUE(sink.Frames().empty());
    ASSERT_TRUE(Advance(1));
    ASSERT_EQ(sink.Frames().size(), 1u);
    EXPECT_EQ(LogFrom(SimQ1Direction::ToDriver)[0].tick, kStartTick + 50);
}

TEST_F(SimQ1FramingTest, ImageChannelBytesAreARuleBroken)
{
    // The same bytes are answered on the command channel, so it is the channel and not the content
    // that is refused here.
    ASSERT_TRUE(Send(Request(0, 0x00), SimChannel::Image));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(sink.Frames().empty());
    ASSERT_EQ(panel->Violations().size(), 1u);
    EXPECT_EQ(panel->Log().at(0).verdict, SimQ1Verdict::Unhandled);
}

} // namespace

} // namespace simq1
