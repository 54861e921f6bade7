// CDetectorQ2: the in-band file transfer over the image channel: the host's
// side of a download (start request, packets, end request, the waits for the
// panel's answers and completion report, the firmware apply wait), the
// answers to the panel's upload steps, and the hand-offs of the panel's step
// frames and packets to the transfer context (receive thread).
#include <algorithm>
#include <limits>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2TemplateFiles.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/transfer/FileTransferContext.h"
#include "drivers/q2/transfer/Q2TransferTrees.h"
#include "drivers/q2/transfer/Q2UpdateFileFormats.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {
constexpr int32_t kEndResponseWaitMs = 10000;
constexpr uint32_t kUploadResultWaitMs = 3000;
constexpr int32_t kStateEndWait = 117;
constexpr int32_t kStateUploadResult = 120;
// The value of m_transferState that EndFailedOrAbortedUpload takes as a failure pushed by the
// panel.
constexpr int32_t kTransferFailedByPush = 2;

/// True once `waitMs` has passed since the step tracker's restart; marks the
/// tracker done so that the time-out is taken once.
bool Expired(StepTracker& steps, int32_t waitMs)
{
    // A wait of 3000 ms is still running at 2999 and expires at 3000; a negative wait counts as 0
    // and expires at once. A tracker already done gives false, so the polling states report a
    // time-out once until the next restart.
    if (steps.done.load() || platform::TicksSince(steps.startTick.load()) < static_cast<uint32_t>(std::max(waitMs, 0)))
        return false;
    steps.done.store(true);
    return true;
}
} // namespace

// --- Hand-offs (receive thread) --------------------------------------------------

int32_t CDetectorQ2::OnTransferFilePacket(std::span<const uint8_t> packet)
{
    return m_transferContext->OnFilePacket(packet);
}

int32_t CDetectorQ2::OnTransferStepFrame(std::span<const uint8_t, 512> record)
{
    // A negative setting becomes 0 before the cast, which would otherwise turn -1 into more than
    // four billion milliseconds per MiB.
    return m_transferContext->OnStepFrame(record,
                                          static_cast<uint32_t>(std::max(ReadAttrInt(ids::Cfg_FtransTimeoutPreM), 0)));
}

CDetectorQ2::TransferInfo CDetectorQ2::InBandTransferInfo()
{
    const FileTransferContext::Info info = m_transferContext->GetInfo();
    return {info.fileSize, info.msPerMiB, info.fileType};
}

void CDetectorQ2::ResetInBandTransfer() { m_transferContext->Reset(); }

// --- Download ------------------------------------------------------------------------

int32_t CDetectorQ2::StartInBandDownload()
{
    // Picks the local file by type. A type with a correction file name is taken from the
    // corrections folder; otherwise a firmware update uses the image named after the task's path,
    // with .img added; anything else, custom files included, uses the update path itself.
    const Q2TransferTrees trees = TransferTrees();
    const int32_t type = m_shared.transferFileType.load();
    std::string local = trees.update;
    const std::string correction = CorrectionFileName(type);
    if (!correction.empty())
        local = UpdateCorrectionsDir(trees) + "/" + correction;
    else if (type != ids::Enm_File_CustomFile && CurrentTask() == ids::Cmd_UpdateFirmware)
        local = trees.update + "/" + FirmwareImageName(m_shared.transferPath) + ".img";
    FileTransferContext::DownloadRecord record;
    // The panel is given only the last path component: for a local path ending in update/abc.img
    // that is abc.img.
    record.panelName = LastComponent(local);
    record.localPath = local;
    record.fileType = static_cast<uint16_t>(type);
    const uint32_t msPerMiB = static_cast<uint32_t>(std::max(ReadAttrInt(ids::Cfg_FtransTimeoutPreM), 0));
    if (m_transferContext->SendRequest(record, msPerMiB) != 0) {
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::try send request start failed.");
        ReportTransferFailure(fpd::kConnectionFailed);
        return 0;
    }
    // Clears the step left by an earlier transfer. The tracker is restarted only after the request
    // has gone out, so the time spent sending does not count against WaitStartResponse.
    m_transferState.store(0);
    Steps().Restart();
    return 1;
}

// Polled until the panel's answer moves the state on, so it returns 0 on every path; leaving the
// state on a time-out is the work of the failure report and RestoreState.
int32_t CDetectorQ2::WaitStartResponse()
{
    const int32_t waitMs = m_transferWaitMs.load();
    if (!Expired(Steps(), waitMs)) return 0;
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Waiting response timeout, set delay time: %d", waitMs);
    ReportTransferFailure(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

int32_t CDetectorQ2::SendInBandFile()
{
    CLog* log = Log.Get();
    // The packets must all be out before the end request, which tells the panel that the file is
    // finished. A failure in either step reports the same code and returns 0.
    if (m_transferContext->SendFile() != 0) {
        if (log != nullptr) log->debug("CDetectorQ2::download file packet failed.");
        ReportTransferFailure(fpd::kConnectionFailed);
        return 0;
    }
    const uint32_t msPerMiB = static_cast<uint32_t>(std::max(ReadAttrInt(ids::Cfg_FtransTimeoutPreM), 0));
    // The empty record makes this the end request; the start request in StartInBandDownload
    // carries the names and the type.
    if (m_transferContext->SendRequest({}, msPerMiB) != 0) {
        if (log != nullptr) log->debug("CDetectorQ2::try send request end failed.");
        ReportTransferFailure(fpd::kConnectionFailed);
        return 0;
    }
    ResetAckState();
    // Replaces the wait used for the start answer, so that WaitEndResponse allows the panel 10
    // seconds.
    m_transferWaitMs.store(kEndResponseWaitMs);
    return 1;
}

int32_t CDetectorQ2::WaitEndResponse()
{
    const int32_t waitMs = m_transferWaitMs.load();
    if (!Expired(Steps(), waitMs)) return 0;
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Waiting response finish timeout, set timeout time: %d", waitMs);
    ReportTransferFailure(fpd::kTaskTimeout);
    return 0;
}

int32_t CDetectorQ2::WaitFirmwareUpgrade()
{
    StepTracker& steps = Steps();
    const int32_t seconds = ReadAttrInt(ids::Cfg_FWUpdTimeOut);
    // Multiplied in 64 bits: 5,000,000 s is 5,000,000,000 ms, which does not fit in 32 bits. A
    // negative setting counts as 0.
    const uint64_t limitMs = uint64_t{static_cast<uint32_t>(std::max(seconds, 0))} * 1000;
    // Measured from m_transferTick and not from the tracker's start; the tracker only makes sure
    // the time-out is reported once.
    if (steps.done.load() || platform::TicksSince(m_transferTick.load()) <= limitMs) return 0;
    steps.done.store(true);
    if (CLog* log = Log.Get()) log->warn("CDetectorQ2::Wait FW upgrade timeout...%d(s)", seconds);
    // Set before the event is posted, so that FailInBandTransfer, if it runs next, finds the
    // failure already reported and does not fail the task a second time.
    m_transferFailReported.store(true);
    PostMain(q2main::kEvFirmwareFailed);
    TaskFail(fpd::kTaskTimeout);
    return 0;
}

int32_t CDetectorQ2::WaitDownloadResult()
{
    const int32_t waitMs = m_transferWaitMs.load();
    if (!Expired(Steps(), waitMs)) return 0;
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Download file failed timeout, set delay time: %d", waitMs);
    ReportTransferFailure(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

int32_t CDetectorQ2::FinishInBandDownload()
{
    // An abort that arrived during the transfer decides the result even though the file went
    // through; the exchange consumes it so that it cannot cancel the next task.
    if (m_shared.calibAbortPending.exchange(false))
        TaskCancel();
    else
        TaskSucceed();
    SetReady();
    return 1;
}

// --- Upload ----------------------------------------------------------------------------

int32_t CDetectorQ2::AnswerUploadStep()
{
    // Cleared before the answer is sent, so that the panel's reaction to it is not wiped out.
    ResetAckState();
    const int32_t sent = m_transferContext->SendResponse();
    if (sent == 0) return 1;
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Try send response for uploading failed %d.", sent);
    ReportTransferFailure(fpd::kConnectionFailed);
    return 0;
}

int32_t CDetectorQ2::WaitUploadResult()
{
    // Uses its own fixed limit; m_transferWaitMs plays no part in this state.
    if (!Expired(Steps(), static_cast<int32_t>(kUploadResultWaitMs))) return 0;
    if (CLog* log = Log.Get())
        log->info("CDetectorQ2::Upload failed timeout, set delay time: %d", static_cast<int32_t>(kUploadResultWaitMs));
    ReportTransferFailure(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

// Returns true when it has ended the task itself, so the caller must not report another result. A
// failure pushed by the panel is looked at before an abort.
bool CDetectorQ2::EndFailedOrAbortedUpload()
{
    if (m_transferState.load() == kTransferFailedByPush) {
        // Reset so that the failure is reported once and does not carry over into the next
        // transfer.
        m_transferState.store(0);
        TaskFail(fpd::kDetTransferFlowFailed);
        return true;
    }
    if (m_shared.calibAbortPending.exchange(false)) {
        TaskCancel();
        return true;
    }
    return false;
}

int32_t CDetectorQ2::FinishInBandUpload()
{
    if (!EndFailedOrAbortedUpload()) {
        switch (m_shared.transferFileType.load()) {
        // These types need more work on the received file, so FinishUpload takes over with the
        // task still open, and its result is returned without the SetReady below.
        case 1: case 2: case 4: case 5: case 160: case ids::Enm_File_CustomFile: return FinishUpload();
        default: TaskSucceed(); break;
        }
    }
    SetReady();
    return 1;
}

int32_t CDetectorQ2::FailInBandTransfer()
{
    m_transferContext->Reset();
    const int32_t state = MainState();
    const int32_t panelStep = m_transferState.load();
    // Works out from the state whether an upload failed: state 120 always is one, state 117 only
    // with panel step 5 or 6. With state 117 and step 3, for example, no task result is given
    // here. The reported flag is cleared for downloads too, ready for the next transfer.
    const bool upload = state == kStateUploadResult || (state == kStateEndWait && (panelStep == 5 || panelStep == 6));
    // A failed completion report of an upload posts 218 without a report of
    // its own: the panel's transfer error is reported here.
    if (!m_transferFailReported.exchange(false) && upload) {
        const int32_t error = m_transferError.load();
        // A stored kOk means the panel gave no reason; it is replaced so that the task does not
        // fail with a success code.
        TaskFail(error != fpd::kOk ? error : fpd::kUnknownError);
    }
    SetReady();
    return 1;
}

int32_t CDetectorQ2::ConvertUploadedFile(int32_t fileType, const std::string& target, std::span<const uint8_t> data)
{
    // A custom-files container is unpacked into the folder the task names;
    // the panel's templates are converted to the driver's format with the
    // image size the last configuration read left.
    const int length = static_cast<int>(std::min<size_t>(data.size(), std::numeric_limits<int>::max()));
    // Type 162 needs neither product number nor image size, so the attributes are read only for
    // the templates. The length was capped at the largest int because both helpers take an int.
    const int result =
        fileType == 162
            ? UnpackCustomFiles(target, data.data(), length)
            : ConvertHwTemplateFile(ReadAttrInt(ids::Attr_UROM_ProductNo), fileType, target, data.data(), length,
                                    ReadAttrInt(ids::Attr_Width), ReadAttrInt(ids::Attr_Height));
    return result == 0 ? fpd::kOk : fpd::kInvalidFileFormat;
}

} // namespace q2
