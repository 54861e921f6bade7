// CQ2ResetFlow: the restart of the panel and the one-command service tasks
// of Q2_FSM. The reset (its command, the start-up wait, the configuration
// read-back and the correction state rebuilt from what the panel reports),
// the recovery request, the humidity and temperature reads, the firmware
// reload and the selection of a calibration file.
//
// The hardware bits the read-back finds are the connect's (shared with the
// connect flow, Q2SharedState::connectOptions); the reset's time-out is
// Cfg_ResetTimeout's storage in the shared state.
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: every action on Q2_FSM's thread; the panel's reset-finished push
// only posts and sets the sequence number (receive thread).
#pragma once

#include <cstdint>
#include <span>

#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2ResetFlow final : public CQ2Flow {
public:
    explicit CQ2ResetFlow(CDetectorQ2& detector) : CQ2Flow(detector) {}

    static CQ2ResetFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ2FlowSet::Reset); }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t StartReset();
    int32_t WaitFPDStartUp();
    int32_t ReadConfigAfterReset();
    int32_t Resetting();
    int32_t StartRecover();
    int32_t ReadHumidity();
    int32_t ReadTemperature();
    int32_t ReloadFirmware();
    int32_t StartSelectCaliFile();
    int32_t WaitSelectAck();

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2ResetFlow>;
        static const Wait kResetAck;
        static const Wait kResetting[3];
        static const Wait kSelectAck;
        static std::span<const drv::WaitEntry<CQ2ResetFlow>> All();
    };

private:
    void SkipToStartUpWait();
    void MarkReconnecting();
    /// Asks for the panel's template list of `kind` (a step of the reset).
    void ResetAskTemplates(uint8_t kind);
    int32_t TakeConfigAfterReset(const drv::StepCheck& check);
    void ResetAskDefectTemplates();
    void ResetDone();
    void TemplateSelected();
};

} // namespace q2
