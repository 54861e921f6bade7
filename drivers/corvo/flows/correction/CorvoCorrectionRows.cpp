// Q2_FSM (the Corvo machine): the rows of switching the correction option and the hardware corrections.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace correction_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoCorrectionFlow;

constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kSwitchingCorrection,        kMsgSwitchHwOffset,        Act<&D::StartSetHWOffset>,        kSettingHwOffset},
    {kSwitchingCorrection,        kMsgSwitchHwGain,          Act<&D::StartSetHWGain>,          kSettingHwGain},
    {kSwitchingCorrection,        kMsgSwitchHwDefect,        Act<&D::StartSetHWDefect>,        kSettingHwDefect},
    {kSwitchingCorrection,        kTick,                     Act<&D::CorrectionWaitElapsed>,   kReady},
    // The switch done, the template run that asked for it goes on: the templates flow's starts.
    {kSwitchingCorrection,        kMsgStartOffsetGeneration, Act<&CCorvoTemplateFlow::StartOffsetGeneration>, kOffsetStarting},
    {kSwitchingCorrection,        kMsgBackToGain,            Act<&CCorvoTemplateFlow::EnterGenerateGain>, kGainGeneration},
    {kSwitchingCorrection,        kMsgBackToDefect,          Act<&CCorvoTemplateFlow::EnterGenerateDefect>, kDefectGeneration},
    {kSwitchingCorrection,        kMsgBackToLag,             Act<&CCorvoTemplateFlow::EnterGenerateLag>, kLagGeneration},
    {kSwitchingCorrection,        kMsgStartOffsetCycle,      Act<&CCorvoTemplateFlow::PrepareOffsetCycle>, kOffsetWaitingDark},
    {kSettingHwOffset,            kTick,                     Act<&D::SettingHWOffset>,         kHwOffsetReadingBack},
    {kSettingHwOffset,            kMsgHwCorrectionSwitched,  Act<&D::OnSetHwCorrFinished>,     kReady},
    // The read-back after the write waits as the config flow's own does (its action).
    {kHwOffsetReadingBack,        kTick,                     Act<&CCorvoConfigFlow::WaitReadBack>, kFsmStay},
    {kHwOffsetReadingBack,        kMsgReadBack,              Act<&D::ReadConfigAfterHWOffset>, kReadingConfigAfterHwOffset},
    {kReadingConfigAfterHwOffset, kTick,                     Act<&D::WaitConfigAfterHWOffset>, kSwitchingCorrection},
    {kReadingConfigAfterHwOffset, kMsgHwCorrectionSwitched,  Act<&D::OnSetHwCorrFinished>,     kReady},
    {kSettingHwGain,              kTick,                     Act<&D::SettingHWGain>,           kSwitchingCorrection},
    {kSettingHwGain,              kMsgHwCorrectionSwitched,  Act<&D::OnSetHwCorrFinished>,     kReady},
    {kSettingHwDefect,            kTick,                     Act<&D::SettingHWDefect>,         kReady},
    {kSettingHwDefect,            kMsgHwCorrectionSwitched,  Act<&D::OnSetHwCorrFinished>,     kReady},
};

constexpr FsmStateRow kEnters[] = {
    // state, enter action, message after, exit
    {kSwitchingCorrection,        Enter<&D::EnterCorrectionWait>,          kFsmNoMessage,  nullptr},
};

} // namespace correction_rows

FlowRows CorvoCorrectionRows() { return {"correction options", correction_rows::kRows, correction_rows::kEnters}; }

} // namespace corvo
