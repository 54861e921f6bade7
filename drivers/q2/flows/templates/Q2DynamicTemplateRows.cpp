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
    // state   event                        action                                          next
    {2,        kEvDynamicOffset,            Q2Action<&D::StartDynamicOffset>::Row,          96},
    {2,        kEvDynamicInit,              Q2Action<&D::StartDynamicGainDefect>::Row,      96},
    {2,        kEvRestoreDynamicOption,     Q2Action<&D::RestoreDynamicOption>::Row,        2},
    {32,       kEvDynamicOffsetDone,        Q2Action<&D::DynamicOffsetSucceeded>::Row,      2},
    {32,       kEvDynamicOffsetFailed,      Q2Action<&D::DynamicOffsetFailed>::Row,         2},
    {32,       kEvDynamicGainPointDone,     nullptr,                                        98},
    {32,       kEvDynamicDefectLightsDone,  nullptr,                                        99},
    {32,       kEvDynamicDefectPointDone,   nullptr,                                        98},
    {35,       kEvStartAcq,                 Q2Action<&D::StartDynamicSequence>::Row,        33},
    {35,       kEvDynamicGainReady,         nullptr,                                        98},
    {35,       kEvDynamicDefectReady,       nullptr,                                        98},
    {96,       kEvDynamicOption,            Q2Action<&D::BeginDynamicCorrection>::Row,      97},
    {96,       kEvDynamicRefused,           Q2Action<&D::EndDynamicCalibration>::Row,       2},
    {97,       kEvDynamicOffsetReady,       Q2Action<&D::StartDynamicSequence>::Row,        33},
    {97,       kEvDynamicGainReady,         nullptr,                                        98},
    {97,       kEvDynamicDefectReady,       nullptr,                                        98},
    {97,       kEvDynamicDefectPrepared,    nullptr,                                        98},
    {98,       kEvStartAcq,                 Q2Action<&D::StartDynamicSequence>::Row,        33},
    {98,       kEvStopDynamic,              Q2Action<&D::EndDynamicCalibration>::Row,       2},
    {98,       kEvFinishDynamic,            Q2Action<&D::FinishDynamicGeneration>::Row,     2},
    {99,       kEvStartAcq,                 Q2Action<&D::StartDynamicSequence>::Row,        33},
    {99,       kEvStopDynamic,              Q2Action<&D::EndDynamicCalibration>::Row,       2},
};

constexpr FsmStateRow kEnters[] = {
    // state  enter action                                posted         exit
    {97,      Q2Action<&D::EnterDynamicReady>::Enter,     kFsmNoMessage, nullptr},
};

} // namespace dynamic_template_rows

Q2FlowRows Q2DynamicTemplateRows() { return {"dynamic templates", dynamic_template_rows::kRows, dynamic_template_rows::kEnters}; }

} // namespace q2
