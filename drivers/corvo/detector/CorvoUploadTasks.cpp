// corvo::CDetectorQ2's upload of the images the panel stored while it worked
// alone: the start (the range checked, SERIAL-UP registered on
// WORKDIR/upload with a password of its own, the request sent), the wait for
// its answer, the watch for the end of the panel's progress notices, the
// stop and the end, which counts the images the panel reported uploaded.
// The machine's thread; the receive thread renews the upload tick and the
// count (CorvoNotices.cpp).
#include <algorithm>
#include <memory>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoStepWaits.h"
#include "drivers/corvo/detector/CorvoReceive.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/transfer/CorvoUpdateFile.h"
#include "drivers/q2/proto/Q2FlowRequests.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

using namespace corvotask;

constexpr int32_t kUploadAckMs = 6000;
/// The panel has stopped uploading when no progress notice came for this long.
constexpr uint32_t kUploadSilenceMs = 20000;
constexpr int32_t kLowestImage = 1;
constexpr int32_t kHighestImage = 200;
constexpr int32_t kCodePushFailed = 2004;

} // namespace

bool CDetectorQ2::StartUploadOfflineImages()
{
    const int32_t first = m_params.historicalRangeStart.load(std::memory_order_relaxed);
    const int32_t last = m_params.historicalRangeEnd.load(std::memory_order_relaxed);
    if (first < kLowestImage || first > kHighestImage || last < first || last > kHighestImage) {
        FailRunningCommand(kCodeInvalidParam);
        return false;
    }
    // The count the receive thread keeps starts afresh with each upload.
    m_shared.historicalUploadCounter.store(0, std::memory_order_relaxed);
    CQ2UpdateFile& file = UpdateFile();
    const std::unique_ptr<q2::CQ2Request> request =
        file.OfflineImagesRequest(static_cast<uint16_t>(first), static_cast<uint16_t>(last));
    if (!request) {
        FailRunningCommand(file.StartFailure());
        return false;
    }
    // The detector is going: the registration ended early, nothing is sent.
    if (MachineStopping()) {
        file.EndTransfer();
        return false;
    }
    if (!StartSending([&] { return SendCmd(*request); }, kUploadAckMs)) {
        file.EndTransfer();
        return false;
    }
    m_shared.uploadTick.store(TickNow(), std::memory_order_relaxed);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Start Upload Offline Images");
    return true;
}

// The answer to the upload's request (the last one sent), within the
// exchange's wait: taken or silent (the silence watch of 68 takes over),
// the wait is over (1); a refusal ends the upload with its code, Ready.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitUploadStart{
    "WaitUploadStart", 1, q2::q2wait::AnswerToLastRequest(), q2::q2wait::ExactlyWait(),
    {{}, 1},
    {{q2::q2wait::Post(corvomsg::kMsgHistoricalUploadEnded), q2::q2wait::FailWithAnswer(),
      q2::q2wait::Call(&CDetectorQ2::GoReady), q2::q2wait::Call(&CDetectorQ2::EndUploadTransfer)},
     1},
    {{}, 1}};

bool CDetectorQ2::WaitUploadStart() { return m_stepWaits.Run(*this, StepWaitTable::kWaitUploadStart).result != 0; }

void CDetectorQ2::EndUploadTransfer() { UpdateFile().EndTransfer(); }

bool CDetectorQ2::CheckUploadTimeout()
{
    const uint32_t since = TickNow() - m_shared.uploadTick.load(std::memory_order_relaxed);
    if (since > kUploadSilenceMs) {
        if (CLog* log = Log.Get()) log->warn("CDetectorQ2::Uploading Offline Image Timeout (>20s)");
        Post(corvomsg::kMsgStopUploadingHistorical);
        Post(corvomsg::kMsgHistoricalUploadFinished);
    }
    return false;
}

bool CDetectorQ2::StopUploadingHistoricalImages()
{
    ResetAckState();
    q2::CQ2Request_StopUploadOfflineImage stop;
    if (!SendCmd(stop)) {
        PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(ids::Cmd_StopUploadingHistoricalImages),
                     static_cast<uint32_t>(kCodeTaskTimeout));
        return false;
    }
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Stop Uploading Historical Images");
    return true;
}

bool CDetectorQ2::UploadFinished()
{
    UpdateFile().EndTransfer();
    const int32_t first = m_params.historicalRangeStart.load(std::memory_order_relaxed);
    const int32_t last = m_params.historicalRangeEnd.load(std::memory_order_relaxed);
    const int32_t uploaded = m_shared.historicalUploadCounter.load(std::memory_order_relaxed);
    const auto command = static_cast<uint32_t>(ids::Cmd_UploadHistoricalImages);
    if (last - first + 1 == uploaded) {
        PostWithData(corvomsg::kMsgTaskSucceeded, command, 0);
        GoReady();
    } else {
        PostWithData(corvomsg::kMsgTaskFailed, command, static_cast<uint32_t>(kCodePushFailed));
        RestoreDetectorState();
    }
    return true;
}

} // namespace corvo
