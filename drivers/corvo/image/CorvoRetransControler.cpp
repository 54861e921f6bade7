/*
 * Turns the main composer's received flags into packet ranges to request again, or steps through
 * whole frame numbers. After Reset, PlanBlocks or NextBlock selects a range, or NextFrame selects
 * a frame; the caller reads the bounds before selecting again, because both ways overwrite the
 * same fields. Successive plans add to one cycle count, which Reset clears. The Locked methods and
 * HandOut need m_lock already held, since the mutex is not recursive.
 */
#include "drivers/corvo/image/CorvoRetransControler.h"

#include <algorithm>
#include <utility>

#include "platform/log/Log.h"

namespace corvo {

void CRetransControler::Reset()
{
    const int32_t limit = m_host.RetransferLimit();
    std::lock_guard<std::mutex> hold(m_lock);
    m_limit = limit;
    m_currentFrame = -1;
    m_blockIndex = -1;
    m_blockFirst = 0;
    m_count = 0;
    m_done = false;
    m_blocks.clear();
}

int32_t CRetransControler::PlanBlocks()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return PlanBlocksLocked();
}

int32_t CRetransControler::PlanBlocksLocked()
{
    m_done = false;
    m_blocks.clear();
    const bool held = m_host.CopyReceivedMap(m_received);
    // An empty map also counts as complete, because all_of is true for no elements.
    const bool complete =
        held && std::all_of(m_received.begin(), m_received.end(), [](uint8_t flag) { return flag != 0; });
    if (!held || complete) {
        m_blockIndex = -1;
        m_done = true;
        return 0;
    }
    const auto n = static_cast<int32_t>(m_received.size());
    PlanLostPackets(m_received, n - 1, m_plan);
    // The plan's blocks become the planner's by a swap: the next plan
    // refills the earlier blocks' memory.
    m_blocks.swap(m_plan.blocks);
    CLog* log = m_host.RetransLog();
    if (log != nullptr) log->debug("image check summary (lost: %d/%d)", m_plan.lost, n);
    if (m_blocks.empty()) {
        m_blockIndex = -1;
        m_done = true;
    } else {
        m_blockIndex = 0;
        if (log != nullptr)
            log->debug("retrans calculate summary (retrans block: %d)", static_cast<int32_t>(m_blocks.size()));
        // A cycle counts once its last block is handed out; a one-block plan gets there here, a
        // longer one in NextBlock.
        if (m_blocks.size() == 1) ++m_count;
        HandOut(0);
    }
    if (m_count > m_limit) m_done = true;
    return BlocksLeftLocked();
}

// Leaves m_blockIndex one past the block handed out, so size minus index is what remains: with
// three blocks, the first call leaves index 1 and two blocks.
void CRetransControler::HandOut(size_t index)
{
    const RetransBlock& block = m_blocks[index];
    m_blockFirst = block.first;
    m_blockLast = block.last;
    // A lone packet is asked for with a neighbour.
    if (m_blockFirst == m_blockLast) {
        // Packet 7 alone becomes 6 to 7; packet 0 has no lower neighbour and becomes 0 to 1.
        if (m_blockFirst > 0)
            --m_blockFirst;
        else
            ++m_blockLast;
    }
    m_blockIndex = static_cast<int32_t>(index) + 1;
}

int32_t CRetransControler::NextBlock()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_done) return 0;
    const int32_t count = static_cast<int32_t>(m_blocks.size());
    if (m_blockIndex > 0 && m_blockIndex < count) {
        if (m_blockIndex == count - 1) ++m_count;
        HandOut(static_cast<size_t>(m_blockIndex));
        return BlocksLeftLocked();
    }
    // Reached when the plan is used up, or after Reset when there is none yet. Planning reads the
    // map afresh, so packets that have arrived since drop out.
    if (m_count < m_limit) return PlanBlocksLocked();
    m_done = true;
    return BlocksLeftLocked();
}

int32_t CRetransControler::NextFrame()
{
    const bool acq2 = m_host.IsAcq2Active();
    if (!acq2 && !m_host.IsDarkFirstMode()) return 0;
    const int32_t packets = m_host.ComposerPacketCount();
    const int32_t lastSlot = acq2 ? 1 : 2;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_done) return 0;
    if (m_currentFrame < 0) {
        for (int32_t slot = 0; slot <= lastSlot; ++slot) {
            if (!m_host.IsSlotValid(slot)) {
                m_currentFrame = static_cast<int32_t>(m_host.SlotFrameNumber(slot));
                break;
            }
        }
        m_count = 1;
    } else if (m_count < m_limit) {
        ++m_count;
    } else if (m_currentFrame != static_cast<int32_t>(m_host.SlotFrameNumber(lastSlot))) {
        // Frames advance by number. With limit 3, a start at frame 11 and 12 in the last slot, the
        // calls give 11 three times, then 12 three times; the seventh sets done but still returns
        // 12.
        ++m_currentFrame;
        m_count = 1;
    } else {
        m_done = true;
    }
    if (m_currentFrame < 0) m_done = true;
    m_blockFirst = 0;
    m_blockLast = packets - 1;
    return m_currentFrame;
}

int32_t CRetransControler::FrameNumber() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return std::max(m_currentFrame, 0);
}

int32_t CRetransControler::RequestFirst() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A block first of 6 gives 4; 0, 1 and 2 all give 0, so the result never goes negative.
    return m_blockFirst > 1 ? m_blockFirst - 2 : 0;
}

int32_t CRetransControler::RequestLast() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return std::max(m_blockLast, 0);
}

int32_t CRetransControler::BlocksLeftLocked() const
{
    return m_blockIndex < 0 ? 0 : static_cast<int32_t>(m_blocks.size()) - m_blockIndex;
}

int32_t CRetransControler::CyclesLeft()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Can be negative: PlanBlocks counts a one-block plan even when the limit is already reached.
    const int32_t left = m_limit - m_count;
    if (left <= 0) m_done = true;
    return left;
}

bool CRetransControler::Done() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_done;
}

std::vector<RetransBlock> CRetransControler::Blocks() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_blocks;
}

} // namespace corvo
