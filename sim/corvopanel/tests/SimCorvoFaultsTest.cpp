// The core's fault plan on the Corvo family: each fault shapes the answer
// to the user block read (117) as it does on Brisa's panels.
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "sim/corvopanel/tests/SimCorvoFixture.h"

namespace simcorvo {

namespace {

struct FaultCase {
    const char* name;
    SimCorvoFault fault;
    /// The frames the driver side gets by tick kStartTick + 100, as (result, command, bytes); bytes 0: any.
    std::vector<std::tuple<int, int, size_t>> answers;
    size_t answersBeforeTickMoves;
};

const size_t kWhole = kBlockSize + 14;

std::vector<FaultCase> FaultCases()
{
    return {
        {"Silent", SimCorvoFault::Silent(kCmdReadUser), {}, 0},
        {"Late", SimCorvoFault::Late(kCmdReadUser, 50), {{0x80, kCmdReadUser, kWhole}}, 0},
        {"ResultByte", SimCorvoFault::ResultByte(kCmdReadUser, 0x81), {{0x81, kCmdReadUser, 14}}, 1},
        {"OutOfSequence", SimCorvoFault::OutOfSequenceAnswers(kCmdReadUser, 1), {{0x85, kCmdReadUser, 14}}, 1},
        {"Duplicate", SimCorvoFault::Duplicate(kCmdReadUser), {{0x80, kCmdReadUser, kWhole}, {0x80, kCmdReadUser, kWhole}}, 2},
        {"TruncatePayload", SimCorvoFault::TruncatePayload(kCmdReadUser, 10), {{0x80, kCmdReadUser, 24}}, 1},
        {"EchoOther", SimCorvoFault::EchoOther(kCmdReadUser, 0x7E), {{0x80, 0x7E, kWhole}}, 1},
    };
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SimCorvoFaultTest : public SimCorvoFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimCorvoFaultTest, ShapesTheAnswer)
{
    const FaultCase& c = GetParam();
    Lenient();
    panel->AddFault(c.fault);
    EXPECT_EQ(Exchange(Request(3, kCmdReadUser)).size(), c.answersBeforeTickMoves);
    ASSERT_TRUE(Advance(100));
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), c.answers.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i][9], std::get<0>(c.answers[i])) << i;
        EXPECT_EQ(frames[i][10], std::get<1>(c.answers[i])) << i;
        EXPECT_EQ(frames[i].size(), std::get<2>(c.answers[i])) << i;
        EXPECT_EQ(frames[i][7], 3) << i;
    }
    // The fault was for one request: the next read is answered plainly.
    sink.Clear();
    const auto next = Exchange(Request(4, kCmdReadUser));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], Response(4, 0x80, kCmdReadUser, panel->Block(SimCorvoBlock::User)));
}

INSTANTIATE_TEST_SUITE_P(Faults, SimCorvoFaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

using SimCorvoFaultsTest = SimCorvoFixture;

TEST_F(SimCorvoFaultsTest, ATruncatedFrameKeepsItsFirstBytesAndItsLengthField)
{
    Lenient();
    panel->AddFault(SimCorvoFault::TruncateFrame(kCmdReadUser, 20));
    // The cut frame still announces 512 data bytes: the driver side waits
    // for a rest that does not come.
    sink.Clear();
    Exchange(Request(3, kCmdReadUser));
    EXPECT_TRUE(sink.Frames().empty());
    const auto log = LogFrom(SimCorvoDirection::ToDriver);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].verdict, SimCorvoVerdict::Sent);
    EXPECT_EQ(log[0].result, 0x80);
    EXPECT_FALSE(log[0].note.empty()); // says what was cut
}

TEST_F(SimCorvoFaultsTest, An0x85TwiceThenTheRequestIsExecuted)
{
    ASSERT_FALSE(Exchange(Sync(7)).empty());
    panel->AddFault(SimCorvoFault::OutOfSequenceAnswers(0x74, 2));
    const Bytes block(kBlockSize, 0x42);
    sink.Clear();
    EXPECT_EQ(Exchange(Request(8, 0x74, block)).at(0)[9], 0x85);
    sink.Clear();
    EXPECT_EQ(Exchange(Request(2, 0x74, block)).at(0)[9], 0x85); // the resend carries 2
    EXPECT_NE(panel->Block(SimCorvoBlock::User), block);
    sink.Clear();
    EXPECT_EQ(Exchange(Request(2, 0x74, block)).at(0), Response(2, 0x80, 0x74));
    EXPECT_EQ(panel->Block(SimCorvoBlock::User), block);
}

} // namespace

} // namespace simcorvo
