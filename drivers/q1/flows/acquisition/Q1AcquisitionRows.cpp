// Q1_FSM: the clear and the acquisitions - the clear from Ready and from the
// template flows, the acquisition start from Ready, the image state, the
// template flows and the sync box, the wait in kAcquiring, the complete
// frame, the next frame, the delivered image, the failure, the stop, and
// the enter row of kImageReceived (the frame to the calibration plug-in). A
// correction that fails in kImageReceived ends the task there instead of being
// left without a row, and so does one the plug-in does not answer in time
// (the tick of kImageReceived gives it up).
#include "drivers/q1/flows/acquisition/Q1AcquisitionFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/shared/fsm/RowParts.h"

namespace q1 {

namespace acquisition_rows {

using namespace q1msg;
using namespace q1state;
using namespace drv::rowparts;
using D = CQ1AcquisitionFlow;

constexpr FsmTransitionRow kRows[] = {
    // state                  message                  action                                   next
    {kReady,                  kMsgClear,               Act<&D::StartClear>,                     kClearing},
    {kClearing,               kTick,                   Act<&D::WaitClear>,                      kReady},
    {kGainFlow,               kMsgClear,               Act<&D::StartClear>,                     kClearingInGainFlow},
    {kClearingInGainFlow,     kTick,                   Act<&D::WaitClear>,                      kGainFlow},
    {kDefectFlow,             kMsgClear,               Act<&D::StartClear>,                     kClearingInDefectFlow},
    {kClearingInDefectFlow,   kTick,                   Act<&D::WaitClear>,                      kDefectFlow},
    {kReady,                  kMsgStartAcquisition,    Act<&D::StartAcquire>,                   kAcquiring},
    {kAcquiring,              kTick,                   Act<&D::WaitAcquire>,                    kFsmStay},
    {kAcquiring,              kMsgAcquisitionFailed,   Act<&D::OnAcquireFailed>,                kReady},
    {kAcquiring,              kMsgFrameComplete,       nullptr,                                 kImageReceived},
    {kImageReceived,          kMsgNextFrame,           Act<&D::NextFrame>,                      kAcquiring},
    {kImageReceived,          kMsgStartAcquisition,    Act<&D::StartAcquire>,                   kAcquiring},
    {kImageReceived,          kMsgImageDelivered,      Act<&D::OnImageDelivered>,               kReady},
    {kAcquiring,              kMsgStopAcquisition,     Act<&D::StopAcquire>,                    kReady},
    {kImageReceived,          kMsgStopAcquisition,     Act<&D::StopAcquire>,                    kReady},
    {kGainFlow,               kMsgStartAcquisition,    Act<&D::StartAcquire>,                   kAcquiring},
    {kDefectFlow,             kMsgStartAcquisition,    Act<&D::StartAcquire>,                   kAcquiring},
    {kSyncStarted,            kMsgStartAcquisition,    Act<&D::StartAcquire>,                   kAcquiring},
    {kImageReceived,          kMsgCorrectionFailed,    Act<&D::OnCorrectionFailed>,             kReady},
    {kImageReceived,          kTick,                   Act<&D::WatchCorrections>,               kFsmStay},
};

constexpr FsmStateRow kEnters[] = {
    // state           enter action                       message after   exit
    {kImageReceived,   Enter<&D::EnterImage>,             kMsgNone,       nullptr},
};

} // namespace acquisition_rows

FlowRows Q1AcquisitionRows() { return {"acquisition", acquisition_rows::kRows, acquisition_rows::kEnters}; }

} // namespace q1
