// corvo::CRetransControler: plans which packets of an incomplete frame (or
// which whole frames of an acquisition) the driver asks the panel to send
// again. A frame's missing packets are grouped into blocks by the shared
// lost-packet plan (framework/images/LostPacketPlan.h). Each plan is a
// cycle; the retransfer limit bounds the cycles (or the tries of one whole
// frame), after which the planner is done.
//
// Ownership: one per detector object. Threads: Reset on the connection's
// delivery thread and the machine's; the rest on the machine's thread. Every
// operation takes the planner's own lock; the received map is walked as a
// copy the host takes under the composer's lock, so a frame released on the
// delivery thread meanwhile is never read.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/images/LostPacketPlan.h"

class CLog;

namespace corvo {

/// What the planner reads from its detector.
class IRetransHost {
public:
    virtual ~IRetransHost() = default;
    /// The received flags of the main composer's current frame (one byte
    /// per packet, non-zero once it arrived); false when it holds no frame.
    virtual bool CopyReceivedMap(std::vector<uint8_t>& flags) = 0;
    /// The main composer's packet count.
    virtual int32_t ComposerPacketCount() = 0;
    /// Cfg_RetransferCount.
    virtual int32_t RetransferLimit() = 0;
    virtual bool IsDarkFirstMode() = 0;
    virtual bool IsAcq2Active() = 0;
    virtual bool IsSlotValid(int32_t slot) = 0;
    virtual uint32_t SlotFrameNumber(int32_t slot) = 0;
    /// May be null.
    virtual CLog* RetransLog() = 0;
};

using RetransBlock = PacketBlock;

class CRetransControler {
public:
    /// The retransfer limit before the first Reset.
    static constexpr int32_t kStartLimit = 3;

    /// The blocks' memory is made now, for as many blocks as a plan keeps
    /// apart; a frame with more lost stretches grows it once, and the
    /// frames after it reuse it.
    explicit CRetransControler(IRetransHost& host) : m_host(host)
    {
        m_blocks.reserve(LostPacketPlan::kMaxBlocks);
        m_plan.blocks.reserve(LostPacketPlan::kMaxBlocks);
    }

    /// Starts a new frame's bookkeeping; the limit is read again.
    void Reset();
    /// Plans the blocks from the received map; the blocks left.
    int32_t PlanBlocks();
    /// Hands out the next block, planning a new cycle when the plan is used
    /// up and cycles remain; the blocks left.
    int32_t NextBlock();
    /// The next whole frame to ask for: 0 outside dark-first and Acq2 mode
    /// or when done, -1 when no slot in range lacks its frame.
    int32_t NextFrame();

    // --- Views ------------------------------------------------------------
    int32_t FrameNumber() const;
    /// The first packet to ask for: two before the block's first.
    int32_t RequestFirst() const;
    int32_t RequestLast() const;
    /// The cycles left; sets done when none are.
    int32_t CyclesLeft();
    bool Done() const;
    /// The current plan (tests).
    std::vector<RetransBlock> Blocks() const;

private:
    int32_t PlanBlocksLocked();
    void HandOut(size_t index);
    int32_t BlocksLeftLocked() const;

    IRetransHost& m_host;
    mutable std::mutex m_lock;
    int32_t m_limit = kStartLimit;
    int32_t m_currentFrame = -1;
    int32_t m_blockFirst = 0;
    int32_t m_blockLast = 0;
    int32_t m_count = 0;
    bool m_done = true;
    int32_t m_blockIndex = -1;
    std::vector<RetransBlock> m_blocks;
    // The frame's received map and its plan, kept so that planning a frame
    // that lost packets reuses their memory (under m_lock).
    std::vector<uint8_t> m_received;
    LostPacketPlan m_plan;
};

} // namespace corvo
