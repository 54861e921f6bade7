// Q2_FSM (the Corvo machine): the rows of reading and writing the user and factory configuration.
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/fsm/CorvoFlowRows.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/q2/common/Q2Action.h"

namespace corvo {

namespace configuration_rows {

using namespace corvomsg;
using namespace corvostate;
using D = CDetectorQ2;
// Turns a method pointer, known at compile time, into the function a row stores. The rows can
// therefore be constexpr and need no object until an action runs.
template <auto Method>
constexpr auto Act = q2::Q2Action<Method>::Row;
template <auto Method>
constexpr auto Enter = q2::Q2Action<Method>::Enter;
// Rows on this message let a state check its pending step repeatedly without waiting for a named
// message.
constexpr uint32_t T = kFsmTickMessage;

// Writing to RAM goes kWritingUserConfig, kReadingBack, kReadingUserConfig, kReady, so the
// configuration is read again after a successful write. kMsgConfigWriteFailed goes straight to
// kReady and skips that read. A factory write moves directly to kReadingFactoryConfig, with no
// kReadingBack between.
constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kReadingUserConfig,      T,                     Act<&D::ReadDConfig>,         kReady},
    {kWritingUserConfig,      T,                     Act<&D::WriteDConfig>,        kReadingBack},
    {kWritingUserConfig,      kMsgConfigWriteFailed, nullptr,                      kReady},
    {kReadingBack,            T,                     Act<&D::WaitReadBack>,        kFsmStay},
    {kReadingBack,            kMsgReadBack,          Act<&D::StartReadDConfig>,    kReadingUserConfig},
    {kReadingFactoryConfig,   T,                     Act<&D::DConfigReadingRom>,   kReady},
    {kWritingFactoryConfig,   T,                     Act<&D::DConfigWrittingRom>,  kReadingFactoryConfig},
    {kWritingFactoryConfig,   kMsgConfigWriteFailed, nullptr,                      kReady},
    {kWritingUserConfigToRom, T,                     Act<&D::DConfigWrittingRomT>, kReadingBack},
    {kWritingUserConfigToRom, kMsgConfigWriteFailed, nullptr,                      kReady},
};

} // namespace configuration_rows

// The empty braces mean that no state of this source has an enter row.
Q2FlowRows CorvoConfigurationRows() { return {"configuration", configuration_rows::kRows, {}}; }

} // namespace corvo
