// corvo::CDetectorQ2's list of the images the panel stored while it worked
// alone (its decoding by GetAck sends the list), and the end of a running
// command without a report. The machine's thread.
#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoStepWaits.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/q2/proto/Q2FlowRequests.h"
#include "drivers/q2/proto/Q2Response.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

using namespace corvotask;

/// The answer limit of the list's request.
constexpr int32_t kServiceAckMs = 6000;

/// A start action whose request is `request`: sent within the service limit,
/// `text` logged at debug level once it went out.
bool StartService(CDetectorQ2& d, q2::CQ2Request& request, const char* text)
{
    if (!d.StartSending([&] { return d.SendCmd(request); }, kServiceAckMs)) return false;
    if (CLog* log = d.Log.Get()) log->debug("%s", text);
    return true;
}

} // namespace

// --- The stored-image list -------------------------------------------------------------

bool CDetectorQ2::QueryHistoricalImageList()
{
    q2::CQ2Request_GetOfflineImagesInfo query;
    return StartService(*this, query, "CDetectorQ2::Query Historical Image List");
}

bool CDetectorQ2::WaitHistoricalImageList()
{
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed)) return false;
    // Step 2, a tick after the answer: the list went out with its decoding.
    if (steps.step.load(std::memory_order_relaxed) == 2) {
        steps.done.store(true, std::memory_order_relaxed);
        Post(corvomsg::kMsgHistoricalListReceived);
        SucceedRunningCommand();
        GoReady();
        return true;
    }
    return m_stepWaits.Run(*this, StepWaitTable::kWaitHistoricalImageList).result != 0;
}

// The stored-image list's answer, within the exchange's wait: taken, its
// decoding sends the list and step 2 ends the task a tick later (1); a
// refusal or silence ends the wait with 85, the task failed with the code
// (Ready) or 22 (no command runs, the state resumed).
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitHistoricalImageList{
    "WaitHistoricalImageList", 1, q2::q2wait::AnswerTo(q2::Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG), q2::q2wait::ExactlyWait(),
    {{kWaitAckLine, q2::q2wait::Done(), q2::q2wait::Fail(kCodeTaskTimeout), q2::q2wait::Call(&CDetectorQ2::ForgetCurrentCommand),
      q2::q2wait::Post(corvomsg::kMsgStepFailed), q2::q2wait::Resume()},
     0},
    {{q2::q2wait::Done(), q2::q2wait::Post(corvomsg::kMsgStepFailed), q2::q2wait::FailWithAnswer(), q2::q2wait::Call(&CDetectorQ2::GoReady)}, 0},
    {{}, 1}};

void CDetectorQ2::ForgetCurrentCommand() { m_shared.currentCommand.store(0, std::memory_order_relaxed); }

} // namespace corvo
