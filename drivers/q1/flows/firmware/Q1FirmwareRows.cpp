// Q1_FSM: the firmware upgrade - the start from Ready (kEnteringUpgrade once the
// image is announced), the wait for the announcement's acknowledgement
// (to kDownloadingFirmware) or its time-out (kMsgUpgradeRefused, to Ready), and in kDownloadingFirmware the
// packets one per kMsgNextFirmwarePacket, their time-out, the failure (kMsgFirmwareFailed) and
// the end (kMsgFirmwareComplete).
#include "drivers/q1/flows/firmware/Q1FirmwareFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/shared/fsm/RowParts.h"

namespace q1 {

namespace firmware_rows {

using namespace q1msg;
using namespace q1state;
using namespace drv::rowparts;
using D = CQ1FirmwareFlow;

constexpr FsmTransitionRow kRows[] = {
    // state               message                 action                                     next
    {kReady,               kMsgFirmwareUpgrade,    Act<&D::StartFirmwareUpgrade>,             kEnteringUpgrade},
    {kEnteringUpgrade,     kTick,                  Act<&D::WaitEnterUpgrade>,                 kDownloadingFirmware},
    {kEnteringUpgrade,     kMsgUpgradeRefused,     nullptr,                                   kReady},
    {kDownloadingFirmware, kTick,                  Act<&D::WaitFirmwarePacket>,               kFsmStay},
    {kDownloadingFirmware, kMsgNextFirmwarePacket, Act<&D::SendFirmwarePacket>,               kFsmStay},
    {kDownloadingFirmware, kMsgFirmwareFailed,     nullptr,                                   kReady},
    {kDownloadingFirmware, kMsgFirmwareComplete,   Act<&D::FinishFirmwareUpgrade>,            kReady},
};

} // namespace firmware_rows

FlowRows Q1FirmwareRows() { return {"firmware", firmware_rows::kRows, {}}; }

} // namespace q1
