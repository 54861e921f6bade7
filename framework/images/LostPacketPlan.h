// The plan of a frame's lost packets that a driver asks its panel to send
// again: the missing packets of the received map grouped into blocks (a gap
// of 120 packets or more from the previous missing packet starts a new
// block); 20 blocks or more, or blocks covering 60 % of the frame or more,
// become one block over the whole frame. One rule for every driver that asks
// for lost packets; each keeps its own passes, requests and limits.
// Pure function: any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

/// A range of packets, first to last, both included.
struct PacketBlock {
    int32_t first = 0;
    int32_t last = 0;
    bool operator==(const PacketBlock&) const = default;
};

struct LostPacketPlan {
    /// Missing packets this far apart or more start a new block.
    static constexpr int32_t kBlockGap = 120;
    /// This many blocks or more become one whole-frame block.
    static constexpr int32_t kMaxBlocks = 20;
    /// Blocks covering this percentage of the frame or more become one.
    static constexpr int32_t kWholeFramePercent = 60;

    std::vector<PacketBlock> blocks; ///< in packet order; empty when none is missing
    int32_t lost = 0;                ///< the missing packets
    bool wholeFrame = false;         ///< the blocks became one over the whole frame
};

/// Plans the blocks of the frame whose received map is `received` (one byte
/// per packet, non-zero once it arrived). The whole-frame block ends at
/// `wholeLast` (the frame's last packet as its owner counts it).
LostPacketPlan PlanLostPackets(std::span<const uint8_t> received, int32_t wholeLast);
/// The same plan into `plan`, whose blocks' memory is reused: a driver plans
/// again for every frame that lost a packet.
void PlanLostPackets(std::span<const uint8_t> received, int32_t wholeLast, LostPacketPlan& plan);
