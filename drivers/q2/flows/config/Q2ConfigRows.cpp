// Q2_FSM: reading and writing the panel's user configuration (RAM and ROM,
// with the wait for the panel's self-initialisation and the read-back), the
// recovery's wait, and the factory configuration by broadcast.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/config/Q2ConfigFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace config_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2ConfigFlow;

// A row's next state is taken when its action gives non-zero; an action that gives 0 leaves the
// machine in place, to be called again on the next tick or moved by a message it posted. A RAM
// write runs kReady, kWritingUserRam, kSelfInitWait, kReadingUserConfig and back to kReady, the
// last part started by kMsgReadBack. That is why each writing state needs its own kMsgWriteFailed
// row: without it a failed write would leave the machine stuck there. The hardware-correction wait
// reuses SetPanelBusy and WaitSelfInit, so a change to either affects it as well.
constexpr FsmTransitionRow kRows[] = {
    // state                message              action                                    next
    {kReady,                kMsgReadUserRom,     Act<&D::StartReadDConfig>,                kReadingUserConfig},
    {kReadingUserConfig,    kTick,               Act<&D::ReadDConfig>,                     kReady},
    {kReady,                kMsgWriteUserRam,    Act<&D::StartWriteDConfig>,               kWritingUserRam},
    {kWritingUserRam,       kTick,               Act<&D::WriteDConfig>,                    kSelfInitWait},
    {kSelfInitWait,         kMsgPreOffsetRunning, Act<&D::SetPanelBusy>,                    kFsmStay},
    {kSelfInitWait,         kTick,               Act<&D::WaitSelfInit>,                    kFsmStay},
    {kSelfInitWait,         kMsgReadBack,        Act<&D::StartReadDConfig>,                kReadingUserConfig},
    {kReady,                kMsgWriteUserRom,    Act<&D::StartWriteRomTDConfig>,           kWritingUserRom},
    {kWritingUserRom,       kTick,               Act<&D::DConfigWrittingRomT>,             kSelfInitWait},
    {kRecovering,           kTick,               Act<&D::RecoverConfig>,                   kSelfInitWait},
    {kHwCorrectionSelfInit, kMsgPreOffsetRunning, Act<&D::SetPanelBusy>,                    kFsmStay},
    {kHwCorrectionSelfInit, kTick,               Act<&D::WaitSelfInit>,                    kFsmStay},
    {kFactoryAccess,        kMsgReadFactoryRom,  Act<&D::StartReadDConfigRom>,             kReadingFactoryConfig},
    {kReadingFactoryConfig, kTick,               Act<&D::DConfigReadingRom>,               kFactoryAccess},
    {kFactoryAccess,        kMsgWriteFactoryRom, Act<&D::StartWriteDConfigRom>,            kWritingFactoryConfig},
    {kWritingFactoryConfig, kTick,               Act<&D::DConfigWrittingRom>,              kReadingFactoryConfig},
    {kWritingFactoryConfig, kMsgWriteFailed,     nullptr,                                  kFactoryAccess},
    // The flows' failures back to Ready.
    {kSelfInitWait,         kMsgConfigFailed,    nullptr,                                  kReady},
    {kWritingUserRam,       kMsgWriteFailed,     nullptr,                                  kReady},
    {kWritingUserRom,       kMsgWriteFailed,     nullptr,                                  kReady},
    {kRecovering,           kMsgWriteFailed,     nullptr,                                  kReady},
};

} // namespace config_rows

// Hands the table over under the name "configuration" with an empty third part. The rows are
// constexpr at namespace scope, so they outlive the returned object.
drv::FlowRows Q2ConfigRows() { return {"configuration", config_rows::kRows, {}}; }

} // namespace q2
