// The record of frames in the calibration plug-in, step by step on one
// thread: which entry a returning frame is (awaited, given up, unknown),
// frame numbers that repeat across acquisitions, given-up entries the
// plug-in has passed, a frame being settled while its acquisition gives up,
// the generation that keeps a given-up acquisition's frames out, what an
// acquisition ended without the end's wait left (given up at the next
// start, the generation kept when nothing was left), and the bound on what
// a plug-in that never answers leaves behind. An offset run's dark frames:
// the run's while it lasts, dropped once it has ended, apart from the
// acquisitions' waits and give-ups.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "drivers/shared/calibration/CorrectionsInFlight.h"

namespace drv {

namespace {

constexpr uint32_t kFull = 0xAB22;
constexpr uint32_t kPreview = 0x11;

FpdCaliFrameInfo Frame(uint32_t number, uint32_t kind = kFull, uint32_t tick = 0)
{
    FpdCaliFrameInfo info{};
    info.frameNumber = number;
    info.frameKind = kind;
    info.firstPacketTick = tick;
    return info;
}

struct Step {
    enum Op {
        kCountIn,          ///< `frame` goes in; counted
        kCountInStale,     ///< `frame` goes in stamped with the generation before the last give-up: refused
        kGiveUp,           ///< the end's wait ran out: `givenUp` are the numbers given up
        kGiveUpEarlier,    ///< the next acquisition starts: `givenUp` are the numbers given up
        kClaim,            ///< `frame` comes back: it is `returned`
        kSettleClaimed,    ///< the frames claimed as awaited (or an offset run's) are settled
        kCountInOffset,    ///< an offset run's dark `frame` goes in
        kEndOffsetRun,     ///< the offset run ends: `givenUp` are the numbers given up
    };
    Op op;
    FpdCaliFrameInfo frame{};
    ReturnedFrame returned = ReturnedFrame::kUnknown;
    std::vector<uint32_t> givenUp{};
};

struct RecordRow {
    const char* name;
    std::vector<Step> steps;
    /// Frames counted in and not settled at the end.
    int32_t count;
};

void PrintTo(const RecordRow& row, std::ostream* out) { *out << row.name; }

std::vector<Step> ManyGivenUpThenTheFirstAndLastBack()
{
    std::vector<Step> steps;
    const uint32_t many = static_cast<uint32_t>(CCorrectionsInFlight::kMostGivenUp) + 6;
    std::vector<uint32_t> numbers;
    for (uint32_t n = 0; n < many; ++n) {
        steps.push_back({Step::kCountIn, Frame(n)});
        numbers.push_back(n);
    }
    steps.push_back({Step::kGiveUp, {}, ReturnedFrame::kUnknown, numbers});
    // The oldest are forgotten beyond the bound; the newest are still known.
    steps.push_back({Step::kClaim, Frame(0), ReturnedFrame::kUnknown});
    steps.push_back({Step::kClaim, Frame(many - 1), ReturnedFrame::kGivenUp});
    return steps;
}

const RecordRow kRows[] = {
    {"AwaitedFrameCountsUntilSettled",
     {{Step::kCountIn, Frame(5)}, {Step::kClaim, Frame(5), ReturnedFrame::kAwaited}},
     1},
    {"SettledFrameIsOut",
     {{Step::kCountIn, Frame(5)}, {Step::kClaim, Frame(5), ReturnedFrame::kAwaited}, {Step::kSettleClaimed}},
     0},
    {"FrameNeverCountedIsUnknown", {{Step::kCountIn, Frame(5)}, {Step::kClaim, Frame(6), ReturnedFrame::kUnknown}}, 1},
    {"GivenUpFrameIsDroppedWhenItComesBack",
     {{Step::kCountIn, Frame(5)},
      {Step::kGiveUp, {}, ReturnedFrame::kUnknown, {5}},
      {Step::kClaim, Frame(5), ReturnedFrame::kGivenUp},
      {Step::kClaim, Frame(5), ReturnedFrame::kUnknown}},
     0},
    {"RepeatedNumberMatchesTheGivenUpFrameFirst",
     {{Step::kCountIn, Frame(1)},
      {Step::kGiveUp, {}, ReturnedFrame::kUnknown, {1}},
      {Step::kCountIn, Frame(1)},
      {Step::kClaim, Frame(1), ReturnedFrame::kGivenUp},
      {Step::kClaim, Frame(1), ReturnedFrame::kAwaited}},
     1},
    // A frame number of a later acquisition is matched by its tick: the
    // earlier frame given up, which the plug-in has passed, is forgotten.
    {"RepeatedNumberOfAnotherTickIsAnotherFrame",
     {{Step::kCountIn, Frame(1, kFull, 100)},
      {Step::kGiveUp, {}, ReturnedFrame::kUnknown, {1}},
      {Step::kCountIn, Frame(1, kFull, 900)},
      {Step::kClaim, Frame(1, kFull, 900), ReturnedFrame::kAwaited},
      {Step::kClaim, Frame(1, kFull, 100), ReturnedFrame::kUnknown}},
     1},
    {"PreviewAndImageOfOneNumberAreTwoFrames",
     {{Step::kCountIn, Frame(4, kPreview)},
      {Step::kCountIn, Frame(4, kFull)},
      {Step::kClaim, Frame(4, kFull), ReturnedFrame::kAwaited},
      {Step::kClaim, Frame(4, kPreview), ReturnedFrame::kAwaited},
      {Step::kSettleClaimed}},
     0},
    {"GivenUpFramesThePlugInPassedAreForgotten",
     {{Step::kCountIn, Frame(1)},
      {Step::kCountIn, Frame(2)},
      {Step::kGiveUp, {}, ReturnedFrame::kUnknown, {1, 2}},
      {Step::kCountIn, Frame(3)},
      {Step::kClaim, Frame(2), ReturnedFrame::kGivenUp},
      {Step::kClaim, Frame(1), ReturnedFrame::kUnknown},
      {Step::kClaim, Frame(3), ReturnedFrame::kAwaited}},
     1},
    {"FrameBeingSettledIsNotGivenUp",
     {{Step::kCountIn, Frame(1)},
      {Step::kCountIn, Frame(2)},
      {Step::kClaim, Frame(1), ReturnedFrame::kAwaited},
      {Step::kGiveUp, {}, ReturnedFrame::kUnknown, {2}},
      {Step::kSettleClaimed}},
     0},
    {"FrameOfAGivenUpGenerationIsRefused",
     {{Step::kGiveUp, {}, ReturnedFrame::kUnknown, {}}, {Step::kCountInStale, Frame(7)}},
     0},
    {"EarlierFramesGivenUpAtTheNextStart",
     {{Step::kCountIn, Frame(4, kPreview)},
      {Step::kCountIn, Frame(4)},
      {Step::kGiveUpEarlier, {}, ReturnedFrame::kUnknown, {4, 4}},
      {Step::kCountInStale, Frame(4)},
      {Step::kCountIn, Frame(4)},
      {Step::kClaim, Frame(4, kPreview), ReturnedFrame::kGivenUp},
      {Step::kClaim, Frame(4), ReturnedFrame::kGivenUp},
      {Step::kClaim, Frame(4), ReturnedFrame::kAwaited}},
     1},
    // Only a frame being settled (back from the plug-in): nothing to give
    // up, and frames stamped before the start still go in.
    {"NothingLeftKeepsTheGeneration",
     {{Step::kCountIn, Frame(1)},
      {Step::kClaim, Frame(1), ReturnedFrame::kAwaited},
      {Step::kGiveUpEarlier, {}, ReturnedFrame::kUnknown, {}},
      {Step::kSettleClaimed},
      {Step::kGiveUpEarlier, {}, ReturnedFrame::kUnknown, {}},
      {Step::kCountIn, Frame(2)}},
     1},
    {"NamelessReturnTakesTheOldestEntry",
     {{Step::kCountIn, Frame(1)},
      {Step::kGiveUp, {}, ReturnedFrame::kUnknown, {1}},
      {Step::kCountIn, Frame(2)},
      {Step::kClaim, {}, ReturnedFrame::kGivenUp}},
     1},
    {"PlugInThatNeverAnswersLeavesABoundedRecord", ManyGivenUpThenTheFirstAndLastBack(), 0},
    {"OffsetFrameIsTheRunsWhileItLasts",
     {{Step::kCountInOffset, Frame(3)},
      {Step::kClaim, Frame(3), ReturnedFrame::kOffsetRun},
      {Step::kSettleClaimed},
      {Step::kEndOffsetRun, {}, ReturnedFrame::kUnknown, {}}},
     0},
    // Nor does an acquisition's wait or give-up touch it.
    {"OffsetFrameBackAfterTheRunIsDropped",
     {{Step::kCountInOffset, Frame(3)},
      {Step::kGiveUpEarlier, {}, ReturnedFrame::kUnknown, {}},
      {Step::kGiveUp, {}, ReturnedFrame::kUnknown, {}},
      {Step::kEndOffsetRun, {}, ReturnedFrame::kUnknown, {3}},
      {Step::kClaim, Frame(3), ReturnedFrame::kOffsetRunEnded},
      {Step::kClaim, Frame(3), ReturnedFrame::kUnknown}},
     0},
    // The next acquisition's frame of the same number comes after it.
    {"OffsetFrameOfTheNumberOfALaterFrameIsMatchedFirst",
     {{Step::kCountInOffset, Frame(3)},
      {Step::kEndOffsetRun, {}, ReturnedFrame::kUnknown, {3}},
      {Step::kCountIn, Frame(3)},
      {Step::kClaim, Frame(3), ReturnedFrame::kOffsetRunEnded},
      {Step::kClaim, Frame(3), ReturnedFrame::kAwaited}},
     1},
    // An awaited frame behind it is still to be given up at the next start.
    {"OffsetFrameBeingSettledLeavesTheEarlierGiveUpItsOwn",
     {{Step::kCountInOffset, Frame(3)},
      {Step::kCountIn, Frame(4)},
      {Step::kClaim, Frame(3), ReturnedFrame::kOffsetRun},
      {Step::kGiveUpEarlier, {}, ReturnedFrame::kUnknown, {4}},
      {Step::kSettleClaimed}},
     0},
};

class CorrectionsInFlightTest : public ::testing::TestWithParam<RecordRow> {};

TEST_P(CorrectionsInFlightTest, ReturningFramesAreTheEntriesTheRowSays)
{
    CCorrectionsInFlight record;
    std::vector<CCorrectionsInFlight::Claim> claimed;
    uint32_t generationBefore = record.Generation();
    size_t index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.op) {
        case Step::kCountIn:
            EXPECT_TRUE(record.CountIn(step.frame));
            break;
        case Step::kCountInStale:
            EXPECT_FALSE(record.CountIn(step.frame, generationBefore));
            EXPECT_TRUE(record.IsGivenUp(generationBefore));
            break;
        case Step::kGiveUp:
            generationBefore = record.Generation();
            EXPECT_EQ(record.GiveUp(), step.givenUp);
            EXPECT_TRUE(record.IsGivenUp(generationBefore));
            break;
        case Step::kGiveUpEarlier: {
            const uint32_t before = record.Generation();
            EXPECT_EQ(record.GiveUpEarlierFrames(nullptr, "Test::"), step.givenUp);
            EXPECT_EQ(record.IsGivenUp(before), !step.givenUp.empty());
            if (!step.givenUp.empty()) generationBefore = before;
            break;
        }
        case Step::kClaim: {
            const bool named = step.frame.frameKind != 0;
            const CCorrectionsInFlight::Claim claim = record.ClaimReturned(named ? &step.frame : nullptr);
            EXPECT_EQ(claim.kind, step.returned);
            if (claim.kind == ReturnedFrame::kAwaited || claim.kind == ReturnedFrame::kOffsetRun)
                claimed.push_back(claim);
            break;
        }
        case Step::kCountInOffset:
            record.CountInOffsetFrame(step.frame);
            break;
        case Step::kEndOffsetRun:
            EXPECT_EQ(record.EndOffsetRun(), step.givenUp);
            break;
        case Step::kSettleClaimed:
            for (const CCorrectionsInFlight::Claim& claim : claimed) record.Settle(claim);
            claimed.clear();
            EXPECT_TRUE(record.AwaitSettling(0));
            break;
        }
    }
    EXPECT_EQ(record.Count(), GetParam().count);
    // Without a frame out, the end's wait holds at once.
    EXPECT_EQ(record.AwaitNone(0), GetParam().count == 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, CorrectionsInFlightTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RecordRow>& info) { return std::string(info.param.name); });

// Which give-ups leave the frames of the generation they end reportable when
// the driver comes to them not yet handed on: only an end's own give-up
// (GiveUp), whose task has not ended yet; the give-ups of an acquisition
// whose task has ended leave them to be logged.
enum class GiveUpKind { kEnd, kEarlier, kCut };

struct ReportableRow {
    const char* name;
    /// In order, each with a frame in the plug-in.
    std::vector<GiveUpKind> giveUps;
    /// Per give-up: the generation it ended is still reported.
    std::vector<bool> reported;
};

void PrintTo(const ReportableRow& row, std::ostream* out) { *out << row.name; }

class GivenUpGenerationTest : public ::testing::TestWithParam<ReportableRow> {};

TEST_P(GivenUpGenerationTest, OnlyAnEndsOwnGiveUpLeavesItsFramesReported)
{
    CCorrectionsInFlight record;
    std::vector<uint32_t> ended;
    uint32_t frame = 1;
    for (const GiveUpKind kind : GetParam().giveUps) {
        EXPECT_TRUE(record.CountIn(Frame(frame++)));
        ended.push_back(record.Generation());
        switch (kind) {
        case GiveUpKind::kEnd: record.GiveUp(); break;
        case GiveUpKind::kEarlier: record.GiveUpEarlierFrames(nullptr, "Test::"); break;
        case GiveUpKind::kCut: record.GiveUpCutFrames(nullptr, "Test::"); break;
        }
        EXPECT_TRUE(record.IsGivenUp(ended.back()));
    }
    std::vector<bool> reported;
    for (const uint32_t generation : ended) reported.push_back(record.ReportsGivenUp(generation));
    EXPECT_EQ(reported, GetParam().reported);
    EXPECT_FALSE(record.ReportsGivenUp(record.Generation())) << "the current generation is given up by none";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GivenUpGenerationTest,
    ::testing::Values(ReportableRow{"EndsGiveUp", {GiveUpKind::kEnd}, {true}},
                      ReportableRow{"EarlierFramesGiveUp", {GiveUpKind::kEarlier}, {false}},
                      ReportableRow{"CutGiveUp", {GiveUpKind::kCut}, {false}},
                      ReportableRow{"CutAfterAnEndsGiveUp", {GiveUpKind::kEnd, GiveUpKind::kCut}, {true, false}},
                      ReportableRow{"EndsGiveUpAfterACut", {GiveUpKind::kCut, GiveUpKind::kEnd}, {false, true}},
                      ReportableRow{"TwoEndsGiveUps", {GiveUpKind::kEnd, GiveUpKind::kEnd}, {false, true}}),
    [](const ::testing::TestParamInfo<ReportableRow>& info) { return std::string(info.param.name); });

} // namespace

} // namespace drv
