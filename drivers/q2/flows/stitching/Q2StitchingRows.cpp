// Q2_FSM: the stitching flow (entering, the idle state between exposures,
// the prep, the exposures and their ends, leaving, the fresh-image query and
// the clear). The upload that event 193 starts in state 114 belongs to the
// stored-image flow.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/acquisition/Q2AcquisitionFlow.h"
#include "drivers/q2/flows/stitching/Q2StitchingFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace stitching_rows {

using namespace q2main;
using namespace q2state;
using A = CQ2AcquisitionFlow;
using S = CQ2StitchingFlow;

constexpr FsmTransitionRow kRows[] = {
    // state             event                     action                                    next
    {kReady,             kEvEnterStitching,        Q2Action<&S::EnterStitching>::Row,        kStitchingEntering},
    {kReady,             kEvQuitStitching,         Q2Action<&S::QuitStitching>::Row,         kStitchingLeaving},
    {kReady,             kEvRetrieveFreshImages,   Q2Action<&S::QueryStitchingImages>::Row,  kStitchingQuery},
    {kReady,             kEvClearStitchingImages,  Q2Action<&S::ClearStitchingImages>::Row,  kAckWait},
    {kPostConnect,       kEvRetrieveFreshImages,   Q2Action<&S::QueryStitchingImages>::Row,  kStitchingQuery},
    {kReceivingImages,   kEvStitchingExposureDone, Q2Action<&A::EndAcquisition>::Row,        kStitching},
    {kReceivingImages,   kEvStitchingImagesDone,   Q2Action<&A::EndAcquisition>::Row,        kReady},
    {kAcqStopped,        kEvStitchingExposureDone, Q2Action<&A::EndAcquisition>::Row,        kStitching},
    {kAcqStopped,        kEvStitchingImagesDone,   Q2Action<&A::EndAcquisition>::Row,        kReady},
    {kAcqFailed,         kEvStitchingExposureDone, nullptr,                                  kStitching},
    {kStitchingEntering, kFsmTickMessage,          Q2Action<&S::WaitEnterStitching>::Row,    kStitching},
    {kStitchingEntering, kEvSequenceAckFailed,     nullptr,                                  kReady},
    {kStitching,         kEvClear,                 Q2Action<&S::SendStitchingPrep>::Row,     kStitchingPrep},
    {kStitching,         kEvStitchingExposure,     Q2Action<&S::SendStitchingExposure>::Row, kPrepSingleTimeSent},
    {kStitching,         kEvQuitStitching,         Q2Action<&S::QuitStitching>::Row,         kStitchingLeaving},
    {kStitching,         kEvStitchingFlowLeft,     Q2Action<&S::LeaveStitching>::Row,        kReady},
    {kStitching,         kEvStitchingSingleAcq,    Q2Action<&A::SendSingleAcq>::Row,         kSingleAcqSent},
    {kStitching,         kFsmTickMessage,          nullptr,                                  kFsmStay},
    {kStitchingLeaving,  kEvSequenceAckFailed,     nullptr,                                  kStitching},
    {kStitchingLeaving,  kFsmTickMessage,          Q2Action<&S::WaitQuitStitching>::Row,     kReady},
    {kStitchingQuery,    kEvClearStitchingImages,  Q2Action<&S::ClearStitchingImages>::Row,  kAckWait},
    {kStitchingQuery,    kFsmTickMessage,          Q2Action<&S::WaitStitchingImages>::Row,   kReady},
    {kStitchingPrep,     kFsmTickMessage,          Q2Action<&S::WaitStitchingPrep>::Row,     kStitching},
};

constexpr FsmStateRow kEnters[] = {
    // state     enter action                             posted         exit
    {kStitching, Q2Action<&S::MarkStitchingEntry>::Enter, kFsmNoMessage, nullptr},
};

} // namespace stitching_rows

Q2FlowRows Q2StitchingRows() { return {"stitching", stitching_rows::kRows, stitching_rows::kEnters}; }

} // namespace q2
