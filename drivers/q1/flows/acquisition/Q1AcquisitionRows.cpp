// Q1_FSM: the clear and the acquisitions - the clear from Ready and from the
// template flows, the acquisition start from Ready, the image state, the
// template flows and the sync box, the wait in state 23, the complete
// frame, the next frame, the delivered image, the failure, the stop, and
// the enter row of state 24 (the frame to the calibration plug-in). A
// correction that fails in state 24 ends the task there instead of being
// left without a row.
#include "drivers/q1/flows/acquisition/Q1AcquisitionFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q2/common/Q2Action.h"

namespace q1 {

namespace q1_acquisition_rows {

using namespace q1msg;
using namespace q1state;
using q2::Q2Action;
using D = CQ1AcquisitionFlow;
constexpr uint32_t kTick = kFsmTickMessage;

constexpr FsmTransitionRow kRows[] = {
    // state                  message                  action                                   next
    {kReady,                  kMsgClear,               Q2Action<&D::StartClear>::Row,           kClearing},
    {kClearing,               kTick,                   Q2Action<&D::WaitClear>::Row,            kReady},
    {kGainFlow,               kMsgClear,               Q2Action<&D::StartClear>::Row,           kClearingInGainFlow},
    {kClearingInGainFlow,     kTick,                   Q2Action<&D::WaitClear>::Row,            kGainFlow},
    {kDefectFlow,             kMsgClear,               Q2Action<&D::StartClear>::Row,           kClearingInDefectFlow},
    {kClearingInDefectFlow,   kTick,                   Q2Action<&D::WaitClear>::Row,            kDefectFlow},
    {kReady,                  kMsgStartAcquisition,    Q2Action<&D::StartAcquire>::Row,         kAcquiring},
    {kAcquiring,              kTick,                   Q2Action<&D::WaitAcquire>::Row,          kFsmStay},
    {kAcquiring,              kMsgAcquisitionFailed,   Q2Action<&D::OnAcquireFailed>::Row,      kReady},
    {kAcquiring,              kMsgFrameComplete,       nullptr,                                 kImageReceived},
    {kImageReceived,          kMsgNextFrame,           Q2Action<&D::NextFrame>::Row,            kAcquiring},
    {kImageReceived,          kMsgStartAcquisition,    Q2Action<&D::StartAcquire>::Row,         kAcquiring},
    {kImageReceived,          kMsgImageDelivered,      Q2Action<&D::OnImageDelivered>::Row,     kReady},
    {kAcquiring,              kMsgStopAcquisition,     Q2Action<&D::StopAcquire>::Row,          kReady},
    {kImageReceived,          kMsgStopAcquisition,     Q2Action<&D::StopAcquire>::Row,          kReady},
    {kGainFlow,               kMsgStartAcquisition,    Q2Action<&D::StartAcquire>::Row,         kAcquiring},
    {kDefectFlow,             kMsgStartAcquisition,    Q2Action<&D::StartAcquire>::Row,         kAcquiring},
    {kSyncStarted,            kMsgStartAcquisition,    Q2Action<&D::StartAcquire>::Row,         kAcquiring},
    {kImageReceived,          kMsgCorrectionFailed,    Q2Action<&D::OnCorrectionFailed>::Row,   kReady},
};

constexpr FsmStateRow kEnters[] = {
    // state           enter action                       message after   exit
    {kImageReceived,   Q2Action<&D::EnterImage>::Enter,   kMsgNone,       nullptr},
};

} // namespace q1_acquisition_rows

Q2FlowRows Q1AcquisitionRows() { return {"acquisition", q1_acquisition_rows::kRows, q1_acquisition_rows::kEnters}; }

} // namespace q1
