// Q2_FSM: the dynamic templates of the continuous special products (the
// run's start, its option and generator, the sequences, the stop steps of
// the modes, the finish, the abort and the restored option), with the rows
// of the sequence states that lead back into the run.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace dynamic_template_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2TemplateFlow;

constexpr FsmTransitionRow kRows[] = {
    // state               event                       action                                      next
    {kReady,               kEvDynamicOffset,           Q2Action<&D::StartDynamicOffset>::Row,      kDynamicOptionWait},
    {kReady,               kEvDynamicInit,             Q2Action<&D::StartDynamicGainDefect>::Row,  kDynamicOptionWait},
    {kReady,               kEvRestoreDynamicOption,    Q2Action<&D::RestoreDynamicOption>::Row,    kReady},
    {kSequenceRunning,     kEvDynamicOffsetDone,       Q2Action<&D::DynamicOffsetSucceeded>::Row,  kReady},
    {kSequenceRunning,     kEvDynamicOffsetFailed,     Q2Action<&D::DynamicOffsetFailed>::Row,     kReady},
    {kSequenceRunning,     kEvDynamicGainPointDone,    nullptr,                                    kDynamicNextStepWait},
    {kSequenceRunning,     kEvDynamicDefectLightsDone, nullptr,                                    kDynamicLightsTaken},
    {kSequenceRunning,     kEvDynamicDefectPointDone,  nullptr,                                    kDynamicNextStepWait},
    {kAcqStopped,          kEvStartAcq,                Q2Action<&D::StartDynamicSequence>::Row,    kSequenceSent},
    {kAcqStopped,          kEvDynamicGainReady,        nullptr,                                    kDynamicNextStepWait},
    {kAcqStopped,          kEvDynamicDefectReady,      nullptr,                                    kDynamicNextStepWait},
    {kDynamicOptionWait,   kEvDynamicOption,           Q2Action<&D::BeginDynamicCorrection>::Row,  kDynamicReady},
    {kDynamicOptionWait,   kEvDynamicRefused,          Q2Action<&D::EndDynamicCalibration>::Row,   kReady},
    {kDynamicReady,        kEvDynamicOffsetReady,      Q2Action<&D::StartDynamicSequence>::Row,    kSequenceSent},
    {kDynamicReady,        kEvDynamicGainReady,        nullptr,                                    kDynamicNextStepWait},
    {kDynamicReady,        kEvDynamicDefectReady,      nullptr,                                    kDynamicNextStepWait},
    {kDynamicReady,        kEvDynamicDefectPrepared,   nullptr,                                    kDynamicNextStepWait},
    {kDynamicNextStepWait, kEvStartAcq,                Q2Action<&D::StartDynamicSequence>::Row,    kSequenceSent},
    {kDynamicNextStepWait, kEvStopDynamic,             Q2Action<&D::EndDynamicCalibration>::Row,   kReady},
    {kDynamicNextStepWait, kEvFinishDynamic,           Q2Action<&D::FinishDynamicGeneration>::Row, kReady},
    {kDynamicLightsTaken,  kEvStartAcq,                Q2Action<&D::StartDynamicSequence>::Row,    kSequenceSent},
    {kDynamicLightsTaken,  kEvStopDynamic,             Q2Action<&D::EndDynamicCalibration>::Row,   kReady},
};

constexpr FsmStateRow kEnters[] = {
    // state        enter action                            posted         exit
    {kDynamicReady, Q2Action<&D::EnterDynamicReady>::Enter, kFsmNoMessage, nullptr},
};

} // namespace dynamic_template_rows

Q2FlowRows Q2DynamicTemplateRows() { return {"dynamic templates", dynamic_template_rows::kRows, dynamic_template_rows::kEnters}; }

} // namespace q2
