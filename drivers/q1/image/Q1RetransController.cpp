/*
 * Asks the panel again for the packets missing from the composer's current frame, one block of
 * consecutive packets per request. SendNext drives it: the first call plans the blocks and sends
 * one, later calls step through the plan, and each further pass plans afresh from what is still
 * missing. When the passes are used up it stays exhausted until Reset. RetryAfterBusy repeats the
 * block last sent without moving the plan on.
 */
#include "drivers/q1/image/Q1RetransController.h"

#include <algorithm>
#include <span>

#include "drivers/q1/services/Q1AcquisitionKinds.h"
#include "drivers/q1/image/Q1FrameHeader.h"
#include "drivers/q1/proto/Q1ControlRequests.h"
#include "framework/images/IImageComposer.h"
#include "framework/images/LostPacketPlan.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace {

constexpr uint32_t kFirstRequestPauseMs = 1;

} // namespace

// Rebuilds the block list from the composer's received map and returns its size. The old list is
// dropped first, so a missing composer or map yields 0 and an empty list.
int32_t CRetransController::PlanBlocks()
{
    m_blockIndex = 0;
    m_blocks.clear();
    IImageComposer* composer = m_host.RetransComposer();
    ComposerFrameInfo info{};
    if (composer == nullptr || !composer->GetInfo(&info) || info.flags == nullptr) return 0;
    const Q1FrameHeader header = Q1FrameHeader::Read(info.header);
    const std::span<const uint8_t> received(info.flags, static_cast<size_t>(std::max(info.packetCount, 0)));
    PlanLostPackets(received, composer->PacketCount() - 1, m_plan);
    for (const PacketBlock& block : m_plan.blocks)
        m_blocks.push_back({header.subFrame, header.frameFlag, header.frameNo, block.first, block.last});
    return static_cast<int32_t>(m_blocks.size());
}

// With a retransfer count of 2 and three blocks missing in both passes, six calls send a request
// each and the seventh ends in kRetransExhausted.
ERetransState CRetransController::SendNext()
{
    if (m_host.RetransferCount() <= 0 || m_host.RetransAcquisitionMode() == q1acq::kModeContinuous) return State();
    switch (State()) {
    case kRetransIdle:
        m_cycle = 0;
        m_blockIndex = 0;
        // Nothing to request: the state stays idle, so a later call plans again.
        if (PlanBlocks() == 0) return State();
        m_host.RetransPause(kFirstRequestPauseMs);
        SetState(kRetransRunning);
        SendBlock(false);
        break;
    case kRetransRunning:
        if (m_blockIndex + 1 < static_cast<int32_t>(m_blocks.size())) {
            ++m_blockIndex;
            SendBlock(false);
        } else if (m_cycle + 1 < m_host.RetransferCount()) {
            ++m_cycle;
            m_blockIndex = 0;
            // An empty plan sends nothing here and leaves the state running; the next call goes on
            // to the following pass or to exhaustion.
            if (PlanBlocks() > 0) SendBlock(true);
        } else {
            SetState(kRetransExhausted);
        }
        break;
    case kRetransExhausted:
        break;
    }
    return State();
}

void CRetransController::SendBlock(bool newPass)
{
    const RetransBlock& block = m_blocks[static_cast<size_t>(m_blockIndex)];
    m_sentBlock = block;
    m_expected.store(block.last, std::memory_order_relaxed);
    CQ1Request_Replenish_With_FrameNo request(block.frameInfo0, block.frameInfo1, block.frameNo, block.first,
                                              block.last);
    m_host.SendRetransRequest(request);
    m_sendTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    m_busyRetries = 0;
    if (CLog* log = m_host.RetransLog())
        log->debug(newPass ? "Send retransfer CMD, Cycle %d, Block %d of %d, FrameNo %d, packet %d to %d"
                           : "Send retransfer CMD, Cycle %d, Block %d of %d, FrameNo %d, Packet %d to %d",
                   m_cycle + 1, m_blockIndex + 1, static_cast<int32_t>(m_blocks.size()), block.frameNo, block.first,
                   block.last);
}

void CRetransController::RetryAfterBusy()
{
    ++m_busyRetries;
    // Unsigned subtraction survives the tick's wrap: sent at 0xFFFFFFF0 and now 0x10 gives 32 ms.
    // Retries leave m_sendTick alone, so the window runs from the block's first sending.
    const int32_t elapsed =
        static_cast<int32_t>(platform::GetTickCount() - m_sendTick.load(std::memory_order_relaxed));
    // Gives up only when both limits are passed; the first kFreeBusyRetries retries go out however
    // late they are.
    if (m_busyRetries > kFreeBusyRetries && elapsed >= static_cast<int32_t>(kBusyRetryWindowMs)) return;
    if (CLog* log = m_host.RetransLog()) log->debug("Retry %d retransfer CMD after ACK-BUSY", m_busyRetries);
    // The busy answer refers to the block request, not to whatever the
    // link sent last (a machine command may have gone out since).
    CQ1Request_Replenish_With_FrameNo request(m_sentBlock.frameInfo0, m_sentBlock.frameInfo1, m_sentBlock.frameNo,
                                              m_sentBlock.first, m_sentBlock.last);
    m_host.SendRetransRequest(request);
}

void CRetransController::Reset()
{
    m_cycle = 0;
    m_blockIndex = 0;
    m_blocks.clear();
    SetState(kRetransIdle);
}

void CRetransController::SetState(ERetransState state)
{
    // Cleared before the state is published with release order, so a thread that acquires the new
    // state sees no old packet number.
    if (state != kRetransRunning) m_expected.store(-1, std::memory_order_relaxed);
    m_state.store(state, std::memory_order_release);
}

// While running, the last packet of the requested block; otherwise the frame's last packet index,
// or -1 without a composer.
int32_t CRetransController::ExpectedPacket() const
{
    if (State() == kRetransRunning) return m_expected.load(std::memory_order_relaxed);
    IImageComposer* composer = m_host.RetransComposer();
    return composer != nullptr ? composer->PacketCount() - 1 : -1;
}

} // namespace q1
