// CQ2ConfigFlow: the Q2_FSM tasks that read and write the panel's
// configuration. The user read (also the read-back after a write), the RAM
// and ROM writes with the wait for the panel's self-initialisation, the
// recovery's wait, and the factory read and write by broadcast.
//
// The decoding of what the panel answers (AfterRead, AfterReadRom) and the
// records stay with the detector, which the connect, the reset and the
// correction chain use too; the start of the panel's self-initialisation,
// its busy push and the offset base are shared scalars.
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: every action on Q2_FSM's thread.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2ConfigFlow final : public CQ2Flow {
public:
    explicit CQ2ConfigFlow(CDetectorQ2& detector) : CQ2Flow(detector) {}

    static CQ2ConfigFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ2FlowSet::Config); }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t StartReadDConfig();
    int32_t ReadDConfig();
    int32_t StartWriteDConfig();
    int32_t WriteDConfig();
    int32_t StartWriteRomTDConfig();
    int32_t DConfigWrittingRomT();
    int32_t RecoverConfig();
    int32_t WaitSelfInit();
    /// kMsgPreOffsetRunning while waiting for the self-initialisation.
    int32_t SetPanelBusy();
    int32_t StartReadDConfigRom();
    int32_t DConfigReadingRom();
    int32_t StartWriteDConfigRom();
    int32_t DConfigWrittingRom();

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2ConfigFlow>;
        static const Wait kReadDConfig;
        static const Wait kWriteDConfig;
        static const Wait kDConfigWrittingRomT;
        static const Wait kRecoverConfig;
        static const Wait kDConfigReadingRom;
        static const Wait kDConfigWrittingRom;
        static std::span<const drv::WaitEntry<CQ2ConfigFlow>> All();
    };

private:
    int32_t StartUserWrite(uint8_t command);
    int32_t TakeUserConfigRead(const drv::StepCheck& check);
    /// The panel's self-initialisation after a configuration write begins now.
    void MarkSelfInitStart();
    int32_t ReadBackFactoryConfig(const drv::StepCheck& check);
};

} // namespace q2
