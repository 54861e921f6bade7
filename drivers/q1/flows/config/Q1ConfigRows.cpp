// Q1_FSM: the configuration tasks - the user block read and writes from
// Ready; the factory block read and write from Not connected.
#include "drivers/q1/flows/config/Q1ConfigFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q2/common/Q2Action.h"

namespace q1 {

namespace q1_config_rows {

using namespace q1msg;
using namespace q1state;
using q2::Q2Action;
using D = CQ1ConfigFlow;
constexpr uint32_t kTick = kFsmTickMessage;

constexpr FsmTransitionRow kRows[] = {
    // state                 message                  action                                      next
    {kReady,                 kMsgReadUserConfig,      Q2Action<&D::StartReadConfig>::Row,         kReadingUserConfig},
    {kReadingUserConfig,     kTick,                   Q2Action<&D::WaitReadConfig>::Row,          kReady},
    {kReady,                 kMsgWriteUserRam,        Q2Action<&D::StartWriteUserRam>::Row,       kWritingUserRam},
    {kWritingUserRam,        kTick,                   Q2Action<&D::WaitWriteUserRam>::Row,        kReady},
    {kReady,                 kMsgWriteUserRom,        Q2Action<&D::StartWriteUserRom>::Row,       kWritingUserRom},
    {kWritingUserRom,        kTick,                   Q2Action<&D::WaitWriteUserRom>::Row,        kReady},
    {kNotConnected,          kMsgReadFactoryConfig,   Q2Action<&D::StartReadFactoryConfig>::Row,  kReadingFactoryConfig},
    {kReadingFactoryConfig,  kTick,                   Q2Action<&D::WaitReadFactoryConfig>::Row,   kNotConnected},
    {kNotConnected,          kMsgWriteFactoryConfig,  Q2Action<&D::StartWriteFactoryConfig>::Row, kWritingFactoryConfig},
    {kWritingFactoryConfig,  kTick,                   Q2Action<&D::WaitWriteFactoryConfig>::Row,  kNotConnected},
};

} // namespace q1_config_rows

Q2FlowRows Q1ConfigRows() { return {"config", q1_config_rows::kRows, {}}; }

} // namespace q1
