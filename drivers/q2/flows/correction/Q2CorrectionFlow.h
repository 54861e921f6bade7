// CQ2CorrectionFlow: the correction options and the panel's correction
// templates in Q2_FSM. The option task and the subset task with the wait
// state kCorrectionSwitching and the hub that runs when an option change ends; the panel's
// correction chain (the offset type by ROM write, self-initialisation and
// read-back, then its gain and defect corrections switched on or off, then
// the option applied to the calibration plug-in); the panel's template
// information with the check of the software defect template; the template
// list; and the panel's own pre-offset template generation.
//
// The option's rules and its application (SetCorrectOption,
// ValidateCorrectOption), the template status and the defect template's
// proofreading stay with the detector, which the acquisition modes and the
// command gate call; a panel change in progress is a shared scalar.
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: every action on Q2_FSM's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2CorrectionFlow final : public CQ2Flow {
public:
    explicit CQ2CorrectionFlow(CDetectorQ2& detector) : CQ2Flow(detector) {}

    static CQ2CorrectionFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ2FlowSet::Correction); }

    // --- Q2_FSM actions --------------------------------------------------------
    // The option change: the task of Cmd_SetCorrectOption
    // (kMsgSetCorrectOption), the subset (kMsgSetCaliSubset), the end of every
    // change (kMsgOptionChangeEnded, kMsgHwChangeFailed), the wait state
    // kCorrectionSwitching.
    int32_t SetCorrectOptionTask();
    int32_t SetCaliSubsetTask();
    int32_t OnSetHwCorrFinished();
    int32_t EnterCorrectionWait();
    int32_t CorrectionWaitTick();
    // The panel's correction chain: offset type by ROM write and read-back,
    // then gain and defect switched on or off.
    int32_t StartSetHWOffset();
    int32_t SettingHWOffset();
    int32_t ReadBackHwConfig();
    int32_t CheckingHwOffset();
    int32_t StartSetHWGain();
    int32_t SettingHWGain();
    int32_t StartSetHWDefect();
    int32_t SettingHWDefect();
    // The panel's template information, the defect template check, the
    // template list and the panel's pre-offset template generation.
    int32_t StartReadHwTemplateInfo();
    int32_t TryReadTemplateInfo();
    int32_t ReadTemplateInfoFailed();
    int32_t WaitHwTemplateInfo();
    int32_t ReadTemplateFileList();
    int32_t WaitTemplateFileList();
    int32_t HwGenTemplate();
    int32_t WaitHwGenTemplateAck();
    int32_t HwGenTemplateSucceed();
    int32_t WaitHwGenTemplateDone();

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2CorrectionFlow>;
        static const Wait kSettingHWOffset;
        static const Wait kCheckingHwOffset;
        static const Wait kSettingHWGain;
        static const Wait kSettingHWDefect;
        static const Wait kHwTemplateInfo;
        static const Wait kTemplateFileList;
        static const Wait kHwGenTemplateAck;
        static std::span<const drv::WaitEntry<CQ2CorrectionFlow>> All();
    };

private:
    void TakeHwOffsetWritten();
    /// The read-back of the offset type failed (`code`): the chain ends, and
    /// a Cmd_SetCorrectOption task fails with the plug-in's option cleared.
    void FailHwReadBack(int32_t code);
    void TakeHwReadBack();
    int32_t HwGainSwitched(const drv::StepCheck& check);
    int32_t HwDefectSwitched(const drv::StepCheck& check);
    void TakeHwTemplateInfo();
    /// The creation time of the panel's defect template `index` (0: the one
    /// in use) from the parked template-information answer, into the
    /// detector's HwTemplateInfo(); unchanged when the answer lists no such
    /// entry.
    void ReadHwDefectTemplateTime(uint8_t index);
    /// The template information did not come (`code` for the task it fails).
    void TemplateInfoUnavailable(int32_t code);
    void ReportTemplateFileList();
    void MarkPanelPreOffsetRun();
    void FailHwChain(int32_t code);
    void FinishHwChain();
    /// The proofreading's failure or missing information under a subset,
    /// select or upload task: the option without software grid removal is
    /// applied and the client is warned (Evt_CorrectDataMismatch with
    /// `code`).
    void DropGridRemoval(int32_t code);
    std::atomic<uint32_t> m_optionWaitTick{0};
    std::atomic<uint8_t> m_templateKind{4};
    std::atomic<bool> m_hwReadBackDone{false};
};

} // namespace q2
