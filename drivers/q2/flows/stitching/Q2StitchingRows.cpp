// Q2_FSM: the stitching flow (entering, the idle state between exposures,
// the prep, the exposures and their ends, leaving, the fresh-image query and
// the clear). The upload that kMsgUploadImageById starts in kStitchingQuery
// belongs to the stored-image flow.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/acquisition/Q2AcquisitionFlow.h"
#include "drivers/q2/flows/stitching/Q2StitchingFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace stitching_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using A = CQ2AcquisitionFlow;
using S = CQ2StitchingFlow;

constexpr FsmTransitionRow kRows[] = {
    // state             message                   action                                    next
    {kReady,             kMsgEnterStitching,       Act<&S::EnterStitching>,                  kStitchingEntering},
    {kReady,             kMsgQuitStitching,        Act<&S::QuitStitching>,                   kStitchingLeaving},
    {kReady,             kMsgRetrieveFreshImages,  Act<&S::QueryStitchingImages>,            kStitchingQuery},
    {kReady,             kMsgClearStitchingImages, Act<&S::ClearStitchingImages>,            kAckWait},
    {kPostConnect,       kMsgRetrieveFreshImages,  Act<&S::QueryStitchingImages>,            kStitchingQuery},
    // An exposure's end is the acquisition flow's: a stitched exposure ends
    // as a plain one does (frames counted, task ended); only the next state
    // is stitching's.
    {kReceivingImages,   kMsgStitchingExposureDone, Act<&A::EndAcquisition>,                  kStitching},
    {kReceivingImages,   kMsgStitchingImagesDone,  Act<&A::EndAcquisition>,                  kReady},
    {kAcqStopped,        kMsgStitchingExposureDone, Act<&A::EndAcquisition>,                  kStitching},
    {kAcqStopped,        kMsgStitchingImagesDone,  Act<&A::EndAcquisition>,                  kReady},
    {kAcqFailed,         kMsgStitchingExposureDone, nullptr,                                  kStitching},
    {kStitchingEntering, kTick,                    Act<&S::WaitEnterStitching>,              kStitching},
    {kStitchingEntering, kMsgSequenceAckFailed,    nullptr,                                  kReady},
    {kStitching,         kMsgClear,                Act<&S::SendStitchingPrep>,               kStitchingPrep},
    {kStitching,         kMsgStitchingExposure,    Act<&S::SendStitchingExposure>,           kPrepSingleTimeSent},
    {kStitching,         kMsgQuitStitching,        Act<&S::QuitStitching>,                   kStitchingLeaving},
    {kStitching,         kMsgStitchingFlowLeft,    Act<&S::LeaveStitching>,                  kReady},
    // Each stitched exposure is the acquisition flow's single acquisition.
    {kStitching,         kMsgStitchingSingleAcq,   Act<&A::SendSingleAcq>,                   kSingleAcqSent},
    {kStitching,         kTick,                    nullptr,                                  kFsmStay},
    {kStitchingLeaving,  kMsgSequenceAckFailed,    nullptr,                                  kStitching},
    {kStitchingLeaving,  kTick,                    Act<&S::WaitQuitStitching>,               kReady},
    {kStitchingQuery,    kMsgClearStitchingImages, Act<&S::ClearStitchingImages>,            kAckWait},
    {kStitchingQuery,    kTick,                    Act<&S::WaitStitchingImages>,             kReady},
    {kStitchingPrep,     kTick,                    Act<&S::WaitStitchingPrep>,               kStitching},
};

constexpr FsmStateRow kEnters[] = {
    // state     enter action                             posted         exit
    {kStitching, Enter<&S::MarkStitchingEntry>,           kFsmNoMessage, nullptr},
};

} // namespace stitching_rows

drv::FlowRows Q2StitchingRows() { return {"stitching", stitching_rows::kRows, stitching_rows::kEnters}; }

} // namespace q2
