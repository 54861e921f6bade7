// The stored-image flow's actions, waits and answer hand-off
// (Q2OfflineImagesFlow.h).
#include "drivers/q2/flows/offlineimages/Q2OfflineImagesFlow.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/codecs/reports/ImageListReport.h"
#include "drivers/q2/codecs/tiff/TiffReader.h"
#include "drivers/q2/services/OfflineImageList.h"
#include "drivers/q2/flows/transfer/Q2TransferFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2FileTypes.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "drivers/q2/common/transfer/Q2TransferTrees.h"
#include "drivers/q2/flows/transfer/Q2UpdateFile.h"
#include "fpd/FpdCaliFrameInfo.h"
#include "fpd/FpdImageDesc.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/util/ByteOrder.h"
#include "framework/util/FileSystem.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// Second byte of a long-list reply that marks it as the header; a reply with another value there
// is stored as a packet of records.
constexpr uint8_t kLongListHeader = 1;
constexpr int32_t kImageListWaitMs = 6000;
constexpr int32_t kPacketWaitMs = 3000;
constexpr int32_t kUploadWaitMs = 6000;
// WatchUploading compares with <=, so 20000 ms of silence is still accepted and 20001 ms ends the
// upload.
constexpr uint32_t kUploadSilenceMs = 20000;
constexpr int32_t kStopStepWaitMs = 1000;
constexpr int32_t kClearWaitMs = 16000;
constexpr int32_t kLastIdWaitMs = 3000;
constexpr int32_t kImageByIdWaitMs = 3000;
// Upper bound, inclusive, for a 1-based image number. ImageListComplete checks a found slot
// against it and StartUploadHistoricalImages checks the requested range.
constexpr int32_t kMaxImageNumber = 200;
/// The stored image handed to the calibration plug-in.
constexpr uint32_t kStoredImageKind = 0xCD;

// Little-endian 16-bit read that gives 0 when the two bytes do not both fit. With a 12-byte
// payload, offset 10 reads bytes 10 and 11, while offset 11 needs 13 bytes and gives 0.
uint16_t Le16At(std::span<const uint8_t> p, size_t at)
{
    return at + 2 <= p.size() ? ReadLe16(p.data() + at) : 0;
}

/// The whole file, or nothing when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::vector<uint8_t> data;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return data;
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    // The upper bound is there because DeliverStoredImage passes the size on as an int32_t. The
    // error_code overload does not throw, so the file is still closed below when the size cannot
    // be read.
    if (!error && size > 0 && size <= static_cast<uintmax_t>(std::numeric_limits<int32_t>::max())) {
        data.resize(static_cast<size_t>(size));
        // A short read is dropped whole, so the caller never takes part of an image for a complete
        // one.
        if (std::fread(data.data(), 1, data.size(), file) != data.size()) data.clear();
    }
    std::fclose(file);
    return data;
}

} // namespace

// --- Decoding -------------------------------------------------------------------

void CQ2OfflineImagesFlow::ParseOfflineImageReply(std::span<const uint8_t> payload)
{
    // The switch reads payload[0], so an empty reply has to leave first.
    if (payload.empty()) return;
    CLog* log = Log();
    switch (payload[0]) {
    case kQ2OfflineOpShortList: {
        // The client gets the short list from here, at once. The task itself is ended later, by
        // WaitHistoricalImageList on a following tick.
        const std::vector<uint8_t> block = BuildShortImageListReport(payload.data(), payload.size());
        FireEvent(ids::Evt_HwHistoricalImageList, 0, 0, nullptr, block.data(), static_cast<int32_t>(block.size()));
        break;
    }
    case kQ2OfflineOpUpload:
        if (log != nullptr)
            log->info("CDetectorQ2::Get outline storage image file transfer confirm from %d to %d.",
                      Le16At(payload, 9), Le16At(payload, 11));
        break;
    case kQ2OfflineOpStop:
        if (log != nullptr) log->info("CDetectorQ2::Outline storage image file transfer stop confirm.");
        break;
    case kQ2OfflineOpLongList:
        if (payload.size() >= 2 && payload[1] == kLongListHeader) {
            // A header too short for its count and type announces nothing.
            if (payload.size() < 5) break;
            // The type is byte 2 and the record count is bytes 3 and 4, low byte first: 0x2C 0x01
            // means 300 records. The list must be reset before the header message is posted,
            // because QueryHistoricalImageListEx, which that message starts, needs an active list
            // with its count.
            m_images.Reset(Le16At(payload, 3), payload[2]);
            Post(q2msg::kMsgImageListHeader);
        } else if (payload.size() >= 2) {
            m_images.StorePacket(payload);
        }
        break;
    default:
        break;
    }
}

// --- List query -------------------------------------------------------------------

int32_t CQ2OfflineImagesFlow::QueryHistoricalImageList()
{
    // Built without a range, this request asks for the list as such; RequestImageListPacket builds
    // the same request with a first and a last record.
    CQ2Request_GetOfflineImagesInfo request;
    return StartRequest(request, kImageListWaitMs, "CDetectorQ2::Query Historical Image List");
}

// A short list is answered (and reported) at once; a long one announces its
// packets, which the Ex query fetches.
const CQ2OfflineImagesFlow::Waits::Wait CQ2OfflineImagesFlow::Waits::kHistoricalImageList{
    .name = "WaitHistoricalImageList", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG), .limit = stepwait::WithinWait(),
    .silence = q2outcome::kNoAnswerPostsAckFailed<CQ2OfflineImagesFlow>,
    .error = q2outcome::kRefusedPostsAckFailed<CQ2OfflineImagesFlow>,
    .success = {.result = 0},
};

// Tick action of kImageListQuery. Its row stays in the state whatever is returned, so the state is
// left only through posted messages. A long list's header message moves the machine to
// kLongImageList, where this action no longer runs; only a short list gets as far as the
// completion below.
int32_t CQ2OfflineImagesFlow::WaitHistoricalImageList()
{
    StepTracker& steps = Steps();
    // Ticks that still arrive after the end was posted must not end the task a second time.
    if (steps.done.load()) return 0;
    if (steps.step.load() >= 2) {
        // A short list was answered (and reported) on the last tick.
        steps.done.store(true);
        Post(q2msg::kMsgImageListComplete);
        SucceedTask();
        MarkReady();
        return 0;
    }
    return StepWaits().Run(*this, Waits::kHistoricalImageList).result;
}

// Asks for the next run of records and moves the list's index past it. With 25 records and 10 to a
// packet the calls ask for 1-10, 11-20 and 21-25; the fourth finds index 25 and returns kNoneLeft.
// The index moves before the send, so a packet whose send failed is not asked for again; both
// callers end the query then.
CQ2OfflineImagesFlow::ListPacketRequest CQ2OfflineImagesFlow::RequestImageListPacket()
{
    OfflineImageList& list = m_images;
    const int32_t first = list.NextRecordIndex();
    if (!list.Active() || first >= list.RecordCount()) return ListPacketRequest::kNoneLeft;
    const int32_t last = std::min(first + list.RecordsPerPacket(), list.RecordCount());
    list.SetNextRecordIndex(last);
    // A packet size of 0 makes last equal to first. Without this check the request would carry a
    // range that ends before it starts, and the index would never advance.
    if (last <= first) return ListPacketRequest::kNoneLeft;
    // Cleared before the send, as the answer may arrive before Send returns; clearing afterwards
    // could wipe it out.
    Link().ResetAckState();
    // The index counts from 0 and the request from 1 with both ends included: index 10 up to 20
    // becomes records 11 to 20.
    CQ2Request_GetOfflineImagesInfo request(static_cast<uint16_t>(first + 1), static_cast<uint16_t>(last));
    if (Link().Send(request)) {
        if (CLog* log = Log()) log->debug("CDetectorQ2::Query Historical Image List Ex");
        return ListPacketRequest::kSent;
    }
    return ListPacketRequest::kFailed;
}

// Ends the query when a packet request could not be sent. The posted message is what takes
// kLongImageList back to Ready, since the tick row there stays in its state.
void CQ2OfflineImagesFlow::FailImageListPacket()
{
    Steps().done.store(true);
    FailTask(fpd::kTaskTimeout);
    Post(q2msg::kMsgSequenceAckFailed);
    RestoreState();
}

// The complete long list serves two tasks. For a plain query it is reported by
// ReportHistoricalImageList, which the posted message starts. For a fetch by image id it only
// serves to find the image's slot, and the task stays open because the upload that follows has to
// end it.
void CQ2OfflineImagesFlow::ImageListComplete()
{
    Steps().done.store(true);
    if (CurrentTask() != ids::Cmd_GetImageByImageID) {
        Post(q2msg::kMsgImageListComplete);
        return;
    }
    const int32_t slot = m_images.FindIndexByImageId();
    if (slot >= 1 && slot <= kMaxImageNumber) {
        // A range of one image: slot 7 gives first 7 and last 7, for which FinishUploading expects
        // one file. Both values are stored before the post because StartUploadHistoricalImages
        // reads them from there.
        Shared().uploadFirst.store(slot);
        Shared().uploadLast.store(slot);
        Post(q2msg::kMsgUploadHistoricalImages);
        return;
    }
    if (CLog* log = Log()) log->info("CDetectorQ2::Get Image Index Failed, %d", slot);
    FailTask(fpd::kInvalidParamValue);
    Post(q2msg::kMsgSequenceAckFailed);
    MarkReady();
}

// Returns 1 on failure too, so that the machine enters kLongImageList and finds the posted
// message's row there. That matters most for a list that is complete at once: in kImageListQuery
// the completion message has no report action.
int32_t CQ2OfflineImagesFlow::QueryHistoricalImageListEx()
{
    if (!m_images.Active()) {
        if (CLog* log = Log()) log->info("CDetectorQ2::Get Image List failed!");
        Steps().done.store(true);
        FailTask(fpd::kPacketCheckFailed);
        Post(q2msg::kMsgSequenceAckFailed);
        MarkReady();
        return 1;
    }
    switch (RequestImageListPacket()) {
    case ListPacketRequest::kSent: break;
    case ListPacketRequest::kNoneLeft: ImageListComplete(); break;
    case ListPacketRequest::kFailed: FailImageListPacket(); break;
    }
    return 1;
}

// All three outcomes return 0 and the tick row stays in kLongImageList. A success asks for the
// next packet, so the wait repeats until RequestImageListPacket finds none left; silence and an
// error leave through the posted kMsgSequenceAckFailed.
const CQ2OfflineImagesFlow::Waits::Wait CQ2OfflineImagesFlow::Waits::kHistoricalImageListEx{
    .name = "WaitHistoricalImageListEx", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG),
    .limit = stepwait::Within(kPacketWaitMs),
    .silence = {.ops = {stepwait::Done(), stepwait::Write(LogLevel::Info, "CDetectorQ2::Get Image List timeout:(time:%d)!", drv::LogArgs::kElapsed),
                        stepwait::Fail(fpd::kResponseTimeout), stepwait::Post(q2msg::kMsgSequenceAckFailed), stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Done(), stepwait::Write(LogLevel::Info, "CDetectorQ2::Get Image List Failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::FailWithAnswer(), stepwait::Post(q2msg::kMsgSequenceAckFailed), stepwait::ToState(ids::Enm_State_Ready)},
              .result = 0},
    .success = {.ops = {stepwait::Clear(), stepwait::Call(&CQ2OfflineImagesFlow::RequestNextImageListPacket)}, .result = 0},
};

int32_t CQ2OfflineImagesFlow::WaitHistoricalImageListEx() { return StepWaits().Run(*this, Waits::kHistoricalImageListEx).result; }

// The step from one packet to the next, called by the wait's success. It sends the following
// request or, after the last record, completes the list.
void CQ2OfflineImagesFlow::RequestNextImageListPacket()
{
    switch (RequestImageListPacket()) {
    case ListPacketRequest::kSent: break;
    case ListPacketRequest::kNoneLeft: ImageListComplete(); break;
    case ListPacketRequest::kFailed:
        if (CLog* log = Log()) log->info("CDetectorQ2::Query Historical Image List Ex send cmd failed or oher error occur...");
        FailImageListPacket();
        break;
    }
}

// Runs only for a long list; the completion row of kImageListQuery has no action because a short
// list was reported when it arrived. The event is fired before the task succeeds, so the list is
// announced ahead of the result.
int32_t CQ2OfflineImagesFlow::ReportHistoricalImageList()
{
    const std::vector<uint8_t> block = m_images.BuildXml();
    FireEvent(ids::Evt_HwHistoricalImageList, 0, 0, nullptr, block.data(), static_cast<int32_t>(block.size()));
    SucceedTask();
    MarkReady();
    return 1;
}

// --- Upload -------------------------------------------------------------------------

int32_t CQ2OfflineImagesFlow::StartUploadHistoricalImages()
{
    const int32_t first = Shared().uploadFirst.load();
    const int32_t last = Shared().uploadLast.load();
    // Numbers run from 1 to 200 and a range may hold a single image. A bad range fails before
    // MarkBusy and returns 0, so there is no state to restore.
    if (first < 1 || first > kMaxImageNumber || last < first || last > kMaxImageNumber) {
        FailTask(fpd::kInvalidParamValue);
        return 0;
    }
    MarkBusy();
    const Q2TransferTrees trees = d.TransferTrees();
    // Made ahead of the images, never through a link below the work
    // directory; a refusal here refuses each image when it arrives.
    std::string refused;
    if (!CreateDirectoriesBelow(trees.root, trees.upload, refused))
        if (CLog* log = Log()) log->warn("CDetectorQ2::upload folder refused: %s", refused.c_str());
    const FtpServerParam server = d.UpdateFile().Server("-UP", std::string());
    UploadImagesParam param;
    param.first = static_cast<uint16_t>(first);
    param.last = static_cast<uint16_t>(last);
    param.user = server.user;
    param.password = server.password;
    param.hostIp = server.hostIp;
    param.port = server.port;
    StepWaits().WaitMs().store(kUploadWaitMs);
    Link().ResetAckState();
    // A failure pushed during an earlier upload is not this upload's.
    Shared().transferState.store(kTransferStateNone);
    CQ2Request_StartUploadOfflineImages request(param);
    if (!Link().Send(request)) {
        FailTask(fpd::kTaskTimeout);
        RestoreState();
        return 0;
    }
    // Starts the silence count of WatchUploading. With the tick of an earlier upload left in
    // place, the first check could already see more than 20 seconds and stop this one.
    Shared().lastUploadTick.store(platform::GetTickCount());
    return 1;
}

// Silence is no failure here: the machine goes on to kImagesUploading, where the watchdog deals
// with a panel that sends nothing. A refusal returns 1 as well, because the row that takes
// kMsgUploadRefused to Ready belongs to kImagesUploading.
const CQ2OfflineImagesFlow::Waits::Wait CQ2OfflineImagesFlow::Waits::kUploadStart{
    .name = "WaitUploadStart", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG), .limit = stepwait::WithinWait(),
    .silence = {.result = 1},
    .error = {.ops = {stepwait::Post(q2msg::kMsgUploadRefused), stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready)}, .result = 1},
    .success = {.result = 1},
};

int32_t CQ2OfflineImagesFlow::WaitUploadStart() { return StepWaits().Run(*this, Waits::kUploadStart).result; }

int32_t CQ2OfflineImagesFlow::WatchUploading()
{
    if (platform::TicksSince(Shared().lastUploadTick.load()) <= kUploadSilenceMs) return 0;
    if (CLog* log = Log()) log->warn("CDetectorQ2::Uploading Offline Image Timeout (>20s)");
    // Once: the stop and the end are queued ahead of the next tick, and the
    // end leaves this state.
    Shared().lastUploadTick.store(platform::GetTickCount());
    // The order matters. The stop is handled while still in kImagesUploading; the watchdog message
    // then runs FinishUploading and leaves for Ready, for which the stored-image rows have no
    // stop.
    Post(q2msg::kMsgStopUploadingImages);
    Post(q2msg::kMsgUploadWatchdog);
    return 0;
}

// Judges the upload by the number of files, not by the silence that ended it. Images 5 to 8 need 8
// - 5 + 1 = 4 uploaded files: with 4 the task succeeds, with 3 it fails with kFtpPushFailed.
int32_t CQ2OfflineImagesFlow::FinishUploading()
{
    if (Shared().uploadLast.load() - Shared().uploadFirst.load() + 1 == Shared().uploadedFiles.load()) {
        SucceedTask();
        MarkReady();
    } else {
        FailTask(fpd::kFtpPushFailed);
        RestoreState();
    }
    return 1;
}

int32_t CQ2OfflineImagesFlow::StopUploadHistoricalImages()
{
    Link().ResetAckState();
    CQ2Request_StopUploadOfflineImage request;
    // Named before the send: the confirmation may come before Send returns.
    Shared().uploadStopTask.store(Tasks().CurrentTaskId());
    if (!Link().Send(request)) {
        // The stop never went out, so no task may stay named as waiting for its confirmation.
        Shared().uploadStopTask.store(0);
        FailTask(fpd::kTaskTimeout);
        return 0;
    }
    // Changed only after a successful send; when the stop cannot be sent, a running transfer keeps
    // its state and its wait.
    Shared().transferState.store(kTransferStateNone);
    Shared().transferWaitMs.store(kStopStepWaitMs);
    return 1;
}

// --- Clear --------------------------------------------------------------------------

int32_t CQ2OfflineImagesFlow::ClearHistoricalImages()
{
    Link().ResetAckState();
    CQ2Request_ClearOfflineImagesInfo request;
    // Busy is marked only after the send. A failed send returns 0 and the machine stays in Ready
    // with nothing to undo.
    if (!Link().Send(request)) {
        FailTask(fpd::kTaskTimeout);
        return 0;
    }
    MarkBusy();
    return 1;
}

// The request is sent without storing a wait time, so the limit is fixed here at 16000 ms. Each
// outcome ends the task and returns 1, which takes the tick row to Ready.
const CQ2OfflineImagesFlow::Waits::Wait CQ2OfflineImagesFlow::Waits::kClearHistoricalImages{
    .name = "WaitClearHistoricalImages", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG),
    .limit = stepwait::Exactly(kClearWaitMs),
    .silence = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Wait clear historical images ack timeout.%d", drv::LogArgs::kLimit),
                        stepwait::Fail(fpd::kTaskTimeout), stepwait::Resume()},
                .result = 1},
    .error = {.ops = {stepwait::DropFirst(), stepwait::Write(LogLevel::Info, "CDetectorQ2::Clear historical images failed."), stepwait::FailWithAnswer(),
                      stepwait::ToState(ids::Enm_State_Ready)},
              .result = 1},
    .success = {.ops = {stepwait::DropFirst(), stepwait::Succeed(), stepwait::ToState(ids::Enm_State_Ready)}, .result = 1},
};

int32_t CQ2OfflineImagesFlow::WaitClearHistoricalImages()
{
    return StepWaits().Run(*this, Waits::kClearHistoricalImages).result;
}

// --- Last image id and the fetch by id ---------------------------------------------------

int32_t CQ2OfflineImagesFlow::QueryLastImageId()
{
    // Has no wait of its own in this flow: both of its rows lead to kAckWait, where the machine
    // flow's WaitAck ends the task.
    CQ2RequestT<Q2CMD_GET_LAST_IMAGE_ID> request;
    return StartRequest(request, kLastIdWaitMs, "CDetectorQ2::Get Last Image ID");
}

int32_t CQ2OfflineImagesFlow::GetImageByImageId()
{
    const FsmMessage message = CurrentMessage();
    const uint32_t id = message.Data();
    const uint32_t second = message.DataEx();
    CQ2Request_GetImageByImageID request(id, second);
    if (StartRequest(request, kImageByIdWaitMs, nullptr) == 0) return 0;
    // Kept for ImageByIdRefused, which needs to know whether the refused request was for id 0. The
    // wait runs only after this action has returned 1, so storing it after the send is early
    // enough.
    m_requestedImageId.store(static_cast<int32_t>(id));
    if (CLog* log = Log()) log->debug("CDetectorQ2::Get Image by ImageID");
    return 1;
}

// Only a success returns 1 and takes the tick row to Ready. Silence and a refusal post
// kMsgSequenceAckFailed instead, which has its own row from kImageById to Ready.
const CQ2OfflineImagesFlow::Waits::Wait CQ2OfflineImagesFlow::Waits::kImageByImageId{
    .name = "WaitImageByImageId", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_GET_IMAGE_DATA_BY_IMAGE_ID),
    .limit = stepwait::Within(kImageByIdWaitMs),
    .silence = {.ops = {stepwait::Done(), stepwait::Write(LogLevel::Info, "CDetectorQ2::Get Image by ImageID timeout:(time:%d)!", drv::LogArgs::kElapsed),
                        stepwait::Fail(fpd::kResponseTimeout), stepwait::Post(q2msg::kMsgSequenceAckFailed), stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Clear(), stepwait::Done(), stepwait::Hook(&CQ2OfflineImagesFlow::ImageByIdRefused)}, .result = 0},
    .success = {.ops = {stepwait::Clear(), stepwait::Done(), stepwait::Succeed(), stepwait::ToState(ids::Enm_State_Ready)}, .result = 1},
};

int32_t CQ2OfflineImagesFlow::WaitImageByImageId() { return StepWaits().Run(*this, Waits::kImageByImageId).result; }

// Id 0 refused as an invalid parameter counts as an abort, and the task succeeds. For another id,
// say 42, the same code means the image could not be opened and is reported as kDetCannotOpenFile.
// Other codes are passed to the task unchanged.
int32_t CQ2OfflineImagesFlow::ImageByIdRefused(const drv::StepCheck& check)
{
    CLog* log = Log();
    if (check.result == static_cast<uint32_t>(fpd::kInvalidParamValue) && m_requestedImageId.load() == 0) {
        if (log != nullptr) log->info("CDetectorQ2::Get Image by ImageID aborted");
        SucceedTask();
    } else {
        const int32_t code = check.result == static_cast<uint32_t>(fpd::kInvalidParamValue)
                                 ? fpd::kDetCannotOpenFile
                                 : static_cast<int32_t>(check.result);
        if (log != nullptr) log->info("CDetectorQ2::Get Image by ImageID filed, error code:%d", code);
        FailTask(code);
    }
    Post(q2msg::kMsgSequenceAckFailed);
    MarkReady();
    return 0;
}

// --- The image fetched by id ----------------------------------------------------------------

int32_t CQ2OfflineImagesFlow::FinishImageById()
{
    // When this returns true, neither result is reported here and no image is delivered; the
    // return to Ready happens in both cases.
    if (!d.Flows().Transfer().EndFailedOrAbortedUpload()) {
        const int32_t code = DeliverStoredImage();
        if (code == fpd::kOk)
            SucceedTask();
        else
            FailTask(code);
    }
    MarkReady();
    return 1;
}

// Hands the uploaded file to the calibration plug-in and returns the code that FinishImageById
// turns into the task's result. The .tif is looked for first, then the .raw. A .tif that exists
// but cannot be read ends the search with kOpenFileFailed; the .raw is tried only when there is no
// .tif.
int32_t CQ2OfflineImagesFlow::DeliverStoredImage()
{
    const std::string name = m_images.FileNameOfImageId();
    const Q2TransferTrees trees = d.TransferTrees();
    // An image id without a file name leaves both paths empty, so both searches are skipped and
    // the result is kInvalidFileFormat. Without the check the search would be for a file called
    // just ".tif".
    const std::string tif = name.empty() ? std::string() : UploadFilePath(trees, kQ2FilePanelNamed, name + ".tif");
    const std::string raw = name.empty() ? std::string() : UploadFilePath(trees, kQ2FilePanelNamed, name + ".raw");
    FpdCaliFrameInfo info{};
    info.frameNumber = 0;
    info.frameKind = kStoredImageKind;
    info.exposureLine = kNoExposureLine;
    info.exposureStatus = kNoExposureStatus;
    info.imageId = static_cast<uint32_t>(m_images.SearchedImageId());
    std::error_code error;
    if (!tif.empty() && std::filesystem::is_regular_file(tif, error)) {
        std::FILE* file = std::fopen(tif.c_str(), "rb");
        if (file == nullptr) return fpd::kOpenFileFailed;
        CTiffReader reader(Log());
        reader.SetFile(file);
        FpdImageDesc desc{};
        reader.ReadImage(desc);
        // A file the reader could not take gives no pixels: nothing is
        // handed on for it.
        const int64_t bytes = int64_t{desc.width} * desc.height * desc.bytesPerPixel;
        // CorrectImage takes its size as int32_t. An image of 40000 x 40000 at 2 bytes a pixel has
        // 3200000000 bytes, above the limit of 2147483647, and is refused rather than passed with
        // a wrapped size.
        if (desc.pixels == nullptr || desc.width <= 0 || desc.height <= 0 || desc.bytesPerPixel <= 0 ||
            bytes > std::numeric_limits<int32_t>::max())
            return fpd::kOpenFileFailed;
        // With no calibration plug-in the image goes nowhere, yet the result is still kOk and the
        // task succeeds.
        if (IFpdCalibration* calibration = Calibration())
            calibration->CorrectImage(reinterpret_cast<const uint8_t*>(desc.pixels), static_cast<int32_t>(bytes), &info);
        return fpd::kOk;
    }
    if (!raw.empty() && std::filesystem::is_regular_file(raw, error)) {
        // The bytes go on exactly as read, with no check of a layout or dimensions. An empty
        // result covers a file that cannot be opened, has no content, is too large or was read
        // short.
        const std::vector<uint8_t> data = ReadWholeFile(raw);
        if (data.empty()) return fpd::kOpenFileFailed;
        if (IFpdCalibration* calibration = Calibration())
            calibration->CorrectImage(data.data(), static_cast<int32_t>(data.size()), &info);
        return fpd::kOk;
    }
    return fpd::kInvalidFileFormat;
}

std::span<const drv::WaitEntry<CQ2OfflineImagesFlow>> CQ2OfflineImagesFlow::Waits::All()
{
    // Static, because the returned span only points at the array and must stay valid after the
    // call. A new wait has to be added here to be seen through All().
    static const drv::WaitEntry<CQ2OfflineImagesFlow> kAll[] = {
        drv::StepOf("WaitHistoricalImageList", kHistoricalImageList),
        drv::StepOf("WaitHistoricalImageListEx", kHistoricalImageListEx),
        drv::StepOf("WaitUploadStart", kUploadStart),
        drv::StepOf("WaitClearHistoricalImages", kClearHistoricalImages),
        drv::StepOf("WaitImageByImageId", kImageByImageId),
    };
    return kAll;
}

} // namespace q2
