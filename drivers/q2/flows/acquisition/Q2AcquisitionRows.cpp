// Q2_FSM: the acquisition tasks (start by trigger mode, single, prep,
// prep-single-time, ACQ2 and pre-exposure, sequence, the exposure window,
// stop, end and time-outs) and the rows of other flows' states that lead
// into them.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/acquisition/Q2AcquisitionFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace acquisition_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2AcquisitionFlow;

// Each exchange is a pair of steps: a row whose action sends the request and leads to a "sent"
// state, then that state's kTick row, whose wait action answers 1 once the exchange is through. A
// prep from kReady goes kMsgClear, SendPrep, kPrepSent, then WaitPrepAck on the ticks, then
// kExposureWait, where kMsgPanelFinished runs EndAcquisition and leads to kReady. Tick rows with
// kFsmStay only watch, so those states are left through a message. Rows with nullptr change the
// state and send nothing. kWindowCloseSent has return messages for kExposureWait,
// kPrepSingleTimeAccepted and kAcq2Accepted, so a shot can resume the wait that the close
// interrupted.
constexpr FsmTransitionRow kRows[] = {
    // state                  message                   action                                      next
    {kAnyState,               kMsgStopAcquisition,      Act<&D::StopAcquisition>,                   kFsmStay},
    {kAnyState,               kMsgAcquisitionTimeout,   Act<&D::AcquisitionTimeout>,                kAcqFailed},
    {kAnyState,               kMsgCycleExposureTimeout, Act<&D::AfterAcqCmdFailed>,                 kAcqFailed},
    {kReady,                  kMsgClear,                Act<&D::SendPrep>,                          kPrepSent},
    {kReady,                  kMsgForceSingleAcq,       Act<&D::SendSingleAcq>,                     kSingleAcqSent},
    {kReady,                  kMsgStartAcq,             Act<&D::StartAcquisition>,                  kAcqStartDispatched},
    {kReady,                  kMsgPanelExposure,        nullptr,                                    kExposureWait},
    {kReady,                  kMsgForceContinuousAcq,   Act<&D::StartSequence>,                     kSequenceSent},
    {kReady,                  kMsgClearAcq,             Act<&D::SendPrepSingleTime>,                kPrepSingleTimeSent},
    {kReady,                  kMsgAcq2,                 Act<&D::SendAcq2>,                          kAcq2Sent},
    {kReady,                  kMsgCloseExposureWindow,  Act<&D::SendExposureWindowClose>,           kWindowCloseSent},
    {kReady,                  kMsgEnterGainTemplate,    nullptr,                                    kGainTemplate},
    {kReady,                  kMsgEnterDefectTemplate,  nullptr,                                    kDefectTemplate},
    {kReady,                  kMsgEnterGridTemplate,    nullptr,                                    kGridTemplate},
    {kReady,                  kMsgAecPreExp,            Act<&D::SendAcq2PreExp>,                    kPreExposureSent},
    {kReady,                  kMsgPrepExposureDetected, nullptr,                                    kPrepSingleTimeSent},
    {kReady,                  kMsgStopSequence,         Act<&D::StopSequence>,                      kAckWait},
    {kPostConnect,            kMsgResumeGain,           nullptr,                                    kGainTemplate},
    {kPostConnect,            kMsgResumeDefect,         nullptr,                                    kDefectTemplate},
    {kAckWait,                kMsgPanelExposure,        nullptr,                                    kExposureWait},
    {kAcqStartDispatched,     kMsgClear,                Act<&D::SendPrep>,                          kPrepSent},
    {kAcqStartDispatched,     kMsgForceSingleAcq,       Act<&D::SendSingleAcq>,                     kSingleAcqSent},
    {kAcqStartDispatched,     kMsgClearAcq,             Act<&D::SendPrepSingleTime>,                kPrepSingleTimeSent},
    {kAcqStartDispatched,     kMsgAcq2,                 Act<&D::SendAcq2>,                          kAcq2Sent},
    {kPrepSent,               kTick,                    Act<&D::WaitPrepAck>,                       kExposureWait},
    {kExposureWait,           kMsgExposureTimeout,      Act<&D::FinishSingle>,                      kReady},
    {kExposureWait,           kMsgCloseExposureWindow,  Act<&D::SendExposureWindowClose>,           kWindowCloseSent},
    {kExposureWait,           kMsgPanelFinished,        Act<&D::EndAcquisition>,                    kReady},
    {kExposureWait,           kMsgResumeGain,           nullptr,                                    kGainTemplate},
    {kExposureWait,           kMsgResumeDefect,         nullptr,                                    kDefectTemplate},
    {kExposureWait,           kMsgResumeGrid,           nullptr,                                    kGridTemplate},
    {kExposureWait,           kTick,                    Act<&D::WaitSingleEnd>,                     kFsmStay},
    {kSingleAcqSent,          kTick,                    Act<&D::WaitSingleAcqAck>,                  kReceivingImages},
    {kReceivingImages,        kMsgCloseExposureWindow,  Act<&D::SendExposureWindowClose>,           kWindowCloseSent},
    {kReceivingImages,        kMsgPanelFinished,        Act<&D::EndAcquisition>,                    kReady},
    {kReceivingImages,        kTick,                    Act<&D::WaitAcquisitionEnd>,                kFsmStay},
    {kPrepSingleTimeSent,     kMsgCycleExposureTimeout, Act<&D::AfterAcqCmdFailed>,                 kReady},
    {kPrepSingleTimeSent,     kTick,                    Act<&D::WaitPrepSingleTimeAck>,             kPrepSingleTimeAccepted},
    {kPrepSingleTimeAccepted, kMsgCloseExposureWindow,  Act<&D::SendExposureWindowClose>,           kWindowCloseSent},
    {kPrepSingleTimeAccepted, kTick,                    Act<&D::WaitPrepSingleTimeEnd>,             kReceivingImages},
    {kAcq2Sent,               kTick,                    Act<&D::WaitAcq2Ack>,                       kAcq2Accepted},
    {kAcq2Accepted,           kMsgCloseExposureWindow,  Act<&D::SendExposureWindowClose>,           kWindowCloseSent},
    {kAcq2Accepted,           kTick,                    Act<&D::WaitAcq2End>,                       kReceivingImages},
    {kWindowCloseSent,        kMsgInnerExposureTimeout, Act<&D::BeginReceiving>,                    kReceivingImages},
    {kWindowCloseSent,        kMsgBackToExposureWait,   nullptr,                                    kExposureWait},
    {kWindowCloseSent,        kMsgBackToPrepSingleTime, nullptr,                                    kPrepSingleTimeAccepted},
    {kWindowCloseSent,        kMsgBackToAcq2Accepted,   nullptr,                                    kAcq2Accepted},
    {kWindowCloseSent,        kTick,                    Act<&D::WaitExposureWindowClose>,           kReady},
    {kSequenceRunning,        kMsgSequenceStopped,      Act<&D::EndAcquisition>,                    kReady},
    {kSequenceRunning,        kMsgStopDynamic,          Act<&D::StopAcquisition>,                   kAcqStopped},
    {kSequenceRunning,        kTick,                    Act<&D::WatchSequence>,                     kFsmStay},
    {kSequenceSent,           kTick,                    Act<&D::WaitSequenceAck>,                   kSequenceRunning},
    {kAcqStopped,             kMsgPanelExposure,        nullptr,                                    kExposureWait},
    {kAcqFailed,              kMsgResumeGain,           nullptr,                                    kGainTemplate},
    {kAcqFailed,              kMsgResumeDefect,         nullptr,                                    kDefectTemplate},
    {kAcqFailed,              kMsgResumeGrid,           nullptr,                                    kGridTemplate},
    {kBusyInAcquisition,      kMsgPanelFinished,        Act<&D::EndAcquisition>,                    kReady},
    {kBusyInAcquisition,      kTick,                    Act<&D::CheckBusyTimeout>,                  kFsmStay},
    {kPanelBusy,              kTick,                    Act<&D::CheckBusyTimeout>,                  kFsmStay},
    {kGainTemplate,           kMsgClear,                Act<&D::SendPrep>,                          kPrepSent},
    {kGainTemplate,           kMsgForceSingleAcq,       Act<&D::SendSingleAcq>,                     kSingleAcqSent},
    {kGainTemplate,           kMsgStartAcq,             Act<&D::StartAcquisition>,                  kAcqStartDispatched},
    {kGainTemplate,           kMsgInnerExposureTimeout, Act<&D::BeginReceiving>,                    kReceivingImages},
    {kGainTemplate,           kMsgClearAcq,             Act<&D::SendPrepSingleTime>,                kPrepSingleTimeSent},
    {kGainTemplate,           kMsgAcq2,                 Act<&D::SendAcq2>,                          kAcq2Sent},
    {kGainTemplate,           kMsgPrepExposureDetected, nullptr,                                    kPrepSingleTimeSent},
    {kDefectTemplate,         kMsgClear,                Act<&D::SendPrep>,                          kPrepSent},
    {kDefectTemplate,         kMsgForceSingleAcq,       Act<&D::SendSingleAcq>,                     kSingleAcqSent},
    {kDefectTemplate,         kMsgStartAcq,             Act<&D::StartAcquisition>,                  kAcqStartDispatched},
    {kDefectTemplate,         kMsgInnerExposureTimeout, Act<&D::BeginReceiving>,                    kReceivingImages},
    {kDefectTemplate,         kMsgClearAcq,             Act<&D::SendPrepSingleTime>,                kPrepSingleTimeSent},
    {kDefectTemplate,         kMsgAcq2,                 Act<&D::SendAcq2>,                          kAcq2Sent},
    {kDefectTemplate,         kMsgPrepExposureDetected, nullptr,                                    kPrepSingleTimeSent},
    {kTemplateFlowEntered,    kMsgEnterGainTemplate,    nullptr,                                    kGainTemplate},
    {kTemplateFlowEntered,    kMsgEnterDefectTemplate,  nullptr,                                    kDefectTemplate},
    {kTemplateFlowEntered,    kMsgEnterGridTemplate,    nullptr,                                    kGridTemplate},
    {kUploadingLog,           kMsgPanelExposure,        nullptr,                                    kExposureWait},
    {kUploadingCaliFile,      kMsgPanelExposure,        nullptr,                                    kExposureWait},
    {kEnteringSleep,          kMsgPanelExposure,        nullptr,                                    kExposureWait},
    {kCorrectionSwitching,    kMsgEnterGainTemplate,    nullptr,                                    kGainTemplate},
    {kCorrectionSwitching,    kMsgEnterDefectTemplate,  nullptr,                                    kDefectTemplate},
    {kCorrectionSwitching,    kMsgEnterGridTemplate,    nullptr,                                    kGridTemplate},
    {kImageListQuery,         kMsgPanelExposure,        nullptr,                                    kExposureWait},
    {kImageUploadStart,       kMsgPanelExposure,        nullptr,                                    kExposureWait},
    {kImagesUploading,        kMsgPanelExposure,        nullptr,                                    kExposureWait},
    {kWifiScanListQuery,      kMsgPanelExposure,        nullptr,                                    kExposureWait},
    {kOutExpWaiting,          kMsgForceContinuousAcq,   Act<&D::StartSequence>,                     kSequenceSent},
    {kOutExpWaiting,          kMsgResumeGain,           nullptr,                                    kGainTemplate},
    {kOutExpWaiting,          kMsgResumeDefect,         nullptr,                                    kDefectTemplate},
    {kOutExpAcquiring,        kMsgInnerExposureTimeout, Act<&D::BeginReceiving>,                    kReceivingImages},
    {kOutExpDisabling,        kMsgResumeGain,           nullptr,                                    kGainTemplate},
    {kOutExpDisabling,        kMsgResumeDefect,         nullptr,                                    kDefectTemplate},
    {kSyncStartArmed,         kMsgClearAcq,             Act<&D::SendPrepSingleTime>,                kPrepSingleTimeSent},
    {kSyncStartArmed,         kMsgAcq2,                 Act<&D::SendAcq2>,                          kAcq2Sent},
    {kSyncCancelled,          kMsgResumeGain,           nullptr,                                    kGainTemplate},
    {kSyncCancelled,          kMsgResumeDefect,         nullptr,                                    kDefectTemplate},
    {kSyncCancelled,          kMsgResumeGrid,           nullptr,                                    kGainTemplate},
    {kPreExposureSent,        kTick,                    Act<&D::WaitAcq2PreExpAck>,                 kReceivingImages},
    {kSyncboxWait,            kMsgResumeGain,           nullptr,                                    kGainTemplate},
    {kSyncboxWait,            kMsgResumeDefect,         nullptr,                                    kDefectTemplate},
    {kLongImageList,          kMsgPanelExposure,        nullptr,                                    kExposureWait},
    {kBatteryRead,            kMsgPanelExposure,        nullptr,                                    kExposureWait},
    {kGridTemplate,           kMsgClear,                Act<&D::SendPrep>,                          kPrepSent},
    {kGridTemplate,           kMsgForceSingleAcq,       Act<&D::SendSingleAcq>,                     kSingleAcqSent},
    {kGridTemplate,           kMsgStartAcq,             Act<&D::StartAcquisition>,                  kAcqStartDispatched},
    {kGridTemplate,           kMsgClearAcq,             Act<&D::SendPrepSingleTime>,                kPrepSingleTimeSent},
    {kGridTemplate,           kMsgAcq2,                 Act<&D::SendAcq2>,                          kAcq2Sent},
    {kGridTemplate,           kMsgPrepExposureDetected, nullptr,                                    kPrepSingleTimeSent},
};

// Work tied to arriving in a state sits here because several rows lead to the same state.
// kExposureWait, for one, is reached from kPrepSent after an acknowledged prep, from many states
// by kMsgPanelExposure with no action, and from kWindowCloseSent by kMsgBackToExposureWait;
// marking the entry tick here covers them all, where a mark in the row actions would miss the rows
// that have none. kReceivingImages and kSequenceRunning share one enter action, so single shots
// and sequences begin receiving alike. No entry posts a message or has an exit action.
constexpr FsmStateRow kEnters[] = {
    // state           enter action                           posted         exit
    {kExposureWait,    Enter<&D::MarkExposureWaitEntry>,      kFsmNoMessage, nullptr},
    {kReceivingImages, Enter<&D::EnterAcquiring>,             kFsmNoMessage, nullptr},
    {kSequenceRunning, Enter<&D::EnterAcquiring>,             kFsmNoMessage, nullptr},
    {kAcqStopped,      Enter<&D::MarkAcqStoppedEntry>,        kFsmNoMessage, nullptr},
};

} // namespace acquisition_rows

// Hands both tables to the machine under this flow's label. The tables are namespace-scope
// constants with static storage, so a view of them in the result stays valid after the return. A
// row belongs in kRows when it depends on the message received, and in kEnters when it must happen
// however the state was reached.
drv::FlowRows Q2AcquisitionRows() { return {"acquisition", acquisition_rows::kRows, acquisition_rows::kEnters}; }

} // namespace q2
