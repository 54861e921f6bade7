// Q1_FSM: the configuration tasks - the user block read and writes from
// Ready; the factory block read and write from Not connected.
#include "drivers/q1/flows/config/Q1ConfigFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/shared/fsm/RowParts.h"

namespace q1 {

namespace config_rows {

using namespace q1msg;
using namespace q1state;
using namespace drv::rowparts;
using D = CQ1ConfigFlow;

// Rows come in pairs: a request message starts the task and leads to its working state, where the
// kTick row beneath it runs the matching wait action and leads back to the state the task began
// in. A new task needs both rows, since the tick row is the way out of a working state in this
// table. User tasks begin and end in kReady, factory tasks in kNotConnected, so a factory write
// requested in kReady finds no row here.
constexpr FsmTransitionRow kRows[] = {
    // state                 message                  action                                      next
    {kReady,                 kMsgReadUserConfig,      Act<&D::StartReadConfig>,                   kReadingUserConfig},
    {kReadingUserConfig,     kTick,                   Act<&D::WaitReadConfig>,                    kReady},
    {kReady,                 kMsgWriteUserRam,        Act<&D::StartWriteUserRam>,                 kWritingUserRam},
    {kWritingUserRam,        kTick,                   Act<&D::WaitWriteUserRam>,                  kReady},
    {kReady,                 kMsgWriteUserRom,        Act<&D::StartWriteUserRom>,                 kWritingUserRom},
    {kWritingUserRom,        kTick,                   Act<&D::WaitWriteUserRom>,                  kReady},
    {kNotConnected,          kMsgReadFactoryConfig,   Act<&D::StartReadFactoryConfig>,            kReadingFactoryConfig},
    {kReadingFactoryConfig,  kTick,                   Act<&D::WaitReadFactoryConfig>,             kNotConnected},
    {kNotConnected,          kMsgWriteFactoryConfig,  Act<&D::StartWriteFactoryConfig>,           kWritingFactoryConfig},
    {kWritingFactoryConfig,  kTick,                   Act<&D::WaitWriteFactoryConfig>,            kNotConnected},
};

} // namespace config_rows

// The rows have static storage duration, so a result that refers to them stays usable after the
// call.
FlowRows Q1ConfigRows() { return {"configuration", config_rows::kRows, {}}; }

} // namespace q1
