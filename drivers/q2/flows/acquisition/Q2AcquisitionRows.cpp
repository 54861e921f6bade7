// Q2_FSM: the acquisition tasks (start by trigger mode, single, prep,
// prep-single-time, ACQ2 and pre-exposure, sequence, the exposure window,
// stop, end and time-outs) and the rows of other flows' states that lead
// into them.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/acquisition/Q2AcquisitionFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace acquisition_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2AcquisitionFlow;

constexpr FsmTransitionRow kRows[] = {
    // state                  event                     action                                      next
    {kAnyState,               kEvStopAcquisition,       Q2Action<&D::StopAcquisition>::Row,         kFsmStay},
    {kAnyState,               kEvAcquisitionTimeout,    Q2Action<&D::AcquisitionTimeout>::Row,      kAcqFailed},
    {kAnyState,               kEvCycleExposureTimeout,  Q2Action<&D::AfterAcqCmdFailed>::Row,       kAcqFailed},
    {kReady,                  kEvClear,                 Q2Action<&D::SendPrep>::Row,                kPrepSent},
    {kReady,                  kEvForceSingleAcq,        Q2Action<&D::SendSingleAcq>::Row,           kSingleAcqSent},
    {kReady,                  kEvStartAcq,              Q2Action<&D::StartAcquisition>::Row,        kAcqStartDispatched},
    {kReady,                  kEvPanelExposure,         nullptr,                                    kExposureWait},
    {kReady,                  kEvForceContinuousAcq,    Q2Action<&D::StartSequence>::Row,           kSequenceSent},
    {kReady,                  kEvClearAcq,              Q2Action<&D::SendPrepSingleTime>::Row,      kPrepSingleTimeSent},
    {kReady,                  kEvAcq2,                  Q2Action<&D::SendAcq2>::Row,                kAcq2Sent},
    {kReady,                  kEvCloseExposureWindow,   Q2Action<&D::SendExposureWindowClose>::Row, kWindowCloseSent},
    {kReady,                  kEvEnterGainTemplate,     nullptr,                                    kGainTemplate},
    {kReady,                  kEvEnterDefectTemplate,   nullptr,                                    kDefectTemplate},
    {kReady,                  kEvEnterGridTemplate,     nullptr,                                    kGridTemplate},
    {kReady,                  kEvAecPreExp,             Q2Action<&D::SendAcq2PreExp>::Row,          kPreExposureSent},
    {kReady,                  kEvPrepExposureDetected,  nullptr,                                    kPrepSingleTimeSent},
    {kReady,                  kEvStopSequence,          Q2Action<&D::StopSequence>::Row,            kAckWait},
    {kPostConnect,            kEvResumeGain,            nullptr,                                    kGainTemplate},
    {kPostConnect,            kEvResumeDefect,          nullptr,                                    kDefectTemplate},
    {kAckWait,                kEvPanelExposure,         nullptr,                                    kExposureWait},
    {kAcqStartDispatched,     kEvClear,                 Q2Action<&D::SendPrep>::Row,                kPrepSent},
    {kAcqStartDispatched,     kEvForceSingleAcq,        Q2Action<&D::SendSingleAcq>::Row,           kSingleAcqSent},
    {kAcqStartDispatched,     kEvClearAcq,              Q2Action<&D::SendPrepSingleTime>::Row,      kPrepSingleTimeSent},
    {kAcqStartDispatched,     kEvAcq2,                  Q2Action<&D::SendAcq2>::Row,                kAcq2Sent},
    {kPrepSent,               kFsmTickMessage,          Q2Action<&D::WaitPrepAck>::Row,             kExposureWait},
    {kExposureWait,           kEvExposureTimeout,       Q2Action<&D::FinishSingle>::Row,            kReady},
    {kExposureWait,           kEvCloseExposureWindow,   Q2Action<&D::SendExposureWindowClose>::Row, kWindowCloseSent},
    {kExposureWait,           kEvPanelFinished,         Q2Action<&D::EndAcquisition>::Row,          kReady},
    {kExposureWait,           kEvResumeGain,            nullptr,                                    kGainTemplate},
    {kExposureWait,           kEvResumeDefect,          nullptr,                                    kDefectTemplate},
    {kExposureWait,           kEvResumeGrid,            nullptr,                                    kGridTemplate},
    {kExposureWait,           kFsmTickMessage,          Q2Action<&D::WaitSingleEnd>::Row,           kFsmStay},
    {kSingleAcqSent,          kFsmTickMessage,          Q2Action<&D::WaitSingleAcqAck>::Row,        kReceivingImages},
    {kReceivingImages,        kEvCloseExposureWindow,   Q2Action<&D::SendExposureWindowClose>::Row, kWindowCloseSent},
    {kReceivingImages,        kEvPanelFinished,         Q2Action<&D::EndAcquisition>::Row,          kReady},
    {kReceivingImages,        kFsmTickMessage,          Q2Action<&D::WaitAcquisitionEnd>::Row,      kFsmStay},
    {kPrepSingleTimeSent,     kEvCycleExposureTimeout,  Q2Action<&D::AfterAcqCmdFailed>::Row,       kReady},
    {kPrepSingleTimeSent,     kFsmTickMessage,          Q2Action<&D::WaitPrepSingleTimeAck>::Row,   kPrepSingleTimeAccepted},
    {kPrepSingleTimeAccepted, kEvCloseExposureWindow,   Q2Action<&D::SendExposureWindowClose>::Row, kWindowCloseSent},
    {kPrepSingleTimeAccepted, kFsmTickMessage,          Q2Action<&D::WaitPrepSingleTimeEnd>::Row,   kReceivingImages},
    {kAcq2Sent,               kFsmTickMessage,          Q2Action<&D::WaitAcq2Ack>::Row,             kAcq2Accepted},
    {kAcq2Accepted,           kEvCloseExposureWindow,   Q2Action<&D::SendExposureWindowClose>::Row, kWindowCloseSent},
    {kAcq2Accepted,           kFsmTickMessage,          Q2Action<&D::WaitAcq2End>::Row,             kReceivingImages},
    {kWindowCloseSent,        kEvInnerExposureTimeout,  Q2Action<&D::BeginReceiving>::Row,          kReceivingImages},
    {kWindowCloseSent,        kEvWindowCloseFailedIn21, nullptr,                                    kExposureWait},
    {kWindowCloseSent,        kEvWindowCloseFailedIn25, nullptr,                                    kPrepSingleTimeAccepted},
    {kWindowCloseSent,        kEvWindowCloseFailedIn27, nullptr,                                    kAcq2Accepted},
    {kWindowCloseSent,        kFsmTickMessage,          Q2Action<&D::WaitExposureWindowClose>::Row, kReady},
    {kSequenceRunning,        kEvSequenceStopped,       Q2Action<&D::EndAcquisition>::Row,          kReady},
    {kSequenceRunning,        kEvStopDynamic,           Q2Action<&D::StopAcquisition>::Row,         kAcqStopped},
    {kSequenceRunning,        kFsmTickMessage,          Q2Action<&D::WatchSequence>::Row,           kFsmStay},
    {kSequenceSent,           kFsmTickMessage,          Q2Action<&D::WaitSequenceAck>::Row,         kSequenceRunning},
    {kAcqStopped,             kEvPanelExposure,         nullptr,                                    kExposureWait},
    {kAcqFailed,              kEvResumeGain,            nullptr,                                    kGainTemplate},
    {kAcqFailed,              kEvResumeDefect,          nullptr,                                    kDefectTemplate},
    {kAcqFailed,              kEvResumeGrid,            nullptr,                                    kGridTemplate},
    {kBusyInAcquisition,      kEvPanelFinished,         Q2Action<&D::EndAcquisition>::Row,          kReady},
    {kBusyInAcquisition,      kFsmTickMessage,          Q2Action<&D::CheckBusyTimeout>::Row,        kFsmStay},
    {kPanelBusy,              kFsmTickMessage,          Q2Action<&D::CheckBusyTimeout>::Row,        kFsmStay},
    {kGainTemplate,           kEvClear,                 Q2Action<&D::SendPrep>::Row,                kPrepSent},
    {kGainTemplate,           kEvForceSingleAcq,        Q2Action<&D::SendSingleAcq>::Row,           kSingleAcqSent},
    {kGainTemplate,           kEvStartAcq,              Q2Action<&D::StartAcquisition>::Row,        kAcqStartDispatched},
    {kGainTemplate,           kEvInnerExposureTimeout,  Q2Action<&D::BeginReceiving>::Row,          kReceivingImages},
    {kGainTemplate,           kEvClearAcq,              Q2Action<&D::SendPrepSingleTime>::Row,      kPrepSingleTimeSent},
    {kGainTemplate,           kEvAcq2,                  Q2Action<&D::SendAcq2>::Row,                kAcq2Sent},
    {kGainTemplate,           kEvPrepExposureDetected,  nullptr,                                    kPrepSingleTimeSent},
    {kDefectTemplate,         kEvClear,                 Q2Action<&D::SendPrep>::Row,                kPrepSent},
    {kDefectTemplate,         kEvForceSingleAcq,        Q2Action<&D::SendSingleAcq>::Row,           kSingleAcqSent},
    {kDefectTemplate,         kEvStartAcq,              Q2Action<&D::StartAcquisition>::Row,        kAcqStartDispatched},
    {kDefectTemplate,         kEvInnerExposureTimeout,  Q2Action<&D::BeginReceiving>::Row,          kReceivingImages},
    {kDefectTemplate,         kEvClearAcq,              Q2Action<&D::SendPrepSingleTime>::Row,      kPrepSingleTimeSent},
    {kDefectTemplate,         kEvAcq2,                  Q2Action<&D::SendAcq2>::Row,                kAcq2Sent},
    {kDefectTemplate,         kEvPrepExposureDetected,  nullptr,                                    kPrepSingleTimeSent},
    {kTemplateFlowEntered,    kEvEnterGainTemplate,     nullptr,                                    kGainTemplate},
    {kTemplateFlowEntered,    kEvEnterDefectTemplate,   nullptr,                                    kDefectTemplate},
    {kTemplateFlowEntered,    kEvEnterGridTemplate,     nullptr,                                    kGridTemplate},
    {kUploadingLog,           kEvPanelExposure,         nullptr,                                    kExposureWait},
    {kUploadingCaliFile,      kEvPanelExposure,         nullptr,                                    kExposureWait},
    {kEnteringSleep,          kEvPanelExposure,         nullptr,                                    kExposureWait},
    {kCorrectionSwitching,    kEvEnterGainTemplate,     nullptr,                                    kGainTemplate},
    {kCorrectionSwitching,    kEvEnterDefectTemplate,   nullptr,                                    kDefectTemplate},
    {kCorrectionSwitching,    kEvEnterGridTemplate,     nullptr,                                    kGridTemplate},
    {kImageListQuery,         kEvPanelExposure,         nullptr,                                    kExposureWait},
    {kImageUploadStart,       kEvPanelExposure,         nullptr,                                    kExposureWait},
    {kImagesUploading,        kEvPanelExposure,         nullptr,                                    kExposureWait},
    {kWifiScanListQuery,      kEvPanelExposure,         nullptr,                                    kExposureWait},
    {kOutExpWaiting,          kEvForceContinuousAcq,    Q2Action<&D::StartSequence>::Row,           kSequenceSent},
    {kOutExpWaiting,          kEvResumeGain,            nullptr,                                    kGainTemplate},
    {kOutExpWaiting,          kEvResumeDefect,          nullptr,                                    kDefectTemplate},
    {kOutExpAcquiring,        kEvInnerExposureTimeout,  Q2Action<&D::BeginReceiving>::Row,          kReceivingImages},
    {kOutExpDisabling,        kEvResumeGain,            nullptr,                                    kGainTemplate},
    {kOutExpDisabling,        kEvResumeDefect,          nullptr,                                    kDefectTemplate},
    {kSyncStartArmed,         kEvClearAcq,              Q2Action<&D::SendPrepSingleTime>::Row,      kPrepSingleTimeSent},
    {kSyncStartArmed,         kEvAcq2,                  Q2Action<&D::SendAcq2>::Row,                kAcq2Sent},
    {kSyncCancelled,          kEvResumeGain,            nullptr,                                    kGainTemplate},
    {kSyncCancelled,          kEvResumeDefect,          nullptr,                                    kDefectTemplate},
    {kSyncCancelled,          kEvResumeGrid,            nullptr,                                    kGainTemplate},
    {kPreExposureSent,        kFsmTickMessage,          Q2Action<&D::WaitAcq2PreExpAck>::Row,       kReceivingImages},
    {kSyncboxWait,            kEvResumeGain,            nullptr,                                    kGainTemplate},
    {kSyncboxWait,            kEvResumeDefect,          nullptr,                                    kDefectTemplate},
    {kLongImageList,          kEvPanelExposure,         nullptr,                                    kExposureWait},
    {kBatteryRead,            kEvPanelExposure,         nullptr,                                    kExposureWait},
    {kGridTemplate,           kEvClear,                 Q2Action<&D::SendPrep>::Row,                kPrepSent},
    {kGridTemplate,           kEvForceSingleAcq,        Q2Action<&D::SendSingleAcq>::Row,           kSingleAcqSent},
    {kGridTemplate,           kEvStartAcq,              Q2Action<&D::StartAcquisition>::Row,        kAcqStartDispatched},
    {kGridTemplate,           kEvClearAcq,              Q2Action<&D::SendPrepSingleTime>::Row,      kPrepSingleTimeSent},
    {kGridTemplate,           kEvAcq2,                  Q2Action<&D::SendAcq2>::Row,                kAcq2Sent},
    {kGridTemplate,           kEvPrepExposureDetected,  nullptr,                                    kPrepSingleTimeSent},
};

constexpr FsmStateRow kEnters[] = {
    // state           enter action                           posted         exit
    {kExposureWait,    Q2Action<&D::MarkStateEntry>::Enter,   kFsmNoMessage, nullptr},
    {kReceivingImages, Q2Action<&D::EnterAcquiring>::Enter,   kFsmNoMessage, nullptr},
    {kSequenceRunning, Q2Action<&D::EnterAcquiring>::Enter,   kFsmNoMessage, nullptr},
    {kAcqStopped,      Q2Action<&D::MarkState35Entry>::Enter, kFsmNoMessage, nullptr},
};

} // namespace acquisition_rows

Q2FlowRows Q2AcquisitionRows() { return {"acquisition", acquisition_rows::kRows, acquisition_rows::kEnters}; }

} // namespace q2
