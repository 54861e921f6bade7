// Q2_FSM (the Corvo machine): the rows of the reset's start-up wait and its
// read-back. Cmd_Reset's own row (any state, kMsgReset) is the machine's.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace reset_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoResetFlow;

constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kResetWaitingStart,   kTick,                    Act<&D::WaitFPDStartUp>,       kFsmStay},
    {kResetWaitingStart,   kMsgPanelStarted,         Act<&D::ReadConfigAfterReset>, kResetReadingConfig},
    {kResetWaitingStart,   kMsgResetEnded,           nullptr,                       kReady},
    {kResetReadingConfig,  kTick,                    Act<&D::Resetting>,            kResetDecodingConfig},
    {kResetDecodingConfig, kMsgResetEnded,           nullptr,                       kReady},
    {kResetDecodingConfig, kMsgResetEndedConfigRead, nullptr,                       kReady},
};

} // namespace reset_rows

FlowRows CorvoResetRows() { return {"reset", reset_rows::kRows, {}}; }

} // namespace corvo
