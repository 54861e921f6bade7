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
constexpr uint32_t kConnectConfig = 11;
constexpr uint32_t kOptionWait = 66;
constexpr uint32_t kWritingOffset = 67;
constexpr uint32_t kOffsetSelfInit = 68;
constexpr uint32_t kReadingOffset = 69;
constexpr uint32_t kSwitchingGain = 70;
constexpr uint32_t kSwitchingDefect = 71;
constexpr uint32_t kReadingList = 77;
constexpr uint32_t kPreOffsetAck = 78;
constexpr uint32_t kPreOffsetRunning = 79;
constexpr uint32_t kTemplateFlowA = 81;
constexpr uint32_t kTemplateFlowB = 82;
constexpr uint32_t kInfoRequest = 123;
constexpr uint32_t kInfoWait = 124;

constexpr FsmTransitionRow kRows[] = {
    // state            event                    action                                       next
    {kReady,            kEvSetCorrectOption,     Q2Action<&D::SetCorrectOptionTask>::Row,     kOptionWait},
    {kReady,            kEvSetCaliSubset,        Q2Action<&D::SetCaliSubsetTask>::Row,        kReady},
    {kOptionWait,       kTick,                   Q2Action<&D::CorrectionWaitTick>::Row,       kReady},
    {kAnyState,         kEvOptionChangeEnded,    Q2Action<&D::OnSetHwCorrFinished>::Row,      kFsmStay},
    // The panel's offset type: ROM write, self-initialisation, read-back.
    {kReady,            kEvHwOffsetChange,       Q2Action<&D::StartSetHWOffset>::Row,         kWritingOffset},
    {kConnectConfig,    kEvHwOffsetChange,       Q2Action<&D::StartSetHWOffset>::Row,         kWritingOffset},
    {kOptionWait,       kEvHwOffsetChange,       Q2Action<&D::StartSetHWOffset>::Row,         kWritingOffset},
    {kTemplateFlowA,    kEvHwOffsetChange,       Q2Action<&D::StartSetHWOffset>::Row,         kWritingOffset},
    {kTemplateFlowB,    kEvHwOffsetChange,       Q2Action<&D::StartSetHWOffset>::Row,         kWritingOffset},
    {kWritingOffset,    kTick,                   Q2Action<&D::SettingHWOffset>::Row,          kOffsetSelfInit},
    {kWritingOffset,    kEvHwChangeFailed,       Q2Action<&D::OnSetHwCorrFinished>::Row,      kOptionWait},
    {kOffsetSelfInit,   kEvReadBack,             Q2Action<&D::ReadBackHwConfig>::Row,         kReadingOffset},
    {kOffsetSelfInit,   kEvConfigFailed,         nullptr,                                     kOptionWait},
    {kReadingOffset,    kTick,                   Q2Action<&D::CheckingHwOffset>::Row,         kOptionWait},
    {kReadingOffset,    kEvHwChangeFailed,       Q2Action<&D::OnSetHwCorrFinished>::Row,      kOptionWait},
    // The panel's gain correction.
    {kReady,            kEvHwGainChange,         Q2Action<&D::StartSetHWGain>::Row,           kSwitchingGain},
    {kConnectConfig,    kEvHwGainChange,         Q2Action<&D::StartSetHWGain>::Row,           kSwitchingGain},
    {kOptionWait,       kEvHwGainChange,         Q2Action<&D::StartSetHWGain>::Row,           kSwitchingGain},
    {kTemplateFlowA,    kEvHwGainChange,         Q2Action<&D::StartSetHWGain>::Row,           kSwitchingGain},
    {kTemplateFlowB,    kEvHwGainChange,         Q2Action<&D::StartSetHWGain>::Row,           kSwitchingGain},
    {kSwitchingGain,    kTick,                   Q2Action<&D::SettingHWGain>::Row,            kOptionWait},
    {kSwitchingGain,    kEvHwChangeFailed,       Q2Action<&D::OnSetHwCorrFinished>::Row,      kOptionWait},
    // The panel's defect correction.
    {kReady,            kEvHwDefectChange,       Q2Action<&D::StartSetHWDefect>::Row,         kSwitchingDefect},
    {kConnectConfig,    kEvHwDefectChange,       Q2Action<&D::StartSetHWDefect>::Row,         kSwitchingDefect},
    {kOptionWait,       kEvHwDefectChange,       Q2Action<&D::StartSetHWDefect>::Row,         kSwitchingDefect},
    {kTemplateFlowA,    kEvHwDefectChange,       Q2Action<&D::StartSetHWDefect>::Row,         kSwitchingDefect},
    {kTemplateFlowB,    kEvHwDefectChange,       Q2Action<&D::StartSetHWDefect>::Row,         kSwitchingDefect},
    {kSwitchingDefect,  kTick,                   Q2Action<&D::SettingHWDefect>::Row,          kOptionWait},
    {kSwitchingDefect,  kEvHwChangeFailed,       Q2Action<&D::OnSetHwCorrFinished>::Row,      kOptionWait},
    // The panel's template information and the defect template check.
    {kReady,            kEvHwCorrection,         Q2Action<&D::StartReadHwTemplateInfo>::Row,  kInfoRequest},
    {kInfoRequest,      kEvQueryHwTemplateList,  Q2Action<&D::TryReadTemplateInfo>::Row,      kInfoWait},
    {kInfoRequest,      kEvTemplateInfoFailed,   Q2Action<&D::ReadTemplateInfoFailed>::Row,   kReady},
    {kInfoWait,         kTick,                   Q2Action<&D::WaitHwTemplateInfo>::Row,       kReady},
    // The template list.
    {kReady,            kEvQueryHwTemplateList,  Q2Action<&D::ReadTemplateFileList>::Row,     kReadingList},
    {kReadingList,      kTick,                   Q2Action<&D::WaitTemplateFileList>::Row,     kReady},
    // The panel's pre-offset template generation.
    {kReady,            kEvHwPreOffsetTemplate,  Q2Action<&D::HwGenTemplate>::Row,            kPreOffsetAck},
    {kPreOffsetAck,     kTick,                   Q2Action<&D::WaitHwGenTemplateAck>::Row,     kPreOffsetRunning},
    {kPreOffsetAck,     kEvSequenceAckFailed,    nullptr,                                     kReady},
    {kPreOffsetRunning, kEvPanelFinished,        Q2Action<&D::HwGenTemplateSucceed>::Row,     kReady},
    {kPreOffsetRunning, kTick,                   Q2Action<&D::WaitHwGenTemplateDone>::Row,    kReady},
};

constexpr FsmStateRow kEnters[] = {
    // state       enter                                        posted         exit
    {kOptionWait,  Q2Action<&D::EnterCorrectionWait>::Enter,    kFsmNoMessage, nullptr},
};

} // namespace correction_rows

Q2FlowRows Q2CorrectionRows() { return {"correction options", correction_rows::kRows, correction_rows::kEnters}; }

} // namespace q2
