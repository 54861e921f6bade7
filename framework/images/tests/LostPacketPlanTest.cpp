// The lost-packet plan as a table: the received map's missing packets, the
// blocks planned (the gap that starts a new block, the block limit and the
// share of the frame that turn them into one whole-frame block).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "framework/images/LostPacketPlan.h"

namespace {

struct PlanRow {
    const char* name;
    int32_t packets;
    std::vector<PacketBlock> missing; ///< the ranges not received
    std::vector<PacketBlock> blocks;
    int32_t lost;
    bool wholeFrame;
};

std::ostream& operator<<(std::ostream& out, const PlanRow& row) { return out << row.name; }

class LostPacketPlanTable : public ::testing::TestWithParam<PlanRow> {};

TEST_P(LostPacketPlanTable, Blocks)
{
    const PlanRow& row = GetParam();
    std::vector<uint8_t> received(static_cast<size_t>(row.packets), 1);
    for (const PacketBlock& range : row.missing)
        for (int32_t p = range.first; p <= range.last; ++p) received[static_cast<size_t>(p)] = 0;
    // The whole-frame block ends where the owner says, not at the map's end.
    const LostPacketPlan plan = PlanLostPackets(received, row.packets + 5);
    EXPECT_EQ(plan.blocks, row.blocks);
    EXPECT_EQ(plan.lost, row.lost);
    EXPECT_EQ(plan.wholeFrame, row.wholeFrame);
    // Planned into a plan that held another frame's (a whole frame's of many
    // blocks): nothing of it is left.
    LostPacketPlan reused;
    reused.blocks.assign(25, PacketBlock{1, 2});
    reused.lost = 77;
    reused.wholeFrame = true;
    PlanLostPackets(received, row.packets + 5, reused);
    EXPECT_EQ(reused.blocks, row.blocks);
    EXPECT_EQ(reused.lost, row.lost);
    EXPECT_EQ(reused.wholeFrame, row.wholeFrame);
}

/// 20 lone packets 120 apart in a frame of 3000.
std::vector<PacketBlock> Lone(int32_t count)
{
    std::vector<PacketBlock> v;
    for (int32_t i = 0; i < count; ++i) v.push_back({i * 120, i * 120});
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LostPacketPlanTable,
    ::testing::Values(PlanRow{"Complete", 1000, {}, {}, 0, false},
                      PlanRow{"Empty", 0, {}, {}, 0, false},
                      PlanRow{"OneLonePacket", 1000, {{500, 500}}, {{500, 500}}, 1, false},
                      PlanRow{"GapBelow120JoinsTheBlock", 1000, {{5, 7}, {126, 126}}, {{5, 126}}, 4, false},
                      PlanRow{"GapOf120StartsABlock", 1000, {{5, 7}, {127, 127}}, {{5, 7}, {127, 127}}, 4, false},
                      PlanRow{"NineteenBlocks", 3000, Lone(19), Lone(19), 19, false},
                      PlanRow{"TwentyBlocksBecomeTheWholeFrame", 3000, Lone(20), {{0, 3005}}, 20, true},
                      PlanRow{"BelowSixtyPercent", 1000, {{0, 598}}, {{0, 598}}, 599, false},
                      PlanRow{"SixtyPercentBecomeTheWholeFrame", 1000, {{0, 599}}, {{0, 1005}}, 600, true},
                      // The share counts the blocks' spans, received packets inside them too.
                      PlanRow{"SpansCountReceivedPacketsInside", 1000, {{0, 0}, {100, 100}, {200, 200}, {300, 300},
                                                                         {400, 400}, {500, 500}, {599, 599}},
                              {{0, 1005}}, 7, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
