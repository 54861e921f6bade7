/*
 * Turns a frame's received map into the packet ranges to request again: one scan opens and closes
 * blocks, then a size check may merge them all.
 */
#include "framework/images/LostPacketPlan.h"

LostPacketPlan PlanLostPackets(std::span<const uint8_t> received, int32_t wholeLast)
{
    LostPacketPlan plan;
    PlanLostPackets(received, wholeLast, plan);
    return plan;
}

void PlanLostPackets(std::span<const uint8_t> received, int32_t wholeLast, LostPacketPlan& plan)
{
    plan.blocks.clear();
    plan.lost = 0;
    plan.wholeFrame = false;
    const auto n = static_cast<int32_t>(received.size());
    int32_t previous = -1;
    for (int32_t p = 0; p < n; ++p) {
        if (received[static_cast<size_t>(p)] != 0) continue;
        // Missing packets 5, 124 and 244 give the blocks 5..124 (distance 119) and 244..244
        // (distance 120).
        if (previous < 0) {
            plan.blocks.push_back({p, p});
        } else if (p - previous >= LostPacketPlan::kBlockGap) {
            plan.blocks.back().last = previous;
            plan.blocks.push_back({p, p});
        }
        previous = p;
        ++plan.lost;
    }
    if (plan.blocks.empty()) return;
    plan.blocks.back().last = previous;

    int64_t span = 0;
    // Packets that did arrive inside a block count too: of 1000 packets, a span of 600 already
    // makes it the whole frame.
    for (const PacketBlock& block : plan.blocks) span += block.last - block.first + 1;
    if (static_cast<int32_t>(plan.blocks.size()) >= LostPacketPlan::kMaxBlocks ||
        span >= int64_t{n} * LostPacketPlan::kWholeFramePercent / 100) {
        plan.blocks.assign(1, PacketBlock{0, wholeLast});
        plan.wholeFrame = true;
    }
}
