// Q2_FSM (the Corvo machine): the rows of reading and writing the user and factory configuration.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace config_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoConfigFlow;

// Drives each configuration exchange from its waiting state: the tick runs the wait action, and a
// nonzero return takes the row's next state. User writes to RAM and ROM both pass through
// kReadingBack, which stays on ticks until kMsgReadBack starts the read. A factory write goes
// straight to kReadingFactoryConfig, its read-back already sent. Failed writes return 0 on the
// tick, so the kMsgConfigWriteFailed rows are their way to ready.
constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kReadingUserConfig,      kTick,                 Act<&D::ReadDConfig>,         kReady},
    {kWritingUserConfig,      kTick,                 Act<&D::WriteDConfig>,        kReadingBack},
    {kWritingUserConfig,      kMsgConfigWriteFailed, nullptr,                      kReady},
    {kReadingBack,            kTick,                 Act<&D::WaitReadBack>,        kFsmStay},
    {kReadingBack,            kMsgReadBack,          Act<&D::StartReadDConfig>,    kReadingUserConfig},
    {kReadingFactoryConfig,   kTick,                 Act<&D::DConfigReadingRom>,   kReady},
    {kWritingFactoryConfig,   kTick,                 Act<&D::DConfigWrittingRom>,  kReadingFactoryConfig},
    {kWritingFactoryConfig,   kMsgConfigWriteFailed, nullptr,                      kReady},
    {kWritingUserConfigToRom, kTick,                 Act<&D::DConfigWrittingRomT>, kReadingBack},
    {kWritingUserConfigToRom, kMsgConfigWriteFailed, nullptr,                      kReady},
};

} // namespace config_rows

FlowRows CorvoConfigRows() { return {"configuration", config_rows::kRows, {}}; }

} // namespace corvo
