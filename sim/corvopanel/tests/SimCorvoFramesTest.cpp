// The Corvo panel takes each request of the Corvo driver's repertoire, laid
// out by hand from the frame tables, as one whole, well-formed frame with
// its number, command and payload, and answers it in response layout.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/corvopanel/tests/SimCorvoFixture.h"

namespace simcorvo {

namespace {

struct GoldenFrame {
    const char* name;
    const char* hex;
    uint8_t seqNo;
    uint8_t command;
    const char* payload;
};

const GoldenFrame kGoldenFrames[] = {
    {"ControlRelease", "55 AB 00 00 55 00 05 37 00 00 00 00 00 AA", 0x37, 0x00, "00 00"},
    {"Replenish_3_7", "55 AB 00 00 55 00 07 05 00 07 00 03 00 07 00 AA", 5, 0x07, "00 03 00 07"},
    {"ReplenishFrame_0102", "55 AB 00 00 55 00 0B 06 00 24 00 00 01 02 00 00 00 00 00 AA", 6, 0x24,
     "00 00 01 02 00 00 00 00"},
    {"OrphanImageCheck",
     "55 AB 00 00 55 00 13 07 00 69 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 AA", 7, 0x69,
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"HardwarePost_1000", "55 AB 00 00 55 00 05 08 00 20 03 E8 00 AA", 8, 0x20, "03 E8"},
    {"SyncSeqNo", "55 AB 00 00 55 00 0A 10 00 00 07 EA 0C 0E 12 2E 00 00 AA", 0x10, 0x00, "07 EA 0C 0E 12 2E 00"},
    {"Stop", "55 AB 00 00 55 00 05 09 00 04 00 00 00 AA", 9, 0x04, "00 00"},
};

void PrintTo(const GoldenFrame& c, std::ostream* os) { *os << c.name; }

class SimCorvoGoldenFrameTest : public SimCorvoFixture, public ::testing::WithParamInterface<GoldenFrame> {};

TEST_P(SimCorvoGoldenFrameTest, IsTakenWholeAndAnsweredWithItsNumber)
{
    const GoldenFrame& golden = GetParam();
    Lenient();
    // In pieces of 5 bytes, as a link that takes little at a time passes it on.
    connection.ScriptSends(SimChannel::Command, 5, -1);
    const auto frames = Exchange(Hex(golden.hex));

    const auto taken = LogFrom(SimCorvoDirection::FromDriver);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].verdict, SimCorvoVerdict::Executed);
    EXPECT_EQ(taken[0].seqNo, golden.seqNo);
    EXPECT_EQ(taken[0].command, golden.command);
    EXPECT_EQ(taken[0].payload, Hex(golden.payload));
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
    ASSERT_EQ(frames.size(), 1u);
    // The orphan check answers with the frames the panel holds (none); the
    // hardware post's first answer enables the exposure.
    const Bytes data = golden.command == 0x69 ? Bytes{0x00} : golden.command == 0x20 ? Bytes{0x5A, 0x00} : Bytes{};
    EXPECT_EQ(frames[0], Response(golden.seqNo, 0x80, golden.command, data));
}

INSTANTIATE_TEST_SUITE_P(Frames, SimCorvoGoldenFrameTest, ::testing::ValuesIn(kGoldenFrames),
                         [](const ::testing::TestParamInfo<GoldenFrame>& info) { return std::string(info.param.name); });

using SimCorvoFramesTest = SimCorvoFixture;

TEST_F(SimCorvoFramesTest, AFrameThatBreaksTheLayoutIsSkippedAndTheNextOneTaken)
{
    Lenient();
    Bytes stream = Hex("55 AB 00 00 54 00 05 01 00 04 00 00 00 AA"); // byte 4 is not 0x55
    const Bytes good = Hex("55 AB 00 00 55 00 05 02 00 04 00 00 00 AA");
    stream.insert(stream.end(), good.begin(), good.end());
    const auto frames = Exchange(stream);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Response(2, 0x80, 0x04));
    const auto taken = LogFrom(SimCorvoDirection::FromDriver);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].verdict, SimCorvoVerdict::Malformed);
    EXPECT_EQ(taken[1].verdict, SimCorvoVerdict::Executed);
    EXPECT_EQ(panel->Violations().size(), 1u);
}

} // namespace

} // namespace simcorvo
