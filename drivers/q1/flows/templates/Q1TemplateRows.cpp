// Q1_FSM: the calibration template flows and the sync box - the offset
// flow's start, its template made or its step failed in states 23 and 24;
// the gain and defect flows (states 27, 28) with their template images
// delivered or failed and their end from any of their states; the sync box
// started from Ready or a template flow (state 38), its wait, its cancel
// through state 39 back to where it started, and its synchronised template
// acquisitions. A template image whose correction fails in state 24 goes
// back to its flow as one that failed in state 23 does.
#include "drivers/q1/flows/templates/Q1TemplateFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q2/common/Q2Action.h"

namespace q1 {

namespace q1_template_rows {

using namespace q1msg;
using namespace q1state;
using q2::Q2Action;
using D = CQ1TemplateFlow;
constexpr uint32_t kTick = kFsmTickMessage;

constexpr FsmTransitionRow kRows[] = {
    // state            message                    action                                          next
    {kAcquiring,        kMsgTemplateStepFailed,    Q2Action<&D::OnTemplateFailed>::Row,            kReady},
    {kAcquiring,        kMsgGainImageFailed,       Q2Action<&D::OnTemplateImageFailed>::Row,       kGainFlow},
    {kAcquiring,        kMsgDefectImageFailed,     Q2Action<&D::OnTemplateImageFailed>::Row,       kDefectFlow},
    {kAcquiring,        kMsgFinishTemplateFlow,    Q2Action<&D::FinishTemplateFlow>::Row,          kReady},
    {kImageReceived,    kMsgTemplateStepFailed,    Q2Action<&D::OnTemplateFailed>::Row,            kReady},
    {kImageReceived,    kMsgOffsetGenerated,       Q2Action<&D::OnOffsetGenerated>::Row,           kReady},
    {kImageReceived,    kMsgGainImageDelivered,    Q2Action<&D::OnTemplateImageDelivered>::Row,    kGainFlow},
    {kImageReceived,    kMsgDefectImageDelivered,  Q2Action<&D::OnTemplateImageDelivered>::Row,    kDefectFlow},
    {kImageReceived,    kMsgFinishTemplateFlow,    Q2Action<&D::FinishTemplateFlow>::Row,          kReady},
    {kReady,            kMsgOffsetGeneration,      Q2Action<&D::StartOffsetGeneration>::Row,       kReady},
    {kReady,            kMsgGainFlowStart,         Q2Action<&D::StartGainFlow>::Row,               kGainFlow},
    {kGainFlow,         kMsgFinishTemplateFlow,    Q2Action<&D::FinishTemplateFlow>::Row,          kReady},
    {kReady,            kMsgDefectFlowStart,       Q2Action<&D::StartDefectFlow>::Row,             kDefectFlow},
    {kDefectFlow,       kMsgFinishTemplateFlow,    Q2Action<&D::FinishTemplateFlow>::Row,          kReady},
    {kReady,            kMsgSyncStart,             Q2Action<&D::StartSync>::Row,                   kSyncStarted},
    {kGainFlow,         kMsgSyncStart,             Q2Action<&D::StartSync>::Row,                   kSyncStarted},
    {kDefectFlow,       kMsgSyncStart,             Q2Action<&D::StartSync>::Row,                   kSyncStarted},
    {kSyncStarted,      kTick,                     Q2Action<&D::SyncStarting>::Row,                kFsmStay},
    {kSyncStarted,      kMsgSyncCancel,            Q2Action<&D::CancelSync>::Row,                  kSyncCancelling},
    {kSyncCancelling,   kMsgSyncCancelled,         nullptr,                                        kReady},
    {kSyncCancelling,   kMsgGainFlowStart,         nullptr,                                        kGainFlow},
    {kSyncCancelling,   kMsgDefectFlowStart,       nullptr,                                        kDefectFlow},
    {kSyncStarted,      kMsgSyncAcqGain,           Q2Action<&D::SyncAcqGain>::Row,                 kGainFlow},
    {kSyncStarted,      kMsgSyncAcqDefect,         Q2Action<&D::SyncAcqDefect>::Row,               kDefectFlow},
    {kImageReceived,    kMsgGainImageFailed,       Q2Action<&D::OnTemplateImageFailed>::Row,       kGainFlow},
    {kImageReceived,    kMsgDefectImageFailed,     Q2Action<&D::OnTemplateImageFailed>::Row,       kDefectFlow},
};

} // namespace q1_template_rows

Q2FlowRows Q1TemplateRows() { return {"templates", q1_template_rows::kRows, {}}; }

} // namespace q1
