// CQ1ResetFlow: the service tasks of Q1_FSM from Ready. The reset (0x01) and
// the recovery (0x72), each acknowledged and followed by the panel's
// restart: a second later the panel is polled with the user block read
// (0x75), numbered 1 as a restarted panel expects, once a second until it
// answers or Cfg_ResetTimeout seconds have passed (kWaitingPanelStart). The outer
// exposure switch (0x08) prohibits or enables the panel's outer exposure
// input. The sensor reads: the two temperatures (0x78) and the humidity
// (0x79) into the read-result attributes.
//
// No state of its own: the restart's polls count on the detector's step
// tracker.
//
// Ownership: made and destroyed by CDetectorQ1 (CQ1Flow).
// Threads: every action on Q1_FSM's thread.
#pragma once

#include <cstdint>

#include "drivers/q1/flows/Q1Flow.h"
#include "drivers/shared/wait/StepWait.h"

namespace q1 {

class CQ1ResetFlow final : public CQ1Flow {
public:
    explicit CQ1ResetFlow(CDetectorQ1& detector) : CQ1Flow(detector) {}

    static CQ1ResetFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ1FlowSet::Reset); }

    // --- Q1_FSM actions ------------------------------------------------------
    /// Reset (0x01) or recover (0x72), then, from kWaitingPanelStart, the panel polled
    /// with 0x75 numbered 1 until it answers or Cfg_ResetTimeout passes.
    int32_t StartReset();
    int32_t WaitReset();
    int32_t StartRecover();
    int32_t WaitRecover();
    int32_t WaitFpdInit();
    /// The panel's outer exposure input prohibited or enabled (0x08).
    int32_t StartProhibitOutExp();
    int32_t StartEnableOutExp();
    int32_t WaitOutExpSwitch();
    /// The temperature (0x78) and humidity (0x79) sensors; the machine
    /// returns to Ready whatever the outcome.
    int32_t StartReadTemperature();
    int32_t WaitReadTemperature();
    int32_t StartReadHumidity();
    int32_t WaitReadHumidity();

    /// The flow's step waits (drivers/q1/flows/Q1FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ1ResetFlow>;
        /// The reset's and the recover's acknowledgement (0 once it came;
        /// the caller polls the restarting panel once it is passed).
        static const Wait kResetAck;
        static const Wait kRecoverAck;
        /// The one-step tasks.
        static const Wait kOutExpSwitch;
        static const Wait kReadTemperature;
        static const Wait kReadHumidity;
    };

private:
    /// The reset and recover tasks' wait for their acknowledgement (`ack`,
    /// which posts its message when none came) and the panel's restart.
    int32_t WaitRestart(const Waits::Wait& ack);
    /// 0x75 numbered 1 to the restarting panel, the ring cleared first.
    void PollRestartedPanel();
    /// The sensor read-outs of the answer to `cmd` into their attributes.
    void TakeSensorAnswer(uint8_t cmd);
    void TakeTemperature();
    void TakeHumidity();
};

} // namespace q1
