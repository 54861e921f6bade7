// The simulated Q2 panel's core, driven through a connection object with
// hand-built frames: parsing, sequence checking, answers and their timing,
// the fault plan, unasked traffic, the log and a state that outlives a link.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/tests/SimQ2Fixture.h"

namespace simq2 {

namespace {

// A handler of the tests' own: three answers, 10 ticks apart, then a push.
constexpr uint8_t kCmdTestThree = 0xF7;
// The delays count from the moment of the first answer, not from one another: 0, 10 and 20. The
// callback captures nothing and uses the exchange it is handed, so it keeps no reference to this
// call's object. Its answer and its push share a tick, the answer going first.
void HandleThree(CSimQ2Exchange& exchange)
{
    exchange.Answer(0x80, {0x01});
    exchange.Answer(0x80, {0x02}, 0, 10);
    exchange.After(20, [](CSimQ2Exchange& later) {
        later.Answer(0x80, {0x03});
        later.Push(0xEB, {kCmdTestThree, 0x80});
    });
}
// Constructed at namespace scope, so the command has its handler before a test body sends it.
// Tests that need a command without a handler use 0xDD.
const SimQ2HandlerRegistration kThree(kCmdTestThree, &HandleThree);

using SimQ2CoreTest = SimQ2Fixture;

TEST_F(SimQ2CoreTest, ASyncIsAnsweredInResponseLayoutAndLogged)
{
    const Bytes sync = Hex("55 AB 00 00 55 00 0A 00 00 00 07 E8 06 12 0A 1E 00 00 AA");
    // Pins the fixture's helper to literal bytes, since most scenarios build their frames with it.
    // The length 0x0A counts number, reserved byte, command and the seven payload bytes: 3 + 7 =
    // 10. A whole frame is nine bytes longer, here 19.
    ASSERT_EQ(sync, Sync(0));
    const auto frames = Exchange(sync);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Hex("55 AB 00 00 55 00 05 00 00 80 00 00 00 AA"));

    const auto log = panel->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].direction, SimQ2Direction::FromDriver);
    EXPECT_EQ(log[0].channel, SimChannel::Command);
    // No latency is set and the test does not move the clock, so the request is logged on the
    // starting tick.
    EXPECT_EQ(log[0].tick, kStartTick);
    // The flag is 1 for the command channel; the broadcast test expects 0.
    EXPECT_EQ(log[0].flag, 1);
    EXPECT_EQ(log[0].seqNo, 0);
    EXPECT_EQ(log[0].command, 0x00);
    EXPECT_EQ(log[0].payload, Hex("07 E8 06 12 0A 1E 00"));
    EXPECT_EQ(log[0].verdict, SimQ2Verdict::Executed);
    EXPECT_EQ(log[1].direction, SimQ2Direction::ToDriver);
    EXPECT_EQ(log[1].result, 0x80);
    EXPECT_EQ(log[1].command, 0x00);
    EXPECT_EQ(log[1].verdict, SimQ2Verdict::Sent);
    EXPECT_TRUE(panel->Violations().empty());
    EXPECT_EQ(panel->Status().expectedSeqNo, 1);
}

// Two frames lie end to end in one buffer and are sent in pieces, so the panel can rely neither on
// a send holding a whole frame nor on a frame starting with a send. Two log entries show that each
// was recognised once.
TEST_F(SimQ2CoreTest, AFrameOfManyPartialSendsIsJoined)
{
    connection.ScriptSends(SimChannel::Command, 3, -1);
    Bytes two = Sync(0);
    const Bytes second = Request(1, 0x04);
    two.insert(two.end(), second.begin(), second.end());
    const auto frames = Exchange(two);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], Response(0, 0x80, 0x00));
    EXPECT_EQ(frames[1], Response(1, 0x80, 0x04));
    EXPECT_EQ(LogFrom(SimQ2Direction::FromDriver).size(), 2u);
}

TEST_F(SimQ2CoreTest, BytesThatMakeNoFrameAreSkippedToTheNextHeader)
{
    // Three kinds of rubbish go ahead of one good frame: stray bytes, a frame with a wrong last
    // byte and a frame with an impossible length.
    Bytes stream = Hex("01 02 03");
    Bytes badEnd = Sync(0);
    badEnd.back() = 0xAB;
    stream.insert(stream.end(), badEnd.begin(), badEnd.end());
    Bytes badLength = Request(0, 0x04);
    // Byte 5 is the high byte of the length, so the field now claims at least 0x7F00 = 32512
    // bytes. Waiting for them would swallow the good sync behind it.
    badLength[5] = 0x7F; // far beyond the longest request
    stream.insert(stream.end(), badLength.begin(), badLength.end());
    const Bytes good = Sync(9);
    stream.insert(stream.end(), good.begin(), good.end());

    const auto frames = Exchange(stream);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Response(9, 0x80, 0x00));
    const auto received = LogFrom(SimQ2Direction::FromDriver);
    // How many entries the rubbish is split into is left open; at least three and the good frame
    // are required. The assertion also keeps front(), back() and size() - 1 below valid.
    ASSERT_GE(received.size(), 4u);
    EXPECT_EQ(received.front().verdict, SimQ2Verdict::Malformed);
    EXPECT_EQ(received.back().verdict, SimQ2Verdict::Executed);
    EXPECT_EQ(received.back().seqNo, 9);
    EXPECT_EQ(std::count_if(received.begin(), received.end(),
                            [](const SimQ2LogEntry& e) { return e.verdict == SimQ2Verdict::Malformed; }),
              static_cast<long>(received.size() - 1));
    EXPECT_GE(panel->Violations().size(), 3u);
}

TEST_F(SimQ2CoreTest, SofterRulesAreViolationsOfAFrameThatIsStillExecuted)
{
    Bytes frame = Request(0, 0x04, {});
    frame[frame.size() - 2] = 0x01; // checksum byte
    frame[8] = 0x02;                // reserved byte
    const auto frames = Exchange(frame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][9], 0x80);
    const auto violations = panel->Violations();
    // The order is part of the check: the reserved byte is reported before the checksum, although
    // the test damaged them the other way round.
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_NE(violations[0].find("reserved byte"), std::string::npos);
    EXPECT_NE(violations[1].find("checksum"), std::string::npos);

    sink.Clear();
    // One payload byte only: the length field says 4.
    const Bytes shortPayload = Hex("55 AB 00 00 55 00 04 01 00 04 00 00 AA");
    ASSERT_EQ(Exchange(shortPayload).size(), 1u);
    EXPECT_NE(panel->Violations().back().find("payload shorter than 2"), std::string::npos);
}

// One frame of a sequence scenario and the result byte of its answer (-1: none).
struct SeqStep {
    Bytes frame;
    int result;
};
// The faults are added before the first step. The last field is the number the panel must want
// once all steps are done, which shows whether a refused or unanswered frame moved the count.
struct SeqCase {
    const char* name;
    std::vector<SimQ2Fault> faults;
    std::vector<SeqStep> steps;
    int expectedAfter;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the parameter.
void PrintTo(const SeqCase& c, std::ostream* os) { *os << c.name; }

class SimQ2SequenceTest : public SimQ2Fixture, public ::testing::WithParamInterface<SeqCase> {};

// Each step is sent on its own with a cleared sink, so a step gets the blame for its own answer. A
// refused frame is held to the same rules as an accepted one: its answer must repeat the number
// and the command of the request.
TEST_P(SimQ2SequenceTest, TheStrictPanelWantsEachFramesSuccessor)
{
    for (const SimQ2Fault& fault : GetParam().faults) panel->AddFault(fault);
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const SeqStep& step = GetParam().steps[i];
        sink.Clear();
        const auto frames = Exchange(step.frame);
        // The answer is missing by design here, so the loop goes on before frames[0] is touched.
        if (step.result < 0) {
            EXPECT_TRUE(frames.empty()) << "step " << i;
            continue;
        }
        ASSERT_EQ(frames.size(), 1u) << "step " << i;
        EXPECT_EQ(frames[0][9], step.result) << "step " << i;
        EXPECT_EQ(frames[0][7], step.frame[7]) << "step " << i; // the request's number
        EXPECT_EQ(frames[0][10], step.frame[9]) << "step " << i;
    }
    EXPECT_EQ(panel->Status().expectedSeqNo, GetParam().expectedAfter);
}

// The release has command byte 0x00 like the sync; what differs is the payload, two zero bytes
// instead of seven.
const Bytes kRelease = Hex("55 AB 00 00 55 00 05 00 00 00 00 00 00 AA");
Bytes Release(uint8_t seqNo)
{
    Bytes frame = kRelease;
    frame[7] = seqNo;
    return frame;
}

// After a 0x85 the panel wants 2, whatever it wanted before. The release case shows it: the sync
// leaves 1 wanted, Release(5) is refused, then Release(2) is taken silently and 3 is wanted.
// Planned 0x85 answers do the same, which is why number 2 is sent twice in the last case. The
// count goes from 255 to 2, passing over 0 and 1. A sync is accepted with any number and counts on
// from it, 40 to 41, and a successful 0x01 makes 1 the next number.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, SimQ2SequenceTest,
    ::testing::Values(
        SeqCase{"InOrder", {}, {{Sync(0), 0x80}, {Request(1, 0x04), 0x80}, {Request(2, 0x12), 0x80}}, 3},
        SeqCase{"AGapIsAnswered0x85ThenTwoIsWanted",
                {},
                {{Sync(0), 0x80}, {Request(1, 0x04), 0x80}, {Request(3, 0x04), 0x85}, {Request(2, 0x04), 0x80}},
                3},
        SeqCase{"After255Comes2", {}, {{Sync(254), 0x80}, {Request(255, 0x04), 0x80}, {Request(2, 0x04), 0x80}}, 3},
        SeqCase{"After255ZeroIsWrong", {}, {{Sync(254), 0x80}, {Request(255, 0x04), 0x80}, {Request(0, 0x04), 0x85}}, 2},
        SeqCase{"ASyncRestartsFromItsOwnNumber",
                {},
                {{Sync(0), 0x80}, {Request(1, 0x04), 0x80}, {Sync(40), 0x80}, {Request(41, 0x04), 0x80}},
                42},
        SeqCase{"TheReleaseIsCheckedLikeAnyFrame", {}, {{Sync(0), 0x80}, {Release(5), 0x85}, {Release(2), -1}}, 3},
        SeqCase{"AResetSuccessWantsOne", {}, {{Sync(7), 0x80}, {Request(8, 0x01), 0x80}, {Request(1, 0x04), 0x80}}, 2},
        SeqCase{"TwoOutOfSequenceAnswersByThePlan",
                {SimQ2Fault::OutOfSequenceAnswers(0x04, 2)},
                {{Sync(0), 0x80}, {Request(1, 0x04), 0x85}, {Request(2, 0x04), 0x85}, {Request(2, 0x04), 0x80}},
                3}),
    [](const ::testing::TestParamInfo<SeqCase>& info) { return std::string(info.param.name); });

TEST_F(SimQ2CoreTest, ABusyFaultCarriesItsSubCodeAndNumber)
{
    SimQ2Fault busy = SimQ2Fault::ResultByte(0x04, 0x86, {0x04});
    // Overrides the number in the answer, which would otherwise be the request's own 1.
    busy.seqNo = 9;
    panel->AddFault(busy);
    Exchange(Sync(0));
    sink.Clear();
    const auto frames = Exchange(Request(1, 0x04));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Response(9, 0x86, 0x04, {0x04}));
    // The planned result takes the place of the first answer, so the request is logged as refused
    // rather than executed.
    EXPECT_EQ(LogFrom(SimQ2Direction::FromDriver).back().verdict, SimQ2Verdict::Refused);
    // The driver takes the busy answer's number as its own: 9 comes next.
    EXPECT_EQ(panel->Status().expectedSeqNo, 9);
    sink.Clear();
    EXPECT_EQ(Exchange(Request(9, 0xDD)), (std::vector<Bytes>{Response(9, 0x80, 0xDD)}));
}

// Two faults for the same command act on the same request: the first turns its answer into 0x85,
// the second doubles it. Both are then used up, and the doubled answer counts once, so 2 is wanted
// and accepted.
TEST_F(SimQ2CoreTest, AnOutOfSequenceAnswerCanComeTwiceForOneRequest)
{
    Exchange(Sync(0));
    panel->AddFault(SimQ2Fault::OutOfSequenceAnswers(0x04, 1));
    panel->AddFault(SimQ2Fault::Duplicate(0x04));
    sink.Clear();
    EXPECT_EQ(Exchange(Request(1, 0x04)), (std::vector<Bytes>{Response(1, 0x85, 0x04), Response(1, 0x85, 0x04)}));
    EXPECT_EQ(panel->Status().expectedSeqNo, 2);
    sink.Clear();
    EXPECT_EQ(Exchange(Request(2, 0x04)), (std::vector<Bytes>{Response(2, 0x80, 0x04)}));
}

TEST_F(SimQ2CoreTest, TheLenientPanelTakesAnyNumber)
{
    SimQ2Settings settings = panel->Settings();
    settings.strict = false;
    panel->SetSettings(settings);
    // The list has a step back, a repeat and a large jump, none of which may be refused or noted
    // as a violation.
    for (uint8_t seqNo : {0, 7, 3, 3, 200}) {
        sink.Clear();
        const auto frames = Exchange(Request(seqNo, 0x04));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], Response(seqNo, 0x80, 0x04));
    }
    EXPECT_TRUE(panel->Violations().empty());
}

// One tick is one millisecond: after 49 nothing has arrived, and the fiftieth brings the answer.
TEST_F(SimQ2CoreTest, AnswersWaitForTheLatencyOnTheTick)
{
    SimQ2Settings settings = panel->Settings();
    settings.latencyMs = 50;
    panel->SetSettings(settings);
    EXPECT_TRUE(Exchange(Sync(0)).empty());
    ASSERT_TRUE(Advance(49));
    EXPECT_TRUE(sink.Frames().empty());
    ASSERT_TRUE(Advance(1));
    ASSERT_EQ(sink.Frames().size(), 1u);
    EXPECT_EQ(LogFrom(SimQ2Direction::ToDriver).back().tick, kStartTick + 50);
}

// The latency shifts the handler's whole schedule. With 5 ms of it, delays of 0, 10 and 20 fall
// due 5, 15 and 25 ms after the request, and the last tick brings the third answer and the push
// together.
TEST_F(SimQ2CoreTest, AHandlersLaterAnswersAndPushesFollowItsBase)
{
    SimQ2Settings settings = panel->Settings();
    settings.latencyMs = 5;
    panel->SetSettings(settings);
    Exchange(Sync(0));
    ASSERT_TRUE(Advance(5));
    sink.Clear();
    EXPECT_TRUE(Exchange(Request(1, kCmdTestThree)).empty());
    ASSERT_TRUE(Advance(5));
    EXPECT_EQ(sink.Frames(), (std::vector<Bytes>{Response(1, 0x80, kCmdTestThree, {0x01})}));
    ASSERT_TRUE(Advance(10));
    EXPECT_EQ(sink.Frames().size(), 2u);
    ASSERT_TRUE(Advance(10));
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1], Response(1, 0x80, kCmdTestThree, {0x02}));
    EXPECT_EQ(frames[2], Response(1, 0x80, kCmdTestThree, {0x03}));
    EXPECT_EQ(frames[3][2], 0xA5); // a push
    EXPECT_EQ(frames[3][9], 0xEB);
}

// A fault, the request it meets, and what the driver side then gets.
struct FaultCase {
    const char* name;
    SimQ2Fault fault;
    std::vector<Bytes> expected;
    SimQ2Verdict verdict;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SimQ2FaultTest : public SimQ2Fixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimQ2FaultTest, TheFaultChangesTheAnswers)
{
    Exchange(Sync(0));
    sink.Clear();
    panel->AddFault(GetParam().fault);
    Exchange(Request(1, kCmdTestThree));
    // Long enough for the handler's last delay of 20 and for the 500 ms of the late case together.
    ASSERT_TRUE(Advance(1000));
    auto frames = sink.Frames();
    // Pushes are recognised by 0xA5 at byte 2 and removed, since the cases compare answers. The
    // size is tested first so that a very short frame is not read past its end.
    frames.erase(std::remove_if(frames.begin(), frames.end(), [](const Bytes& f) { return f.size() > 2 && f[2] == 0xA5; }),
                 frames.end());
    EXPECT_EQ(frames, GetParam().expected);
    EXPECT_EQ(LogFrom(SimQ2Direction::FromDriver).back().verdict, GetParam().verdict);

    // The fault was for one request only.
    sink.Clear();
    Exchange(Request(2, kCmdTestThree));
    ASSERT_TRUE(Advance(1000));
    // Three answers and the push, as without a fault.
    EXPECT_EQ(sink.Frames().size(), 4u);
}

// The handler's undisturbed answers, numbered 1 because the test sends its faulty request with
// that number.
const Bytes kA1 = Response(1, 0x80, kCmdTestThree, {0x01});
const Bytes kA2 = Response(1, 0x80, kCmdTestThree, {0x02});
const Bytes kA3 = Response(1, 0x80, kCmdTestThree, {0x03});

// Answers are counted from 0. Silent with 1 keeps answer 0 and drops the rest; with 0, 0 it drops
// the first alone. A result byte at answer 0 replaces everything and the request counts as
// refused. At answer 1 the first has already gone out, so the verdict stays executed, while the
// third answer is cancelled. Duplicates follow their originals directly instead of coming after
// the whole series. EchoOther changes the command byte and keeps the payloads.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimQ2FaultTest,
    ::testing::Values(
        FaultCase{"SilentFromTheSecond", SimQ2Fault::Silent(kCmdTestThree, 1), {kA1}, SimQ2Verdict::Executed},
        FaultCase{"SilentTheFirstOnly", SimQ2Fault::Silent(kCmdTestThree, 0, 0), {kA2, kA3}, SimQ2Verdict::Executed},
        FaultCase{"Late", SimQ2Fault::Late(kCmdTestThree, 500), {kA1, kA2, kA3}, SimQ2Verdict::Executed},
        FaultCase{"ResultAtTheFirstAnswer",
                  SimQ2Fault::ResultByte(kCmdTestThree, 0xB2),
                  {Response(1, 0xB2, kCmdTestThree)},
                  SimQ2Verdict::Refused},
        FaultCase{"ResultAtTheSecondCancelsTheRest",
                  SimQ2Fault::ResultByte(kCmdTestThree, 0xC2, {0x09}, 1),
                  {kA1, Response(1, 0xC2, kCmdTestThree, {0x09})},
                  SimQ2Verdict::Executed},
        FaultCase{"Duplicate", SimQ2Fault::Duplicate(kCmdTestThree), {kA1, kA1, kA2, kA2, kA3, kA3}, SimQ2Verdict::Executed},
        FaultCase{"TruncatePayload",
                  SimQ2Fault::TruncatePayload(kCmdTestThree, 0),
                  {Response(1, 0x80, kCmdTestThree), Response(1, 0x80, kCmdTestThree), Response(1, 0x80, kCmdTestThree)},
                  SimQ2Verdict::Executed},
        FaultCase{"EchoOther",
                  SimQ2Fault::EchoOther(kCmdTestThree, 0x75),
                  {Response(1, 0x80, 0x75, {0x01}), Response(1, 0x80, 0x75, {0x02}), Response(1, 0x80, 0x75, {0x03})},
                  SimQ2Verdict::Executed}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(SimQ2CoreTest, ALateAnswerComesAfterItsDelay)
{
    Exchange(Sync(0));
    sink.Clear();
    panel->AddFault(SimQ2Fault::Late(0x04, 300));
    EXPECT_TRUE(Exchange(Request(1, 0x04)).empty());
    ASSERT_TRUE(Advance(299));
    EXPECT_TRUE(sink.Frames().empty());
    ASSERT_TRUE(Advance(1));
    EXPECT_EQ(sink.Frames(), (std::vector<Bytes>{Response(1, 0x80, 0x04)}));
}

TEST_F(SimQ2CoreTest, ATruncatedFrameKeepsItsLengthField)
{
    Exchange(Sync(0));
    sink.Clear();
    panel->AddFault(SimQ2Fault::TruncateFrame(0x04, 13));
    EXPECT_TRUE(Exchange(Request(1, 0x04)).empty()); // 13 of 14 bytes: the driver side waits for the rest
    const auto sent = LogFrom(SimQ2Direction::ToDriver);
    // The first entry is the answer to the sync, the second the cut frame.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].note.find("frame cut to 13 bytes"), std::string::npos);
    // The next answer completes the cut frame with its first byte.
    sink.Clear();
    const auto frames = Exchange(Request(2, 0x04));
    ASSERT_EQ(frames.size(), 1u);
    // The receiving side goes by the length field: 5 + 9 = 14 bytes. It has 13 and takes the 0x55
    // that opens the second answer as the last one. The number is thus still 1, although request 2
    // was just sent, and the rest of the second answer yields no frame.
    EXPECT_EQ(frames[0], Hex("55 AB 00 00 55 00 05 01 00 80 04 00 00 55"));
}

TEST_F(SimQ2CoreTest, AFaultForEveryRequestStaysUntilCleared)
{
    Exchange(Sync(0));
    SimQ2Fault fault = SimQ2Fault::ResultByte(0x04, 0x81);
    // A value of -1 keeps the fault in force for every matching request, where the default is used
    // up by one.
    fault.requests = -1;
    panel->AddFault(fault);
    // Unlike 0x85, the result 0x81 leaves the count running, so the numbers 1, 2, 3 and then 4 are
    // accepted in turn.
    for (uint8_t seqNo = 1; seqNo <= 3; ++seqNo) {
        sink.Clear();
        EXPECT_EQ(Exchange(Request(seqNo, 0x04)), (std::vector<Bytes>{Response(seqNo, 0x81, 0x04)}));
    }
    panel->ClearFaults();
    sink.Clear();
    EXPECT_EQ(Exchange(Request(4, 0x04)), (std::vector<Bytes>{Response(4, 0x80, 0x04)}));
}

TEST_F(SimQ2CoreTest, PushesUnaskedResponsesAndRawBytesReachTheDriver)
{
    Exchange(Sync(0x21));
    sink.Clear();
    panel->Push(0x30, {0x63, 0x50, 0x00, 0x00, 0x00, 0x00, 0x01});
    panel->PushResponse(0x69, 0x80, {0x00, 0x00});
    panel->PushRaw(Hex("55 AB A5 00 55 00 04 07 00 51 1A 00 AA"));
    ASSERT_TRUE(Settle());
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 3u);
    // The three ways of sending differ in the number at byte 7. A push has the panel's own push
    // count, 0 for the first; an unasked response repeats the last number accepted, 0x21; raw
    // bytes go out untouched, with the 7 written in them.
    EXPECT_EQ(frames[0], Hex("55 AB A5 00 55 00 0A 00 00 30 63 50 00 00 00 00 01 00 AA"));
    EXPECT_EQ(frames[1], Hex("55 AB 00 00 55 00 07 21 00 80 69 00 00 00 00 AA"));
    EXPECT_EQ(frames[2], Hex("55 AB A5 00 55 00 04 07 00 51 1A 00 AA"));
    const auto sent = LogFrom(SimQ2Direction::ToDriver);
    // The sync's answer is entry 0, so the three unasked frames are entries 1 to 3, in the order
    // they were sent.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(sent[1].push);
    EXPECT_EQ(sent[1].command, 0x30);
    EXPECT_EQ(sent[2].result, 0x80);
    EXPECT_EQ(sent[2].command, 0x69);
    EXPECT_EQ(sent[3].note, "raw bytes");
}

TEST_F(SimQ2CoreTest, ThePanelsStateOutlivesALink)
{
    Exchange(Sync(0));
    Exchange(Request(1, 0x04));
    ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::Ram, 100, {0xAB}));
    connection.Close();
    EXPECT_FALSE(panel->Status().linked);
    ASSERT_EQ(Connect(), 0);
    ASSERT_TRUE(Settle());
    sink.Clear();
    // No sync is sent on the new link: 2 is accepted because the count survived the close. The 5
    // that follows is refused, which shows the number is still being checked and not simply taken.
    EXPECT_EQ(Exchange(Request(2, 0x04)), (std::vector<Bytes>{Response(2, 0x80, 0x04)}));
    sink.Clear();
    EXPECT_EQ(Exchange(Request(5, 0x04)), (std::vector<Bytes>{Response(5, 0x85, 0x04)}));
    EXPECT_EQ(panel->Block(SimQ2Block::Ram)[100], 0xAB);
    // The fixture's own connection is the first link, the one made here the second.
    EXPECT_EQ(panel->Status().links, 2);
}

TEST_F(SimQ2CoreTest, AnAnswerDueAfterTheLinkClosedGoesNowhere)
{
    SimQ2Settings settings = panel->Settings();
    settings.latencyMs = 100;
    panel->SetSettings(settings);
    Exchange(Sync(0));
    connection.Close();
    ASSERT_EQ(Connect(), 0);
    // The old answer was due after 100 ms, so 200 leaves it ample time to turn up on the new link.
    ASSERT_TRUE(Advance(200));
    // Nothing has been requested on the new link, so a frame opening with 0x55 could be none but
    // the old answer. A sink without frames passes as well.
    for (const Bytes& frame : sink.Frames()) EXPECT_NE(frame[0], 0x55) << "an answer of the old link arrived";
}

TEST_F(SimQ2CoreTest, TheBroadcastChannelIsParsedAndAnsweredOnItsOwn)
{
    connection.ScriptSends(SimChannel::Broadcast, 4, -1);
    const auto frames = Exchange(Sync(0), SimChannel::Broadcast);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Response(0, 0x80, 0x00));
    const auto received = LogFrom(SimQ2Direction::FromDriver);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].channel, SimChannel::Broadcast);
    EXPECT_EQ(received[0].flag, 0);
}

TEST_F(SimQ2CoreTest, ACommandWithoutHandlerIsAnsweredOkEmpty)
{
    Exchange(Sync(0));
    sink.Clear();
    // The answer is empty; the payload of the request is not sent back.
    EXPECT_EQ(Exchange(Request(1, 0xDD, {0x01, 0x02, 0x03})), (std::vector<Bytes>{Response(1, 0x80, 0xDD)}));
}

TEST_F(SimQ2CoreTest, TheReleaseIsNotAnsweredAndMarksControlReleased)
{
    Exchange(Sync(0));
    sink.Clear();
    // The silent release still takes its number, and the next sync ends the released state.
    EXPECT_TRUE(Exchange(Release(1)).empty());
    EXPECT_TRUE(panel->Status().controlReleased);
    Exchange(Sync(2));
    EXPECT_FALSE(panel->Status().controlReleased);
}

TEST_F(SimQ2CoreTest, ResetKeepsTheLinkButDropsEverythingPending)
{
    SimQ2Settings settings = panel->Settings();
    settings.latencyMs = 10;
    panel->SetSettings(settings);
    Exchange(Sync(0));
    panel->Reset();
    // Passes the tick on which the sync's answer was due, to show that it was dropped and not
    // merely late.
    ASSERT_TRUE(Advance(20));
    EXPECT_TRUE(sink.Frames().empty());
    EXPECT_TRUE(panel->Status().linked);
    // After a reset no particular number is wanted, shown as -1.
    EXPECT_EQ(panel->Status().expectedSeqNo, -1);
    EXPECT_TRUE(panel->Log().empty());
    // The answer arrives without the clock being moved, so the reset has also taken back the
    // latency of 10 ms set above.
    EXPECT_EQ(Exchange(Sync(0)), (std::vector<Bytes>{Response(0, 0x80, 0x00)}));
}

} // namespace

} // namespace simq2
