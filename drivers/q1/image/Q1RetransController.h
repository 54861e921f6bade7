// CRetransController: asks a Q1 panel again for the packets of a frame that
// did not arrive. It plans blocks of lost packets from the composer's
// received map by the shared lost-packet plan
// (framework/images/LostPacketPlan.h), sends one
// 0x24 request per block, pass after pass, until the frame is complete or
// the configured number of passes is spent.
//
// Ownership: one per detector object, which is its host and outlives it.
// Threads: SendNext, PlanBlocks, Reset and RetryAfterBusy run under the
// owner's frame-end lock (the receive thread, or the machine's after a
// time-out); the state, the expected packet and the send tick are atomics
// that the receive thread and the machine read without that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "drivers/q1/proto/Q1Request.h"
#include "framework/images/LostPacketPlan.h"

class CLog;
class IImageComposer;

namespace q1 {

/// What the controller asks of its owner.
class IQ1RetransHost {
public:
    /// The composer the frames are assembled in, or null.
    virtual IImageComposer* RetransComposer() = 0;
    /// Cfg_RetransferCount: passes over the blocks of one frame.
    virtual int32_t RetransferCount() = 0;
    virtual int32_t RetransAcquisitionMode() = 0;
    /// Sends a request on the command channel; whether it went out.
    virtual bool SendRetransRequest(CQ1Request& request) = 0;
    virtual CLog* RetransLog() = 0;
    /// The pause before the first request of a frame (the process tick's
    /// sleep in a driver).
    virtual void RetransPause(uint32_t ms) = 0;

protected:
    ~IQ1RetransHost() = default;
};

enum ERetransState : int32_t {
    kRetransIdle = 0,
    kRetransRunning = 1,
    kRetransExhausted = 2,
};

/// One range of lost packets to ask for again.
struct RetransBlock {
    uint8_t frameInfo0 = 0; ///< the frame header's sub-frame byte
    uint8_t frameInfo1 = 0; ///< the frame header's frame flag
    uint16_t frameNo = 0;
    int32_t first = 0;
    int32_t last = 0;
    bool operator==(const RetransBlock&) const = default;
};

class CRetransController {
public:
    /// Busy answers answered at once; later ones only within this time.
    static constexpr int32_t kFreeBusyRetries = 2;
    static constexpr uint32_t kBusyRetryWindowMs = 5;

    explicit CRetransController(IQ1RetransHost& host) : m_host(host) {}
    CRetransController(const CRetransController&) = delete;
    CRetransController& operator=(const CRetransController&) = delete;

    /// Plans the blocks of the composer's current frame; their number (0
    /// without a frame or without a lost packet).
    int32_t PlanBlocks();
    /// One step; the state after it.
    ERetransState SendNext();
    /// The panel answered the last block request busy: the same block is
    /// asked for again, twice at once, later only within 5 ms of the send.
    void RetryAfterBusy();
    /// Idle, no pass, no block.
    void Reset();

    ERetransState State() const { return m_state.load(std::memory_order_acquire); }
    /// The packet that ends the frame: the last packet of the block asked
    /// for while running, else the frame's last packet (-1: none known).
    int32_t ExpectedPacket() const;
    uint32_t SendTick() const { return m_sendTick.load(std::memory_order_relaxed); }
    int32_t Cycle() const { return m_cycle; }
    const std::vector<RetransBlock>& Blocks() const { return m_blocks; }

private:
    void SendBlock(bool newPass);
    void SetState(ERetransState state);

    IQ1RetransHost& m_host;
    int32_t m_cycle = 0;
    int32_t m_blockIndex = 0;
    int32_t m_busyRetries = 0;
    std::vector<RetransBlock> m_blocks;
    // The frame's plan, kept so that planning again reuses its memory.
    LostPacketPlan m_plan;
    /// The block the last request asked for: a busy answer refers to it.
    RetransBlock m_sentBlock{};
    std::atomic<ERetransState> m_state{kRetransIdle};
    std::atomic<int32_t> m_expected{-1};
    std::atomic<uint32_t> m_sendTick{0};
};

} // namespace q1
