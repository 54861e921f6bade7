// The Corvo panel's numbering: in strict mode each request must carry its
// predecessor's successor (2 after 255); the synchronisation restarts the
// count at its own number; the control release is not counted; after its
// 0x85 the panel wants 2, after an 0x86 the number that answer carries.
// Lenient mode takes any number.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/corvopanel/tests/SimCorvoFixture.h"

namespace simcorvo {

namespace {

// A result byte read from a frame lies between 0 and 255, so -1 cannot be mistaken for one.
constexpr int kNoAnswer = -1;

struct Step {
    Bytes frame;
    int result;    ///< the answer's result byte, kNoAnswer when none comes
};

struct NumberingCase {
    const char* name;
    bool strict;
    std::vector<Step> steps;
    // Compared with the panel's expectedSeqNo after the last step, so a case also shows what its
    // final answer did to the count.
    int expectedNext; ///< the number wanted after the steps
};

// A request without payload, used where only its number matters.
Bytes Stop(uint8_t seqNo) { return Request(seqNo, 0x04); }

std::vector<NumberingCase> NumberingCases()
{
    // Worked example, AfterAn85ThePanelWants2: Sync(9) makes 10 the wanted number, so 12 gets
    // 0x85. From then on 2 is wanted, so 11 is refused as well, 2 is taken and 3 is left as the
    // next number.
    return {
        {"InOrderIsTaken", true, {{Sync(1), 0x80}, {Stop(2), 0x80}, {Stop(3), 0x80}}, 4},
        {"After255Comes2", true, {{Sync(254), 0x80}, {Stop(255), 0x80}, {Stop(2), 0x80}}, 3},
        {"ZeroAfter255IsOutOfSequence", true, {{Sync(254), 0x80}, {Stop(255), 0x80}, {Stop(0), 0x85}}, 2},
        {"AfterAn85ThePanelWants2", true, {{Sync(9), 0x80}, {Stop(12), 0x85}, {Stop(11), 0x85}, {Stop(2), 0x80}}, 3},
        {"TheSyncRestartsAtItsNumber", true, {{Sync(9), 0x80}, {Stop(10), 0x80}, {Sync(40), 0x80}, {Stop(41), 0x80}},
         42},
        {"TheReleaseIsNotCounted", true, {{Sync(9), 0x80}, {Release(99), 0x80}, {Stop(10), 0x80}}, 11},
        {"TheReleaseInSequenceIsNotCountedEither", true, {{Sync(9), 0x80}, {Release(10), 0x80}, {Stop(11), 0x85}}, 2},
        {"TheFirstFrameStartsTheCount", true, {{Stop(77), 0x80}, {Stop(78), 0x80}}, 79},
        {"LenientTakesAnyNumber", false, {{Sync(9), 0x80}, {Stop(50), 0x80}, {Stop(3), 0x80}, {Release(200), 0x80}}, 4},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const NumberingCase& c, std::ostream* os) { *os << c.name; }

class SimCorvoNumberingTest : public SimCorvoFixture, public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(SimCorvoNumberingTest, AnswersAndExpectation)
{
    const NumberingCase& c = GetParam();
    // Starting from the present settings changes the strictness alone.
    SimCorvoSettings settings = panel->Settings();
    settings.strict = c.strict;
    panel->SetSettings(settings);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        // The steps share one panel and its count, but the sink is emptied so that the frame count
        // below covers this step only.
        sink.Clear();
        const auto frames = Exchange(c.steps[i].frame);
        if (c.steps[i].result == kNoAnswer) {
            EXPECT_TRUE(frames.empty()) << "step " << i;
            continue;
        }
        // Must be an ASSERT: the lines below index frames[0].
        ASSERT_EQ(frames.size(), 1u) << "step " << i;
        EXPECT_EQ(frames[0][9], c.steps[i].result) << "step " << i;
        EXPECT_EQ(frames[0][7], c.steps[i].frame[7]) << "step " << i; // the request's number comes back
    }
    EXPECT_EQ(panel->Status().expectedSeqNo, c.expectedNext);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SimCorvoNumberingTest, ::testing::ValuesIn(NumberingCases()),
                         [](const ::testing::TestParamInfo<NumberingCase>& info) { return std::string(info.param.name); });

using SimCorvoSequenceTest = SimCorvoFixture;

TEST_F(SimCorvoSequenceTest, AfterABusyAnswerThePanelWantsTheNumberItCarries)
{
    ASSERT_FALSE(Exchange(Sync(20)).empty());
    // The sync at 20 makes 21 the next number. The fault answers that request with 0x86 under
    // number 60 instead.
    SimCorvoFault busy = SimCorvoFault::ResultByte(kCmdReadUser, 0x86, {0x05});
    busy.seqNo = 60;
    panel->AddFault(busy);
    sink.Clear();
    const auto frames = Exchange(Request(21, kCmdReadUser));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Response(60, 0x86, kCmdReadUser, {0x05}));
    EXPECT_EQ(panel->Status().expectedSeqNo, 60);
    sink.Clear();
    // 22 would follow the request's own number 21, but the panel now wants 60 and refuses it.
    EXPECT_EQ(Exchange(Request(22, kCmdReadUser)).at(0)[9], 0x85);
}

TEST_F(SimCorvoSequenceTest, AnOutOfSequenceRequestIsNotExecutedAndIsRecorded)
{
    // After the sync at 3 the panel wants 4, so the write numbered 9 below is out of sequence.
    ASSERT_FALSE(Exchange(Sync(3)).empty());
    Bytes block(kBlockSize, 0x5A);
    Bytes write = Request(9, 0x74, block);
    sink.Clear();
    EXPECT_EQ(Exchange(write).at(0)[9], 0x85);
    EXPECT_NE(panel->Block(SimCorvoBlock::User), block); // not stored
    const auto taken = LogFrom(SimCorvoDirection::FromDriver);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().verdict, SimCorvoVerdict::OutOfSequence);
    ASSERT_FALSE(panel->Violations().empty());
    EXPECT_NE(panel->Violations().back().find("sequence number 9 where 4 was wanted"), std::string::npos);
}

} // namespace

} // namespace simcorvo
