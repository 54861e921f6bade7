// Q2_FSM (the Corvo machine): the rows of the power-off.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace service_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;

constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kPoweringOff,         T,                        Act<&D::WaitPowerOff>,         kReady},
};

} // namespace service_rows

Q2FlowRows CorvoServiceRows() { return {"service", service_rows::kRows, {}}; }

} // namespace corvo
