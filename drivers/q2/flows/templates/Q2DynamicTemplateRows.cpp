// Q2_FSM: the dynamic templates of the continuous special products (the
// run's start, its option and generator, the sequences, the stop steps of
// the modes, the finish, the abort and the restored option), with the rows
// of the sequence states that lead back into the run.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace dynamic_template_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2TemplateFlow;

// A run starts in kReady and waits for its option; a refusal there ends it. From kDynamicReady an
// offset run starts its sequence directly, while gain and defect runs go to kDynamicNextStepWait,
// where each kMsgStartAcq starts another sequence. A finished offset sequence returns to kReady,
// but a gain or defect point returns to the step wait, so the loop repeats until a finish or stop.
// After the defect lights, kDynamicLightsTaken accepts only a new sequence or a stop: finishing is
// possible from kDynamicNextStepWait alone. A null action means the message only changes the
// state.
constexpr FsmTransitionRow kRows[] = {
    // state               message                     action                                      next
    {kReady,               kMsgDynamicOffset,          Act<&D::StartDynamicOffset>,                kDynamicOptionWait},
    {kReady,               kMsgDynamicInit,            Act<&D::StartDynamicGainDefect>,            kDynamicOptionWait},
    {kReady,               kMsgRestoreDynamicOption,   Act<&D::RestoreDynamicOption>,              kReady},
    {kSequenceRunning,     kMsgDynamicOffsetDone,      Act<&D::DynamicOffsetSucceeded>,            kReady},
    {kSequenceRunning,     kMsgDynamicOffsetFailed,    Act<&D::DynamicOffsetFailed>,               kReady},
    {kSequenceRunning,     kMsgDynamicGainPointDone,   nullptr,                                    kDynamicNextStepWait},
    {kSequenceRunning,     kMsgDynamicDefectLightsDone, nullptr,                                    kDynamicLightsTaken},
    {kSequenceRunning,     kMsgDynamicDefectPointDone, nullptr,                                    kDynamicNextStepWait},
    {kAcqStopped,          kMsgStartAcq,               Act<&D::StartDynamicSequence>,              kSequenceSent},
    {kAcqStopped,          kMsgDynamicGainReady,       nullptr,                                    kDynamicNextStepWait},
    {kAcqStopped,          kMsgDynamicDefectReady,     nullptr,                                    kDynamicNextStepWait},
    {kDynamicOptionWait,   kMsgDynamicOption,          Act<&D::BeginDynamicCorrection>,            kDynamicReady},
    {kDynamicOptionWait,   kMsgDynamicRefused,         Act<&D::EndDynamicCalibration>,             kReady},
    {kDynamicReady,        kMsgDynamicOffsetReady,     Act<&D::StartDynamicSequence>,              kSequenceSent},
    {kDynamicReady,        kMsgDynamicGainReady,       nullptr,                                    kDynamicNextStepWait},
    {kDynamicReady,        kMsgDynamicDefectReady,     nullptr,                                    kDynamicNextStepWait},
    {kDynamicReady,        kMsgDynamicDefectPrepared,  nullptr,                                    kDynamicNextStepWait},
    {kDynamicNextStepWait, kMsgStartAcq,               Act<&D::StartDynamicSequence>,              kSequenceSent},
    {kDynamicNextStepWait, kMsgStopDynamic,            Act<&D::EndDynamicCalibration>,             kReady},
    {kDynamicNextStepWait, kMsgFinishDynamic,          Act<&D::FinishDynamicGeneration>,           kReady},
    {kDynamicLightsTaken,  kMsgStartAcq,               Act<&D::StartDynamicSequence>,              kSequenceSent},
    {kDynamicLightsTaken,  kMsgStopDynamic,            Act<&D::EndDynamicCalibration>,             kReady},
};

// kDynamicReady is entered from kDynamicOptionWait alone, after BeginDynamicCorrection, so its
// enter action runs once per run. The row itself posts nothing: the state is left only when one of
// its three ready messages or the defect-prepared message arrives, so a new kind of run needs its
// own row out of it.
constexpr FsmStateRow kEnters[] = {
    // state        enter action                            posted         exit
    {kDynamicReady, Enter<&D::EnterDynamicReady>,           kFsmNoMessage, nullptr},
};

} // namespace dynamic_template_rows

// Both tables are constants at namespace scope and live as long as the program, so the result
// stays usable after the call.
drv::FlowRows Q2DynamicTemplateRows() { return {"dynamic templates", dynamic_template_rows::kRows, dynamic_template_rows::kEnters}; }

} // namespace q2
