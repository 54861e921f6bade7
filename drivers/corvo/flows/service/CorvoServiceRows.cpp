// Q2_FSM (the Corvo machine): the rows of the power-off, the hardware
// template list and the panel's own pre-offset template. The power-off's own
// row (any state) is the machine's.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace service_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoServiceFlow;

constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kPoweringOff,                kTick,                       Act<&D::WaitPowerOff>,             kReady},
    {kReadingTemplateList,        kTick,                       Act<&D::WaitTemplateFileList>,     kReady},
    {kPreOffsetTemplateRequested, kTick,                       Act<&D::WaitHwGenTemplateAck>,     kPanelBuildingPreOffset},
    {kPreOffsetTemplateRequested, kMsgStepFailed,              nullptr,                           kReady},
    {kPanelBuildingPreOffset,     kMsgBusyEnded,               Act<&D::HwGenTemplateSucceed>,     kReady},
    {kPanelBuildingPreOffset,     kTick,                       Act<&D::WaitHwGenTemplate>,        kReady},
};

} // namespace service_rows

FlowRows CorvoServiceRows() { return {"service", service_rows::kRows, {}}; }

} // namespace corvo
