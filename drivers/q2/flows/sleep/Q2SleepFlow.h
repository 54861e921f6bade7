// CQ2SleepFlow: sleep and wake-up of the panel (kEnteringSleep,
// kSleeping, kWakingUp), the
// panel's own sleep push, and the two tick actions that watch an idle
// connection: the keep-alive request with the end of stale tasks, and the
// low-battery warning.
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: Q2_FSM's (every action).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2SleepFlow final : public CQ2Flow {
public:
    explicit CQ2SleepFlow(CDetectorQ2& detector) : CQ2Flow(detector) {}

    static CQ2SleepFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ2FlowSet::Sleep); }

    // --- Q2_FSM actions ------------------------------------------------------------
    int32_t StartSleep();
    /// The panel announced its sleep: a running template generation is
    /// cancelled and the sleep becomes a task the panel started.
    int32_t OnPanelSleep();
    /// Both answers came: waiting for the panel's push
    /// (kMsgPanelSleeping).
    int32_t WaitSleep();
    int32_t StartWakeup();
    /// Both answers came: waiting for the panel's push
    /// (kMsgPanelAwake).
    int32_t WaitWakeup();
    /// Tick of Ready and the sleep and template states: a task left without
    /// an end fails after 3000 ms, and after 60,000 ms idle the panel is
    /// asked for its living time as a keep-alive; 0.
    int32_t KeepAlive();
    /// Tick of every state: Evt_LowBattery when the panel's low-battery
    /// warning comes on; 0.
    int32_t IdleWatch();

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2SleepFlow>;
        static const Wait kSleep[2];
        static const Wait kWakeup[2];
        static std::span<const drv::WaitEntry<CQ2SleepFlow>> All();
    };

private:
    std::atomic<int32_t> m_batteryWarnSeen{0};
};

} // namespace q2
