// Q2_FSM: the correction option task and the subset task, the end of every
// option change, the panel's correction chain (offset type, gain, defect),
// the panel's template information, the template list and the panel's own
// pre-offset template generation.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/correction/Q2CorrectionFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace correction_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2CorrectionFlow;

// Routes the correction flow's messages and ticks to CQ2CorrectionFlow methods. A start message
// sends a request and enters a wait state, where kTick runs the wait method again until it returns
// 1 and the row's next state is taken; 0 keeps the state. A failing wait of the panel chain
// returns 0 after posting kMsgHwChangeFailed, because the rows for that message belong to the wait
// states. Chain steps meet in kCorrectionSwitching, which takes the next gain or defect message or
// ticks back to kReady. kMsgQueryHwTemplateList depends on the state: template information in
// kTemplateInfoRequested, the template list in kReady.
constexpr FsmTransitionRow kRows[] = {
    // state                 message                 action                                      next
    {kReady,                 kMsgSetCorrectOption,   Act<&D::SetCorrectOptionTask>,              kCorrectionSwitching},
    {kReady,                 kMsgSetCaliSubset,      Act<&D::SetCaliSubsetTask>,                 kReady},
    {kCorrectionSwitching,   kTick,                  Act<&D::CorrectionWaitTick>,                kReady},
    {kAnyState,              kMsgOptionChangeEnded,  Act<&D::OnSetHwCorrFinished>,               kFsmStay},
    // The panel's offset type: ROM write, self-initialisation, read-back.
    {kReady,                 kMsgHwOffsetChange,     Act<&D::StartSetHWOffset>,                  kWritingHwOffset},
    {kInitialising,          kMsgHwOffsetChange,     Act<&D::StartSetHWOffset>,                  kWritingHwOffset},
    {kCorrectionSwitching,   kMsgHwOffsetChange,     Act<&D::StartSetHWOffset>,                  kWritingHwOffset},
    {kCalibrationEnded,      kMsgHwOffsetChange,     Act<&D::StartSetHWOffset>,                  kWritingHwOffset},
    {kCalibrationAborted,    kMsgHwOffsetChange,     Act<&D::StartSetHWOffset>,                  kWritingHwOffset},
    {kWritingHwOffset,       kTick,                  Act<&D::SettingHWOffset>,                   kHwCorrectionSelfInit},
    {kWritingHwOffset,       kMsgHwChangeFailed,     Act<&D::OnSetHwCorrFinished>,               kCorrectionSwitching},
    {kHwCorrectionSelfInit,  kMsgReadBack,           Act<&D::ReadBackHwConfig>,                  kReadingBackHwOffset},
    {kHwCorrectionSelfInit,  kMsgConfigFailed,       nullptr,                                    kCorrectionSwitching},
    {kReadingBackHwOffset,   kTick,                  Act<&D::CheckingHwOffset>,                  kCorrectionSwitching},
    {kReadingBackHwOffset,   kMsgHwChangeFailed,     Act<&D::OnSetHwCorrFinished>,               kCorrectionSwitching},
    // The panel's gain correction.
    {kReady,                 kMsgHwGainChange,       Act<&D::StartSetHWGain>,                    kSwitchingHwGain},
    {kInitialising,          kMsgHwGainChange,       Act<&D::StartSetHWGain>,                    kSwitchingHwGain},
    {kCorrectionSwitching,   kMsgHwGainChange,       Act<&D::StartSetHWGain>,                    kSwitchingHwGain},
    {kCalibrationEnded,      kMsgHwGainChange,       Act<&D::StartSetHWGain>,                    kSwitchingHwGain},
    {kCalibrationAborted,    kMsgHwGainChange,       Act<&D::StartSetHWGain>,                    kSwitchingHwGain},
    {kSwitchingHwGain,       kTick,                  Act<&D::SettingHWGain>,                     kCorrectionSwitching},
    {kSwitchingHwGain,       kMsgHwChangeFailed,     Act<&D::OnSetHwCorrFinished>,               kCorrectionSwitching},
    // The panel's defect correction.
    {kReady,                 kMsgHwDefectChange,     Act<&D::StartSetHWDefect>,                  kSwitchingHwDefect},
    {kInitialising,          kMsgHwDefectChange,     Act<&D::StartSetHWDefect>,                  kSwitchingHwDefect},
    {kCorrectionSwitching,   kMsgHwDefectChange,     Act<&D::StartSetHWDefect>,                  kSwitchingHwDefect},
    {kCalibrationEnded,      kMsgHwDefectChange,     Act<&D::StartSetHWDefect>,                  kSwitchingHwDefect},
    {kCalibrationAborted,    kMsgHwDefectChange,     Act<&D::StartSetHWDefect>,                  kSwitchingHwDefect},
    {kSwitchingHwDefect,     kTick,                  Act<&D::SettingHWDefect>,                   kCorrectionSwitching},
    {kSwitchingHwDefect,     kMsgHwChangeFailed,     Act<&D::OnSetHwCorrFinished>,               kCorrectionSwitching},
    // The panel's template information and the defect template check.
    {kReady,                 kMsgHwCorrection,       Act<&D::StartReadHwTemplateInfo>,           kTemplateInfoRequested},
    {kTemplateInfoRequested, kMsgQueryHwTemplateList, Act<&D::TryReadTemplateInfo>,               kTemplateInfoWait},
    {kTemplateInfoRequested, kMsgTemplateInfoFailed, Act<&D::ReadTemplateInfoFailed>,            kReady},
    {kTemplateInfoWait,      kTick,                  Act<&D::WaitHwTemplateInfo>,                kReady},
    // The template list.
    {kReady,                 kMsgQueryHwTemplateList, Act<&D::ReadTemplateFileList>,              kReadingHwTemplateList},
    {kReadingHwTemplateList, kTick,                  Act<&D::WaitTemplateFileList>,              kReady},
    // The panel's pre-offset template generation.
    {kReady,                 kMsgHwPreOffsetTemplate, Act<&D::HwGenTemplate>,                     kHwPreOffsetRequested},
    {kHwPreOffsetRequested,  kTick,                  Act<&D::WaitHwGenTemplateAck>,              kHwPreOffsetRunning},
    {kHwPreOffsetRequested,  kMsgSequenceAckFailed,  nullptr,                                    kReady},
    {kHwPreOffsetRunning,    kMsgPanelFinished,      Act<&D::HwGenTemplateSucceed>,              kReady},
    {kHwPreOffsetRunning,    kTick,                  Act<&D::WaitHwGenTemplateDone>,             kReady},
};

// Entering kCorrectionSwitching stamps m_optionWaitTick, and CorrectionWaitTick measures its 200
// ms from that stamp. Entered at tick 1000, the state is kept at 1200 (200 is not over the limit)
// and left for kReady at 1201. Without the enter action the first tick would measure from an older
// stamp and could call MarkReady at once, while the chain's next gain or defect message is still
// to be handled. The entry posts nothing and has no exit action, so the tick or a posted chain
// message is what moves the machine on.
constexpr FsmStateRow kEnters[] = {
    // state               enter                                     posted         exit
    {kCorrectionSwitching, Enter<&D::EnterCorrectionWait>,           kFsmNoMessage, nullptr},
};

} // namespace correction_rows

// Hands both tables over under one label. They are constants at namespace scope and live as long
// as the program, so the result may refer to them without copying. A new wait state of this flow
// needs its rows in kRows: a tick row to run the wait, and a row for the message its failure posts
// if the wait returns 0 on failure, or the machine would stay in that state. An entry in kEnters
// is needed where the state's tick measures from its own stamp.
drv::FlowRows Q2CorrectionRows() { return {"correction options", correction_rows::kRows, correction_rows::kEnters}; }

} // namespace q2
