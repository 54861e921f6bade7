// Q1_FSM: the calibration template flows and the sync box - the offset
// flow's start, its template made or its step failed in kAcquiring and kImageReceived,
// its abort in any of its states (kReady included, before its first dark frame);
// the gain and defect flows (kGainFlow, kDefectFlow) with their template images
// delivered or failed and their end from any of their states; the sync box
// started from Ready or a template flow (kSyncStarted), its wait, its cancel
// through kSyncCancelling back to where it started, and its synchronised template
// acquisitions. A template image whose correction fails in kImageReceived goes
// back to its flow as one that failed in kAcquiring does.
#include "drivers/q1/flows/templates/Q1TemplateFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/shared/fsm/RowParts.h"

namespace q1 {

namespace template_rows {

using namespace q1msg;
using namespace q1state;
using namespace drv::rowparts;
using D = CQ1TemplateFlow;

constexpr FsmTransitionRow kRows[] = {
    // state            message                    action                                          next
    {kAcquiring,        kMsgTemplateStepFailed,    Act<&D::OnTemplateFailed>,                      kReady},
    {kAcquiring,        kMsgGainImageFailed,       Act<&D::OnTemplateImageFailed>,                 kGainFlow},
    {kAcquiring,        kMsgDefectImageFailed,     Act<&D::OnTemplateImageFailed>,                 kDefectFlow},
    {kAcquiring,        kMsgFinishTemplateFlow,    Act<&D::FinishTemplateFlow>,                    kReady},
    {kImageReceived,    kMsgTemplateStepFailed,    Act<&D::OnTemplateFailed>,                      kReady},
    {kImageReceived,    kMsgOffsetGenerated,       Act<&D::OnOffsetGenerated>,                     kReady},
    {kImageReceived,    kMsgGainImageDelivered,    Act<&D::OnTemplateImageDelivered>,              kGainFlow},
    {kImageReceived,    kMsgDefectImageDelivered,  Act<&D::OnTemplateImageDelivered>,              kDefectFlow},
    {kImageReceived,    kMsgFinishTemplateFlow,    Act<&D::FinishTemplateFlow>,                    kReady},
    {kReady,            kMsgOffsetGeneration,      Act<&D::StartOffsetGeneration>,                 kReady},
    {kReady,            kMsgGainFlowStart,         Act<&D::StartGainFlow>,                         kGainFlow},
    {kGainFlow,         kMsgFinishTemplateFlow,    Act<&D::FinishTemplateFlow>,                    kReady},
    {kReady,            kMsgDefectFlowStart,       Act<&D::StartDefectFlow>,                       kDefectFlow},
    {kDefectFlow,       kMsgFinishTemplateFlow,    Act<&D::FinishTemplateFlow>,                    kReady},
    {kReady,            kMsgSyncStart,             Act<&D::StartSync>,                             kSyncStarted},
    {kGainFlow,         kMsgSyncStart,             Act<&D::StartSync>,                             kSyncStarted},
    {kDefectFlow,       kMsgSyncStart,             Act<&D::StartSync>,                             kSyncStarted},
    {kSyncStarted,      kTick,                     Act<&D::SyncStarting>,                          kFsmStay},
    {kSyncStarted,      kMsgSyncCancel,            Act<&D::CancelSync>,                            kSyncCancelling},
    {kSyncCancelling,   kMsgSyncCancelled,         nullptr,                                        kReady},
    {kSyncCancelling,   kMsgGainFlowStart,         nullptr,                                        kGainFlow},
    {kSyncCancelling,   kMsgDefectFlowStart,       nullptr,                                        kDefectFlow},
    {kSyncStarted,      kMsgSyncAcqGain,           Act<&D::SyncAcqGain>,                           kGainFlow},
    {kSyncStarted,      kMsgSyncAcqDefect,         Act<&D::SyncAcqDefect>,                         kDefectFlow},
    {kImageReceived,    kMsgGainImageFailed,       Act<&D::OnTemplateImageFailed>,                 kGainFlow},
    {kImageReceived,    kMsgDefectImageFailed,     Act<&D::OnTemplateImageFailed>,                 kDefectFlow},
    {kReady,            kMsgFinishTemplateFlow,    Act<&D::FinishTemplateFlow>,                    kReady},
};

} // namespace template_rows

FlowRows Q1TemplateRows() { return {"calibration templates", template_rows::kRows, {}}; }

} // namespace q1
