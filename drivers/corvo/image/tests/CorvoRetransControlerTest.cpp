// The retransfer planner on a fake host: the blocks it plans from a received
// map, how it hands them out and asks for them, the cycle limit, and the
// whole frames it picks in dark-first and Acq2 mode.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "drivers/corvo/image/CorvoRetransControler.h"

namespace corvo {
namespace {

// Runs the retransfer planner against a host whose answers are plain fields, so a test can change
// what has arrived between two calls. After Reset, PlanBlocks reads the received map and hands out
// the first block, and RequestFirst and RequestLast give the range to ask for. NextBlock moves on
// through that plan and, once it is used up, reads the map again for a new cycle, until nothing is
// missing or the limit is reached. NextFrame is a separate path that picks whole frames by slot
// validity instead of the map.
struct FakeHost final : IRetransHost {
    bool held = true;
    std::vector<uint8_t> received;
    int32_t limit = 3;
    bool darkFirst = false;
    bool acq2 = false;
    std::array<bool, 3> valid{};
    std::array<uint32_t, 3> frames{};

    // Returning false stands for no frame being held; the caller's flags are then left as they
    // were.
    bool CopyReceivedMap(std::vector<uint8_t>& flags) override
    {
        if (!held) return false;
        flags = received;
        return true;
    }
    // Taken from the map's size so that count and map agree; a whole-frame request ends at this
    // count minus one.
    int32_t ComposerPacketCount() override { return static_cast<int32_t>(received.size()); }
    int32_t RetransferLimit() override { return limit; }
    bool IsDarkFirstMode() override { return darkFirst; }
    bool IsAcq2Active() override { return acq2; }
    // at() throws for a slot outside 0 to 2, also for a negative one, which the cast makes huge. A
    // planner that asks too far therefore fails the test instead of reading a stray value.
    bool IsSlotValid(int32_t slot) override { return valid.at(static_cast<size_t>(slot)); }
    uint32_t SlotFrameNumber(int32_t slot) override { return frames.at(static_cast<size_t>(slot)); }
    CLog* RetransLog() override { return nullptr; }

    // Marks count packets as received (1) and then clears the lost ones (0). The numbers in lost
    // must lie in 0 to count - 1, as they are not checked.
    void Missing(int32_t count, const std::vector<int32_t>& lost)
    {
        received.assign(static_cast<size_t>(count), 1);
        for (int32_t p : lost) received[static_cast<size_t>(p)] = 0;
    }
};

using Range = std::pair<int32_t, int32_t>;

struct PlanCase {
    const char* name;
    int32_t packets;
    std::vector<int32_t> lost;
    std::vector<Range> requests; ///< the packet ranges asked for in the first cycle
};

// Both ends are included: Span(0, 960, 40) gives 25 packets and Span(100, 699) gives 600. The step
// must be positive or the loop does not end.
std::vector<int32_t> Span(int32_t first, int32_t last, int32_t step = 1)
{
    std::vector<int32_t> packets;
    for (int32_t p = first; p <= last; p += step) packets.push_back(p);
    return packets;
}

class RetransPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(RetransPlanTest, AsksForTheMissingBlocksOfOneCycle)
{
    const PlanCase& c = GetParam();
    FakeHost host;
    host.Missing(c.packets, c.lost);
    CRetransControler planner(host);
    planner.Reset();
    int32_t left = planner.PlanBlocks();
    std::vector<Range> asked;
    for (size_t i = 0; i < c.requests.size(); ++i) {
        asked.emplace_back(planner.RequestFirst(), planner.RequestLast());
        // Not called after the last expected range: with nothing received and cycles left, it
        // would start a new cycle and left would no longer describe this one.
        if (i + 1 < c.requests.size()) left = planner.NextBlock();
    }
    EXPECT_EQ(asked, c.requests);
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(planner.Done());
}

// Lost packets less than 120 apart share a block: 10 and 129 do, 10 and 130 do not. In these rows
// a lone packet is asked for from three before it and a longer block from two before; packet 0 has
// none before it, so its range grows to 1. The 25 gaps lie 40 apart and would merge into 0 to 960,
// so an end of 999 shows that the whole frame was chosen.
INSTANTIATE_TEST_SUITE_P(
    Table, RetransPlanTest,
    ::testing::Values(PlanCase{"TwoBlocks", 1000, {5, 6, 7, 300}, {{3, 7}, {297, 300}}},
                      PlanCase{"PacketZeroAlone", 1000, {0}, {{0, 1}}},
                      PlanCase{"LastPacketAlone", 1000, {999}, {{996, 999}}},
                      PlanCase{"TwentyFiveGapsBecomeTheFrame", 1000, Span(0, 960, 40), {{0, 999}}},
                      PlanCase{"SixtyPercentBecomesTheFrame", 1000, Span(100, 699), {{0, 999}}},
                      PlanCase{"GapOf119IsOneBlock", 1000, {10, 129}, {{8, 129}}},
                      PlanCase{"GapOf120IsTwoBlocks", 1000, {10, 130}, {{7, 10}, {127, 130}}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(RetransPlanner, PlansTheOneBlocksAsHandedOut)
{
    FakeHost host;
    host.Missing(1000, {5, 6, 7, 300});
    CRetransControler planner(host);
    planner.Reset();
    EXPECT_EQ(planner.PlanBlocks(), 1);
    // Blocks keeps the bare gaps; the widening to 3 and 297 appears only in the requested range.
    EXPECT_EQ(planner.Blocks(), (std::vector<RetransBlock>{{5, 7}, {300, 300}}));
}

TEST(RetransPlanner, CompleteOrAbsentFrameIsDone)
{
    FakeHost host;
    host.Missing(100, {});
    CRetransControler planner(host);
    planner.Reset();
    EXPECT_EQ(planner.PlanBlocks(), 0);
    EXPECT_TRUE(planner.Done());
    host.held = false;
    planner.Reset();
    EXPECT_EQ(planner.PlanBlocks(), 0);
    EXPECT_TRUE(planner.Done());
    EXPECT_EQ(planner.NextBlock(), 0);
}

TEST(RetransPlanner, AGapThatNeverArrivesIsAskedForLimitTimes)
{
    FakeHost host;
    host.limit = 2;
    host.Missing(1000, {500});
    CRetransControler planner(host);
    planner.Reset();
    int32_t handedOut = 0;
    planner.PlanBlocks();
    // The bound of 10 ends the loop if the limit is ever not kept. With a single block each
    // NextBlock starts a cycle, so limit 2 gives two rounds.
    while (!planner.Done() && handedOut < 10) {
        ++handedOut;
        EXPECT_EQ(planner.RequestFirst(), 497);
        EXPECT_EQ(planner.RequestLast(), 500);
        planner.NextBlock();
    }
    EXPECT_EQ(handedOut, 2);
    EXPECT_EQ(planner.NextBlock(), 0);
}

TEST(RetransPlanner, ANewCycleAsksOnlyForWhatIsStillMissing)
{
    FakeHost host;
    host.Missing(1000, {5, 300});
    CRetransControler planner(host);
    planner.Reset();
    planner.PlanBlocks();
    host.received[5] = 1; // the first block came
    // The plan in hand is finished before the map is read again, so the arrival of packet 5 does
    // not show until the next call.
    planner.NextBlock();  // the second block of the first plan
    EXPECT_EQ(planner.RequestFirst(), 297);
    planner.NextBlock(); // a new cycle
    EXPECT_EQ(planner.Blocks(), (std::vector<RetransBlock>{{300, 300}}));
    host.received[300] = 1;
    EXPECT_EQ(planner.NextBlock(), 0);
    EXPECT_TRUE(planner.Done());
}

TEST(RetransPlanner, NextFrameOutsideDarkFirstAndAcq2IsZero)
{
    FakeHost host;
    host.Missing(10, {});
    CRetransControler planner(host);
    planner.Reset();
    EXPECT_EQ(planner.NextFrame(), 0);
}

struct FrameCase {
    const char* name;
    bool acq2;
    std::array<bool, 3> valid;
    std::vector<int32_t> frames; ///< NextFrame's results until done
};

class RetransFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(RetransFrameTest, PicksEachMissingFrameLimitTimes)
{
    const FrameCase& c = GetParam();
    FakeHost host;
    // No packet is missing, so the frames picked below can only come from the slots' validity.
    host.Missing(64, {});
    host.limit = 2;
    host.acq2 = c.acq2;
    host.darkFirst = !c.acq2;
    host.valid = c.valid;
    host.frames = {40, 41, 42};
    CRetransControler planner(host);
    planner.Reset();
    std::vector<int32_t> got;
    // The longest row gives 6 frames; 12 stops a planner that never finishes. Done is checked
    // before the result is kept, because the 0 returned at the end is not a frame number.
    while (got.size() < 12) {
        const int32_t frame = planner.NextFrame();
        if (planner.Done()) break;
        got.push_back(frame);
        EXPECT_EQ(planner.RequestFirst(), 0);
        EXPECT_EQ(planner.RequestLast(), 63);
    }
    EXPECT_EQ(got, c.frames);
    EXPECT_EQ(planner.NextFrame(), 0);
}

// A valid slot is passed over and a missing one is picked twice, the limit. Slots 0 to 2 hold
// numbers 40 to 42; Acq2 looks at slots 0 and 1 only, so 42 is not asked for even when slot 2 is
// empty.
INSTANTIATE_TEST_SUITE_P(
    Table, RetransFrameTest,
    ::testing::Values(FrameCase{"DarkFirstFromTheFirstMissing", false, {true, false, false}, {41, 41, 42, 42}},
                      FrameCase{"DarkFirstAllMissing", false, {false, false, false}, {40, 40, 41, 41, 42, 42}},
                      FrameCase{"Acq2StopsAtSlotOne", true, {false, false, false}, {40, 40, 41, 41}},
                      FrameCase{"Acq2SecondMissing", true, {true, false, true}, {41, 41}}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvo
