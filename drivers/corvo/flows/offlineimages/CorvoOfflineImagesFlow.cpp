// The stored images' flow: actions and step waits (CorvoOfflineImagesFlow.h).
#include "drivers/corvo/flows/offlineimages/CorvoOfflineImagesFlow.h"

#include <memory>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/corvo/flows/transfer/CorvoTransferFlow.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/transfer/CorvoUpdateFile.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2FlowRequests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace offlineimages_flow {

/// The answer limit of the list's and the upload's requests.
constexpr int32_t kServiceAckMs = 6000;
constexpr int32_t kUploadAckMs = 6000;
/// The panel has stopped uploading when no progress push came for this long.
constexpr uint32_t kUploadSilenceMs = 20000;
constexpr int32_t kLowestImage = 1;
constexpr int32_t kHighestImage = 200;

} // namespace offlineimages_flow

// --- The stored-image list -------------------------------------------------------------

int32_t CCorvoOfflineImagesFlow::QueryHistoricalImageList()
{
    q2::CQ2Request_GetOfflineImagesInfo query;
    return StartRequest(query, offlineimages_flow::kServiceAckMs, "CDetectorQ2::Query Historical Image List");
}

int32_t CCorvoOfflineImagesFlow::WaitHistoricalImageList()
{
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed)) return 0;
    // Step 2, a tick after the answer: the list went out with its decoding.
    if (steps.step.load(std::memory_order_relaxed) == 2) {
        steps.done.store(true, std::memory_order_relaxed);
        Post(corvomsg::kMsgHistoricalListReceived);
        SucceedTask();
        MarkReady();
        return 1;
    }
    return StepWaits().Run(*this, Waits::kWaitHistoricalImageList).result != 0;
}

// The stored-image list's answer, within the exchange's wait: taken, its
// decoding sends the list and step 2 ends the task a tick later (1); a
// refusal or silence ends the wait with kMsgStepFailed, the task failed with the code
// (Ready) or 22 (no command runs, the state resumed).
const CCorvoOfflineImagesFlow::Waits::Wait CCorvoOfflineImagesFlow::Waits::kWaitHistoricalImageList{
    .name = "WaitHistoricalImageList", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG),
    .limit = stepwait::ExactlyWait(),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Done(), stepwait::Fail(fpd::kTaskTimeout),
                        stepwait::Call<CCorvoOfflineImagesFlow>(&CCorvoOfflineImagesFlow::ForgetCurrentCommand),
                        stepwait::Post(corvomsg::kMsgStepFailed), stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Done(), stepwait::Post(corvomsg::kMsgStepFailed), stepwait::FailWithAnswer(),
                      stepwait::Call<CCorvoOfflineImagesFlow>(&CCorvoOfflineImagesFlow::MarkReady)},
              .result = 0},
    .success = {.result = 1}};

// --- The upload ------------------------------------------------------------------------

int32_t CCorvoOfflineImagesFlow::StartUploadOfflineImages()
{
    const int32_t first = Params().historicalRangeStart.load(std::memory_order_relaxed);
    const int32_t last = Params().historicalRangeEnd.load(std::memory_order_relaxed);
    if (first < offlineimages_flow::kLowestImage || first > offlineimages_flow::kHighestImage || last < first ||
        last > offlineimages_flow::kHighestImage) {
        FailTask(fpd::kInvalidParamValue);
        return 0;
    }
    // The count the receive thread keeps starts afresh with each upload.
    Shared().historicalUploadCounter.store(0, std::memory_order_relaxed);
    CQ2UpdateFile& file = d.Flows().Transfer().UpdateFile();
    const std::unique_ptr<q2::CQ2Request> request =
        file.OfflineImagesRequest(static_cast<uint16_t>(first), static_cast<uint16_t>(last));
    if (!request) {
        FailTask(file.StartFailure());
        return 0;
    }
    // The detector is going: the registration ended early, nothing is sent.
    if (d.MachineStopping()) {
        file.EndTransfer();
        return 0;
    }
    if (StartRequest(*request, offlineimages_flow::kUploadAckMs) == 0) {
        file.EndTransfer();
        return 0;
    }
    Shared().uploadTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    if (CLog* log = Log()) log->debug("CDetectorQ2::Start Upload Offline Images");
    return 1;
}

// The answer to the upload's request (the last one sent), within the
// exchange's wait: taken or silent (the silence watch of kUploadingHistorical takes over),
// the wait is over (1); a refusal ends the upload with its code, Ready.
const CCorvoOfflineImagesFlow::Waits::Wait CCorvoOfflineImagesFlow::Waits::kWaitUploadStart{
    .name = "WaitUploadStart", .step = 1, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(),
    .silence = {.result = 1},
    .error = {.ops = {stepwait::Post(corvomsg::kMsgHistoricalUploadEnded), stepwait::FailWithAnswer(),
                      stepwait::Call<CCorvoOfflineImagesFlow>(&CCorvoOfflineImagesFlow::MarkReady),
                      stepwait::Call(&CCorvoOfflineImagesFlow::EndUploadTransfer)},
              .result = 1},
    .success = {.result = 1}};

int32_t CCorvoOfflineImagesFlow::WaitUploadStart() { return StepWaits().Run(*this, Waits::kWaitUploadStart).result != 0; }

void CCorvoOfflineImagesFlow::EndUploadTransfer() { d.Flows().Transfer().UpdateFile().EndTransfer(); }

int32_t CCorvoOfflineImagesFlow::CheckUploadTimeout()
{
    const uint32_t since = platform::GetTickCount() - Shared().uploadTick.load(std::memory_order_relaxed);
    if (since > offlineimages_flow::kUploadSilenceMs) {
        if (CLog* log = Log()) log->warn("CDetectorQ2::Uploading Offline Image Timeout (>20s)");
        Post(corvomsg::kMsgStopUploadingHistorical);
        Post(corvomsg::kMsgHistoricalUploadFinished);
    }
    return 0;
}

int32_t CCorvoOfflineImagesFlow::StopUploadingHistoricalImages()
{
    ResetAckState();
    q2::CQ2Request_StopUploadOfflineImage stop;
    if (!SendCmd(stop)) {
        FailTask(ids::Cmd_StopUploadingHistoricalImages, fpd::kTaskTimeout);
        return 0;
    }
    if (CLog* log = Log()) log->debug("CDetectorQ2::Stop Uploading Historical Images");
    return 1;
}

int32_t CCorvoOfflineImagesFlow::UploadFinished()
{
    d.Flows().Transfer().UpdateFile().EndTransfer();
    const int32_t first = Params().historicalRangeStart.load(std::memory_order_relaxed);
    const int32_t last = Params().historicalRangeEnd.load(std::memory_order_relaxed);
    const int32_t uploaded = Shared().historicalUploadCounter.load(std::memory_order_relaxed);
    const int32_t command = ids::Cmd_UploadHistoricalImages;
    if (last - first + 1 == uploaded) {
        SucceedTask(command);
        MarkReady();
    } else {
        FailTask(command, fpd::kFtpPushFailed);
        RestoreState();
    }
    return 1;
}

} // namespace corvo
