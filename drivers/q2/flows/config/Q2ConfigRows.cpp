// Q2_FSM: reading and writing the panel's user configuration (RAM and ROM,
// with the wait for the panel's self-initialisation and the read-back), the
// recovery's wait, and the factory configuration by broadcast.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/config/Q2ConfigFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace config_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2ConfigFlow;

constexpr uint32_t kTick = kFsmTickMessage;

constexpr FsmTransitionRow kRows[] = {
    // state                event                action                                    next
    {kReady,                kEvReadUserRom,      Q2Action<&D::StartReadDConfig>::Row,      kReadingUserConfig},
    {kReadingUserConfig,    kTick,               Q2Action<&D::ReadDConfig>::Row,           kReady},
    {kReady,                kEvWriteUserRam,     Q2Action<&D::StartWriteDConfig>::Row,     kWritingUserRam},
    {kWritingUserRam,       kTick,               Q2Action<&D::WriteDConfig>::Row,          kSelfInitWait},
    {kSelfInitWait,         kEvPreOffsetRunning, Q2Action<&D::SetPanelBusy>::Row,          kFsmStay},
    {kSelfInitWait,         kTick,               Q2Action<&D::WaitSelfInit>::Row,          kFsmStay},
    {kSelfInitWait,         kEvReadBack,         Q2Action<&D::StartReadDConfig>::Row,      kReadingUserConfig},
    {kReady,                kEvWriteUserRom,     Q2Action<&D::StartWriteRomTDConfig>::Row, kWritingUserRom},
    {kWritingUserRom,       kTick,               Q2Action<&D::DConfigWrittingRomT>::Row,   kSelfInitWait},
    {kRecovering,           kTick,               Q2Action<&D::RecoverConfig>::Row,         kSelfInitWait},
    {kHwCorrectionSelfInit, kEvPreOffsetRunning, Q2Action<&D::SetPanelBusy>::Row,          kFsmStay},
    {kHwCorrectionSelfInit, kTick,               Q2Action<&D::WaitSelfInit>::Row,          kFsmStay},
    {kFactoryAccess,        kEvReadFactoryRom,   Q2Action<&D::StartReadDConfigRom>::Row,   kReadingFactoryConfig},
    {kReadingFactoryConfig, kTick,               Q2Action<&D::DConfigReadingRom>::Row,     kFactoryAccess},
    {kFactoryAccess,        kEvWriteFactoryRom,  Q2Action<&D::StartWriteDConfigRom>::Row,  kWritingFactoryConfig},
    {kWritingFactoryConfig, kTick,               Q2Action<&D::DConfigWrittingRom>::Row,    kReadingFactoryConfig},
    {kWritingFactoryConfig, kEvWriteFailed,      nullptr,                                  kFactoryAccess},
    // The flows' failures back to Ready.
    {kSelfInitWait,         kEvConfigFailed,     nullptr,                                  kReady},
    {kWritingUserRam,       kEvWriteFailed,      nullptr,                                  kReady},
    {kWritingUserRom,       kEvWriteFailed,      nullptr,                                  kReady},
    {kRecovering,           kEvWriteFailed,      nullptr,                                  kReady},
};

} // namespace config_rows

Q2FlowRows Q2ConfigRows() { return {"configuration", config_rows::kRows, {}}; }

} // namespace q2
