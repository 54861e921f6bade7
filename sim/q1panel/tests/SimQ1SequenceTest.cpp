// The simulated Q1 panel's numbering rules: strict, each request carries its
// predecessor's successor (255 then 2), the handshake restarts at 0, after
// the panel's 0x85 it wants 2, after its 0x86 the number that answer
// carried, after an accepted restart 1; a wrong number is answered 0x85 and
// not executed. Lenient takes any number.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q1panel/tests/SimQ1Fixture.h"

namespace simq1 {

namespace {

// One request and the answer it must get. The steps of a case run in order on one panel, so what a
// step expects depends on the numbers sent and answered before it.
struct Step {
    uint8_t seqNo;
    uint8_t command;
    uint8_t ack;     // the acknowledgement the panel answers
    uint8_t answerSeqNo; // byte 7 of the answer
};

// The faults are planted before the first step, so a fault for a command meets the first request
// that carries it.
struct NumberingCase {
    const char* name;
    std::vector<SimQ1Fault> faults;
    std::vector<Step> steps;
};

std::vector<NumberingCase> NumberingCases()
{
    // In the resend case, 5 arrives where 2 is wanted and is refused under its own number; 3 is
    // refused too, because the panel still wants 2. The cases that open with 254 or 255 send no
    // handshake and expect the first number to be taken as it is. After a busy answer numbered
    // 0x40, a request numbered 2 draws 0x85, and that refusal in turn makes 2 the wanted number,
    // so the same request passes when repeated.
    return {
        {"InOrderFromTheHandshake", {}, {{0, 0x00, 0x80, 0}, {1, 0x08, 0x80, 1}, {2, 0x75, 0x80, 2}}},
        {"AWrongNumberThenTheResendWith2",
         {},
         {{0, 0x00, 0x80, 0}, {1, 0x08, 0x80, 1}, {5, 0x75, 0x85, 5}, {3, 0x75, 0x85, 3}, {2, 0x75, 0x80, 2}}},
        {"255IsFollowedBy2", {}, {{254, 0x08, 0x80, 254}, {255, 0x08, 0x80, 255}, {0, 0x08, 0x85, 0}, {2, 0x08, 0x80, 2}}},
        {"255IsNotFollowedBy0Or1", {}, {{255, 0x08, 0x80, 255}, {1, 0x08, 0x85, 1}, {2, 0x08, 0x80, 2}, {3, 0x08, 0x80, 3}}},
        {"TheHandshakeRestartsAt0", {}, {{0, 0x00, 0x80, 0}, {1, 0x08, 0x80, 1}, {0, 0x00, 0x80, 0}, {1, 0x75, 0x80, 1}}},
        {"ARestartAnsweredWantsOneNext", {}, {{0, 0x00, 0x80, 0}, {1, 0x01, 0x80, 1}, {1, 0x08, 0x80, 1}, {2, 0x08, 0x80, 2}}},
        {"AfterABusyAnswerItsNumber",
         {BusyAnswer(0x08, 0x40)},
         {{0, 0x00, 0x80, 0}, {1, 0x08, 0x86, 0x40}, {0x40, 0x08, 0x80, 0x40}, {0x41, 0x75, 0x80, 0x41}}},
        {"AfterABusyAnswerNotTheNextNumber",
         {BusyAnswer(0x08, 0x40)},
         {{0, 0x00, 0x80, 0}, {1, 0x08, 0x86, 0x40}, {2, 0x08, 0x85, 2}, {2, 0x08, 0x80, 2}}},
        {"Planned0x85TwiceThen2",
         {SimQ1Fault::OutOfSequenceAnswers(0x75, 2)},
         {{0, 0x00, 0x80, 0}, {1, 0x75, 0x85, 1}, {2, 0x75, 0x85, 2}, {2, 0x75, 0x80, 2}, {3, 0x08, 0x80, 3}}},
    };
}

class SimQ1NumberingTest : public SimQ1Fixture, public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(SimQ1NumberingTest, TheStrictPanelAnswersEachNumberByTheRules)
{
    const NumberingCase& c = GetParam();
    for (const SimQ1Fault& fault : c.faults) panel->AddFault(fault);
    std::vector<Bytes> requests;
    for (const Step& step : c.steps) requests.push_back(Request(step.seqNo, step.command));
    const std::vector<uint8_t> acks = Acks(requests);
    const auto frames = sink.Frames();
    // Answers are matched to steps by position, so a missing or doubled answer has to end the test
    // here, before the loop indexes the frames.
    ASSERT_EQ(frames.size(), c.steps.size());
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(frames[i][9], c.steps[i].ack);
        EXPECT_EQ(frames[i][10], c.steps[i].command);
        EXPECT_EQ(frames[i][7], c.steps[i].answerSeqNo);
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, SimQ1NumberingTest, ::testing::ValuesIn(NumberingCases()),
                         [](const ::testing::TestParamInfo<NumberingCase>& info) { return std::string(info.param.name); });

using SimQ1SequenceTest = SimQ1Fixture;

TEST_F(SimQ1SequenceTest, AFrameOutOfSequenceIsNotExecuted)
{
    Bytes block = panel->Block(SimQ1Block::User);
    // The panel's own block holds 2 in this byte. Sending 0 makes an executed write visible, so
    // the later check for 2 proves the request numbered 7 changed nothing.
    block[58] = 0;
    ASSERT_EQ(Acks({Request(0, 0x00), Request(7, 0x76, block)}), (std::vector<uint8_t>{0x80, 0x85}));
    EXPECT_EQ(panel->Block(SimQ1Block::User)[58], 2);
    const auto fromDriver = LogFrom(SimQ1Direction::FromDriver);
    ASSERT_EQ(fromDriver.size(), 2u);
    EXPECT_EQ(fromDriver[1].verdict, SimQ1Verdict::OutOfSequence);
    ASSERT_EQ(panel->Violations().size(), 1u);
    EXPECT_NE(panel->Violations()[0].find("sequence number 7 where 1 was wanted"), std::string::npos);
    // Number 1 was wanted when 7 came; the refusal moves the wanted number on to 2.
    EXPECT_EQ(panel->Status().expectedSeqNo, 2);
}

// The numbering restarts whatever the handshake carried: after 9 the panel takes 1, not 10. The
// odd number only leaves an entry among the violations.
TEST_F(SimQ1SequenceTest, AHandshakeNumberedOtherThan0IsTakenAndNoted)
{
    ASSERT_EQ(Acks({Request(9, 0x00), Request(1, 0x08)}), (std::vector<uint8_t>{0x80, 0x80}));
    ASSERT_EQ(panel->Violations().size(), 1u);
    EXPECT_NE(panel->Violations()[0].find("handshake numbered 9"), std::string::npos);
}

TEST_F(SimQ1SequenceTest, TheLenientPanelTakesAnyNumber)
{
    SimQ1Settings settings;
    settings.strict = false;
    panel->SetSettings(settings);
    // The numbers start without a handshake, go backwards, repeat, and end with a handshake
    // numbered 200. Unlike the strict panel, this one must not note even that handshake.
    ASSERT_EQ(Acks({Request(9, 0x08), Request(3, 0x08), Request(3, 0x75), Request(200, 0x00)}),
              (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80}));
    EXPECT_TRUE(panel->Violations().empty());
    for (const SimQ1LogEntry& entry : LogFrom(SimQ1Direction::FromDriver)) EXPECT_EQ(entry.verdict, SimQ1Verdict::Executed);
}

} // namespace

} // namespace simq1
