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
constexpr uint32_t kReadingUser = 13;
constexpr uint32_t kWritingRam = 14;
constexpr uint32_t kSelfInit = 15;
constexpr uint32_t kReadingFactory = 16;
constexpr uint32_t kWritingFactory = 17;
constexpr uint32_t kWritingRom = 18;
constexpr uint32_t kHwOffsetSelfInit = 68;
constexpr uint32_t kFactoryAccess = 103;
constexpr uint32_t kRecovering = 104;

constexpr FsmTransitionRow kRows[] = {
    // state            event               action                                     next
    {kReady,            kEvReadUserRom,     Q2Action<&D::StartReadDConfig>::Row,       kReadingUser},
    {kReadingUser,      kTick,              Q2Action<&D::ReadDConfig>::Row,            kReady},
    {kReady,            kEvWriteUserRam,    Q2Action<&D::StartWriteDConfig>::Row,      kWritingRam},
    {kWritingRam,       kTick,              Q2Action<&D::WriteDConfig>::Row,           kSelfInit},
    {kSelfInit,         kEvPreOffsetRunning,Q2Action<&D::SetPanelBusy>::Row,           kFsmStay},
    {kSelfInit,         kTick,              Q2Action<&D::WaitSelfInit>::Row,           kFsmStay},
    {kSelfInit,         kEvReadBack,        Q2Action<&D::StartReadDConfig>::Row,       kReadingUser},
    {kReady,            kEvWriteUserRom,    Q2Action<&D::StartWriteRomTDConfig>::Row,  kWritingRom},
    {kWritingRom,       kTick,              Q2Action<&D::DConfigWrittingRomT>::Row,    kSelfInit},
    {kRecovering,       kTick,              Q2Action<&D::RecoverConfig>::Row,          kSelfInit},
    {kHwOffsetSelfInit, kEvPreOffsetRunning,Q2Action<&D::SetPanelBusy>::Row,           kFsmStay},
    {kHwOffsetSelfInit, kTick,              Q2Action<&D::WaitSelfInit>::Row,           kFsmStay},
    {kFactoryAccess,    kEvReadFactoryRom,  Q2Action<&D::StartReadDConfigRom>::Row,    kReadingFactory},
    {kReadingFactory,   kTick,              Q2Action<&D::DConfigReadingRom>::Row,      kFactoryAccess},
    {kFactoryAccess,    kEvWriteFactoryRom, Q2Action<&D::StartWriteDConfigRom>::Row,   kWritingFactory},
    {kWritingFactory,   kTick,              Q2Action<&D::DConfigWrittingRom>::Row,     kReadingFactory},
    {kWritingFactory,   kEvWriteFailed,     nullptr,                                   kFactoryAccess},
    // The flows' failures back to Ready.
    {kSelfInit,         kEvConfigFailed,    nullptr,                                   kReady},
    {kWritingRam,       kEvWriteFailed,     nullptr,                                   kReady},
    {kWritingRom,       kEvWriteFailed,     nullptr,                                   kReady},
    {kRecovering,       kEvWriteFailed,     nullptr,                                   kReady},
};

} // namespace config_rows

Q2FlowRows Q2ConfigRows() { return {"configuration", config_rows::kRows, {}}; }

} // namespace q2
