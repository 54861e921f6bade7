// CCorvoCorrectionFlow: the correction switch of Q2_FSM. Cmd_SetCorrectOption and the switches a
// calibration generation asks for run the panel's corrections step by step through the hub state
// kSwitchingCorrection (the offset type through the user configuration: write, pause, read-back;
// then the gain and the defect corrections switched on or off), then apply the whole option to the
// attribute and the calibration plug-in; the end of a switch (kMsgHwCorrectionSwitched,
// kMsgOptionChangeEnded) carries the transaction on. Also Cmd_SetCaliSubset and the
// template status that follows it.
//
// The option itself (SetCorrectOption, ValidateCorrectOption) stays with the
// detector: the gate and the acquisition modes call it too.
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action and member on the machine's thread.
#pragma once

#include <cstdint>

#include "drivers/corvo/flows/CorvoFlow.h"
#include "drivers/shared/wait/StepWait.h"

namespace corvo {

class CCorvoCorrectionFlow final : public CCorvoFlow {
public:
    explicit CCorvoCorrectionFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoCorrectionFlow* FromFsmOwner(FsmControlBlock* block)
    {
        return OwnerOf(block, &CCorvoFlowSet::Correction);
    }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t StartSetCorrectOption();
    int32_t EnterCorrectionWait();
    int32_t CorrectionWaitElapsed();
    int32_t StartSetHWOffset();
    int32_t SettingHWOffset();
    int32_t ReadConfigAfterHWOffset();
    int32_t WaitConfigAfterHWOffset();
    int32_t StartSetHWGain();
    int32_t SettingHWGain();
    int32_t StartSetHWDefect();
    int32_t SettingHWDefect();
    int32_t OnSetHwCorrFinished();
    int32_t StartSetCaliSubset();

    /// The flow's step waits.
    struct Waits {
        using Wait = drv::StepWait<CCorvoCorrectionFlow>;
        /// The first step of a gain or defect switch: kSwitchEnded or
        /// kSwitchAnswered (the caller logs the answer).
        static constexpr int32_t kSwitchEnded = 1;
        static constexpr int32_t kSwitchAnswered = 2;
        static const Wait kSwitchAnswer;
        /// The offset switch's write (1 when taken) and its read-back (0).
        static const Wait kSettingHWOffset;
        static const Wait kWaitConfigAfterHWOffset;
    };

private:
    /// How a failed switch leaves the detector state.
    enum class Then { kReady, kResume };
    /// What the first step of a template switch's wait found.
    enum class Switch { kWaiting, kEnded, kAnswered, kPassed };

    /// Attr_Offset/Gain/DefectValidityState from the plug-in's template
    /// paths; a software bit whose template is missing is dropped from the
    /// option; success for Cmd_SetCaliSubset.
    void RefreshTemplateStatus();
    /// A switch ended without the option applied: `message` (kMsgHwCorrectionSwitched from the
    /// waits, kMsgOptionChangeEnded from the actions that send), then SwitchEnded.
    void SwitchFailed(int32_t code, uint32_t message, Then then);
    /// A Cmd_SetCorrectOption task fails with `code`; the switch is over.
    void SwitchEnded(int32_t code, Then then);
    /// The panel has switched: the whole option goes to the attribute and
    /// the plug-in. A plug-in that refuses it under Cmd_SetCorrectOption
    /// leaves only what the panel does applied.
    void OptionApplied();
    /// The option bits that still differ between the request and the attribute.
    int32_t PendingBits();
    /// The gain or defect switch sent: Busy, answers afresh, 230 [4, kind,
    /// on]. The wait ends a request that did not go out.
    void StartSwitch(uint8_t kind, int32_t bit, const char* text);
    /// The first step of a switch's wait: the panel's success logs the
    /// answer's index and outcome; a refusal or silence ends the switch; a
    /// step answered on an earlier tick is passed.
    Switch SwitchAnswer(const char* indexText, const char* resultText);
    /// A correction switch ends without the option applied: silence (22,
    /// the state resumes) or the panel's refusal (its code, Ready).
    void EndSwitchTimedOut();
    void EndSwitchRefused(int32_t code);
    /// The offset switch's write taken: the read-back's pause starts (the
    /// configuration flow's).
    void MarkWriteDone();
    /// The read-back after the offset switch: the user configuration adopted.
    void AdoptReadAfterHwOffset();
};

} // namespace corvo
