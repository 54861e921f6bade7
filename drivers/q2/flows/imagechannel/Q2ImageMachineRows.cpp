// Q2_FSM_II: start-up and the logged entries of the image channel's states.
// The rows that deliver frames come with the image channel.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace image_machine_rows {

using namespace q2imagemsg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2ImageChannelFlow;

constexpr FsmTransitionRow kRows[] = {
    // state   message   action   next
    {kInitial, kMsgStart, nullptr, kImageStartup},
};

constexpr FsmStateRow kEnters[] = {
    // state          enter action                               posted         exit
    {kInitial,        nullptr,                                   kMsgStart,     nullptr},
    {kImageStartup,   Enter<&D::LogImageChannelState>,           kFsmNoMessage, nullptr},
    {kImageIdle,      Enter<&D::LogImageChannelState>,           kFsmNoMessage, nullptr},
    {kImageReceiving, Enter<&D::LogImageChannelState>,           kFsmNoMessage, nullptr},
};

} // namespace image_machine_rows

drv::FlowRows Q2ImageMachineRows() { return {"image machine", image_machine_rows::kRows, image_machine_rows::kEnters}; }

} // namespace q2
