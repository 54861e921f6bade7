// Q2_FSM: the correction option task and the subset task, the end of every
// option change, the panel's correction chain (offset type, gain, defect),
// the panel's template information, the template list and the panel's own
// pre-offset template generation.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/correction/Q2CorrectionFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace correction_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2CorrectionFlow;

constexpr uint32_t kTick = kFsmTickMessage;

constexpr FsmTransitionRow kRows[] = {
    // state                 event                   action                                      next
    {kReady,                 kEvSetCorrectOption,    Q2Action<&D::SetCorrectOptionTask>::Row,    kCorrectionSwitching},
    {kReady,                 kEvSetCaliSubset,       Q2Action<&D::SetCaliSubsetTask>::Row,       kReady},
    {kCorrectionSwitching,   kTick,                  Q2Action<&D::CorrectionWaitTick>::Row,      kReady},
    {kAnyState,              kEvOptionChangeEnded,   Q2Action<&D::OnSetHwCorrFinished>::Row,     kFsmStay},
    // The panel's offset type: ROM write, self-initialisation, read-back.
    {kReady,                 kEvHwOffsetChange,      Q2Action<&D::StartSetHWOffset>::Row,        kWritingHwOffset},
    {kInitialising,          kEvHwOffsetChange,      Q2Action<&D::StartSetHWOffset>::Row,        kWritingHwOffset},
    {kCorrectionSwitching,   kEvHwOffsetChange,      Q2Action<&D::StartSetHWOffset>::Row,        kWritingHwOffset},
    {kCalibrationEnded,      kEvHwOffsetChange,      Q2Action<&D::StartSetHWOffset>::Row,        kWritingHwOffset},
    {kCalibrationAborted,    kEvHwOffsetChange,      Q2Action<&D::StartSetHWOffset>::Row,        kWritingHwOffset},
    {kWritingHwOffset,       kTick,                  Q2Action<&D::SettingHWOffset>::Row,         kHwCorrectionSelfInit},
    {kWritingHwOffset,       kEvHwChangeFailed,      Q2Action<&D::OnSetHwCorrFinished>::Row,     kCorrectionSwitching},
    {kHwCorrectionSelfInit,  kEvReadBack,            Q2Action<&D::ReadBackHwConfig>::Row,        kReadingBackHwOffset},
    {kHwCorrectionSelfInit,  kEvConfigFailed,        nullptr,                                    kCorrectionSwitching},
    {kReadingBackHwOffset,   kTick,                  Q2Action<&D::CheckingHwOffset>::Row,        kCorrectionSwitching},
    {kReadingBackHwOffset,   kEvHwChangeFailed,      Q2Action<&D::OnSetHwCorrFinished>::Row,     kCorrectionSwitching},
    // The panel's gain correction.
    {kReady,                 kEvHwGainChange,        Q2Action<&D::StartSetHWGain>::Row,          kSwitchingHwGain},
    {kInitialising,          kEvHwGainChange,        Q2Action<&D::StartSetHWGain>::Row,          kSwitchingHwGain},
    {kCorrectionSwitching,   kEvHwGainChange,        Q2Action<&D::StartSetHWGain>::Row,          kSwitchingHwGain},
    {kCalibrationEnded,      kEvHwGainChange,        Q2Action<&D::StartSetHWGain>::Row,          kSwitchingHwGain},
    {kCalibrationAborted,    kEvHwGainChange,        Q2Action<&D::StartSetHWGain>::Row,          kSwitchingHwGain},
    {kSwitchingHwGain,       kTick,                  Q2Action<&D::SettingHWGain>::Row,           kCorrectionSwitching},
    {kSwitchingHwGain,       kEvHwChangeFailed,      Q2Action<&D::OnSetHwCorrFinished>::Row,     kCorrectionSwitching},
    // The panel's defect correction.
    {kReady,                 kEvHwDefectChange,      Q2Action<&D::StartSetHWDefect>::Row,        kSwitchingHwDefect},
    {kInitialising,          kEvHwDefectChange,      Q2Action<&D::StartSetHWDefect>::Row,        kSwitchingHwDefect},
    {kCorrectionSwitching,   kEvHwDefectChange,      Q2Action<&D::StartSetHWDefect>::Row,        kSwitchingHwDefect},
    {kCalibrationEnded,      kEvHwDefectChange,      Q2Action<&D::StartSetHWDefect>::Row,        kSwitchingHwDefect},
    {kCalibrationAborted,    kEvHwDefectChange,      Q2Action<&D::StartSetHWDefect>::Row,        kSwitchingHwDefect},
    {kSwitchingHwDefect,     kTick,                  Q2Action<&D::SettingHWDefect>::Row,         kCorrectionSwitching},
    {kSwitchingHwDefect,     kEvHwChangeFailed,      Q2Action<&D::OnSetHwCorrFinished>::Row,     kCorrectionSwitching},
    // The panel's template information and the defect template check.
    {kReady,                 kEvHwCorrection,        Q2Action<&D::StartReadHwTemplateInfo>::Row, kTemplateInfoRequested},
    {kTemplateInfoRequested, kEvQueryHwTemplateList, Q2Action<&D::TryReadTemplateInfo>::Row,     kTemplateInfoWait},
    {kTemplateInfoRequested, kEvTemplateInfoFailed,  Q2Action<&D::ReadTemplateInfoFailed>::Row,  kReady},
    {kTemplateInfoWait,      kTick,                  Q2Action<&D::WaitHwTemplateInfo>::Row,      kReady},
    // The template list.
    {kReady,                 kEvQueryHwTemplateList, Q2Action<&D::ReadTemplateFileList>::Row,    kReadingHwTemplateList},
    {kReadingHwTemplateList, kTick,                  Q2Action<&D::WaitTemplateFileList>::Row,    kReady},
    // The panel's pre-offset template generation.
    {kReady,                 kEvHwPreOffsetTemplate, Q2Action<&D::HwGenTemplate>::Row,           kHwPreOffsetRequested},
    {kHwPreOffsetRequested,  kTick,                  Q2Action<&D::WaitHwGenTemplateAck>::Row,    kHwPreOffsetRunning},
    {kHwPreOffsetRequested,  kEvSequenceAckFailed,   nullptr,                                    kReady},
    {kHwPreOffsetRunning,    kEvPanelFinished,       Q2Action<&D::HwGenTemplateSucceed>::Row,    kReady},
    {kHwPreOffsetRunning,    kTick,                  Q2Action<&D::WaitHwGenTemplateDone>::Row,   kReady},
};

constexpr FsmStateRow kEnters[] = {
    // state               enter                                     posted         exit
    {kCorrectionSwitching, Q2Action<&D::EnterCorrectionWait>::Enter, kFsmNoMessage, nullptr},
};

} // namespace correction_rows

Q2FlowRows Q2CorrectionRows() { return {"correction options", correction_rows::kRows, correction_rows::kEnters}; }

} // namespace q2
