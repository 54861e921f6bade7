// The transfer flow's actions and step waits (Q2TransferFlow.h).
#include "drivers/q2/flows/transfer/Q2TransferFlow.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/services/Q2TemplateFiles.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/flows/transfer/FileTransferContext.h"
#include "drivers/q2/common/transfer/Q2TransferTrees.h"
#include "drivers/q2/flows/transfer/Q2UpdateFile.h"
#include "drivers/q2/common/transfer/Q2UpdateFileFormats.h"
#include "fpd/FpdResult.h"
#include "framework/util/FileSystem.h"
#include "framework/util/OneOf.h"
#include "framework/util/RegularFile.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {
// Limits in milliseconds for the wait on the panel's first acknowledgement. Both
// StartFirmwareUpgrade and StartDownloadCaliFile store this one in StepWaits().WaitMs(), where
// step 1 of DownloadFile reads it.
constexpr int32_t kFirmwareAckWaitMs = 10000;
// Limit of DownloadFile's second wait. It travels through Shared().transferWaitMs, which later
// steps overwrite with their own limits, so each store has to come before the wait that reads it.
constexpr int32_t kDownloadAckWaitMs = 3000;
constexpr int32_t kStartResponseWaitMs = 4000;
constexpr int32_t kUploadCaliAckWaitMs = 12000;
constexpr int32_t kUploadLogAckWaitMs = 6000;
constexpr uint32_t kAsyncFinishWaitMs = 300000;
constexpr int32_t kDeviceTypeNone = 255;
constexpr uint8_t kLogUploadSub = 1;
constexpr int32_t kEndResponseWaitMs = 10000;
constexpr uint32_t kUploadResultWaitMs = 3000;
/// Why an upload of 0 bytes is not delivered, whatever its type.
constexpr const char* kEmptyUpload = "the panel sent an empty file";

// Picks the delivery in FinishUpload: these types go through DeliverConverted, every other type,
// the log archive included, is copied byte for byte by DeliverCopy.
bool Converted(int32_t type)
{
    return IsOneOf(type, {ids::Enm_File_Offset, ids::Enm_File_Gain, ids::Enm_File_Defect, ids::Enm_File_Lag,
                          ids::Enm_File_CustomFile});
}

/// True once `waitMs` has passed since the step tracker's restart; marks the
/// tracker done so that the time-out is taken once.
bool Expired(StepTracker& steps, int32_t waitMs)
{
    // A tracker already marked done does not expire again. A negative wait is raised to 0 before
    // the cast, since -1 would turn into 4294967295 ms, about 49 days; with 0 the step expires at
    // the first call. With a wait of 4000, 3999 ms still waits and 4000 ms expires.
    if (steps.done.load() || platform::TicksSince(steps.startTick.load()) < static_cast<uint32_t>(std::max(waitMs, 0)))
        return false;
    steps.done.store(true);
    return true;
}

/// What stands at `path` itself (never what a link there points to): a
/// replacing write puts a new file there, so its identity changes.
struct PathIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const PathIdentity&) const = default;
};

// An empty path or a failed lstat gives the default identity. Two looks at a path where nothing
// stands therefore compare equal, which DeliverConverted reads as "nothing was written there".
PathIdentity IdentityOf(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino};
}
} // namespace

// The flag is raised before the message is posted, so that FailTransfer or FailInBandTransfer,
// when it cleans up afterwards, finds it set and keeps the code given here instead of failing the
// task a second time with the panel's error.
void CQ2TransferFlow::ReportTransferFailure(int32_t code)
{
    m_transferFailReported.store(true);
    FailTask(code);
    Post(q2msg::kMsgTransferFailed);
}

// --- Downloads ---------------------------------------------------------------

int32_t CQ2TransferFlow::StartFirmwareUpgrade()
{
    MarkBusy();
    // Acknowledgements left by an earlier command are cleared before the request goes out; done
    // after it, the reset could also erase the answer to this request.
    Link().ResetAckState();
    StepWaits().WaitMs().store(kFirmwareAckWaitMs);
    d.ResetProgress();
    m_transferFailReported.store(false);
    d.UpdateFile().SetDeviceType(Shared().transferDeviceType.load());
    d.UpdateFile().SetFileType(ids::Enm_File_Firmware);
    FirmwareImageInfo info{240, 0};
    const int32_t result = d.UpdateFile().StartFirmwareUpdate(Shared().transferPath, info);
    // The start steps share one contract: 1 when the request is under way, 0 when it failed, and
    // in that case the task has already been failed and the state restored here.
    if (result == fpd::kOk) return 1;
    FailTask(result);
    RestoreState();
    return 0;
}

int32_t CQ2TransferFlow::StartDownloadCaliFile()
{
    MarkBusy();
    Link().ResetAckState();
    StepWaits().WaitMs().store(kFirmwareAckWaitMs);
    m_transferFailReported.store(false);
    Shared().transferDeviceType.store(kDeviceTypeNone);
    d.UpdateFile().SetDeviceType(kDeviceTypeNone);
    d.UpdateFile().SetFileType(Shared().transferFileType.load());
    CorrectionFileInfo info;
    info.name = Shared().transferDesc;
    info.mapIndex = static_cast<uint8_t>(Shared().transferMapIndex.load());
    // The device type and file type must be set on the update file before this call, as they are
    // separate calls and not part of the arguments. The last argument comes from the configured
    // product number.
    const int32_t result = d.UpdateFile().StartCorrectionFileUpdate(Shared().transferPath, info, UsesTransferVariant());
    if (result == fpd::kOk) return 1;
    FailTask(result);
    RestoreState();
    return 0;
}

// Polled until it returns 1, which means finished either way; the posted message tells success
// from failure. Step 1 waits for the answer to the request made by the start step, then sends the
// download command; the next step waits for the answer to that and posts kMsgInBandDownload.
int32_t CQ2TransferFlow::DownloadFile()
{
    StepTracker& steps = Steps();
    if (steps.done.load()) return 0;
    CLog* log = Log();
    const uint8_t cmd = static_cast<uint8_t>(d.UpdateFile().GetCommand());
    uint32_t result = 0;
    const bool acknowledged = Link().Ack(cmd, result);
    const uint32_t elapsed = platform::TicksSince(steps.stepTick.load());
    // Marking the tracker done first makes later polls return 0 at the top, so the time-out is
    // reported once.
    auto timedOut = [&](int32_t waitMs) {
        steps.done.store(true);
        Post(q2msg::kMsgDownloadFailed);
        if (log != nullptr) log->info("CDetectorQ2::DownloadFile failed timeout, set timeout time: %d", waitMs);
        FailTask(fpd::kTaskTimeout);
        RestoreState();
        return 1;
    };
    if (steps.step.load() == 1) {
        if (!acknowledged) {
            // The first wait is the task's own: a previous transfer's limit
            // does not stretch it.
            const int32_t waitMs = StepWaits().WaitMs().load();
            // The time runs from stepTick, not from the tracker's start. With the 10000 ms stored
            // by the start steps, 9999 ms elapsed returns 0 and 10000 ms takes the time-out.
            return elapsed >= static_cast<uint32_t>(waitMs) ? timedOut(waitMs) : 0;
        }
        steps.Advance(1, true);
        // A non-zero result is the panel's refusal, and it becomes the task's error code as it
        // stands. The download command is then not sent.
        if (result != 0) {
            steps.done.store(true);
            Post(q2msg::kMsgDownloadFailed);
            FailTask(static_cast<int32_t>(result));
            MarkReady();
            return 1;
        }
        // Both steps look up the same command number, so the first answer has to be gone before
        // the second request is sent, or the next poll would take it for the answer to that
        // request. Clearing after SendDownload could lose a quick answer.
        Link().Responses().Clear();
        Shared().transferWaitMs.store(kDownloadAckWaitMs);
        d.UpdateFile().SendDownload();
        return 0;
    }
    if (!acknowledged) {
        const int32_t waitMs = Shared().transferWaitMs.load();
        return elapsed >= static_cast<uint32_t>(waitMs) ? timedOut(waitMs) : 0;
    }
    steps.done.store(true);
    // The limit for WaitStartResponse is stored before the message is posted, so it is in place
    // when the message moves the machine on.
    Shared().transferWaitMs.store(kStartResponseWaitMs);
    Link().Drop(cmd);
    Post(q2msg::kMsgInBandDownload);
    return 1;
}

// --- Uploads -----------------------------------------------------------------

int32_t CQ2TransferFlow::StartUploadCaliFile()
{
    StepWaits().WaitMs().store(kUploadCaliAckWaitMs);
    MarkBusy();
    Link().ResetAckState();
    m_transferFailReported.store(false);
    d.TransferContext().TakeReceivedFile(); // an earlier upload's file is not this task's
    d.UpdateFile().Staged().Forget();
    d.UpdateFile().SetFileType(Shared().transferFileType.load());
    d.UpdateFile().SetDeviceType(kDeviceTypeNone);
    if (!d.TransferTrees().ok) {
        // A serial number that is no plain name cannot name the tree.
        FailTask(fpd::kInvalidFileFormat);
        RestoreState();
        return 0;
    }
    // The target name is left empty. A refused request ends the task at once with the time-out
    // code, although no wait has run.
    if (d.UpdateFile().RequestUpload(static_cast<uint8_t>(Shared().transferMapIndex.load()), std::string())) return 1;
    FailTask(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

int32_t CQ2TransferFlow::StartUploadDetectorLog()
{
    StepWaits().WaitMs().store(kUploadLogAckWaitMs);
    MarkBusy();
    Link().ResetAckState();
    m_transferFailReported.store(false);
    d.TransferContext().TakeReceivedFile(); // an earlier upload's file is not this task's
    d.UpdateFile().Staged().Forget();
    // Unlike a correction upload, whose type the caller has already stored, the log upload sets
    // the type itself. FinishUpload builds the source path from this field and chooses copy or
    // conversion by it, so a stale value would deliver the wrong file.
    Shared().transferFileType.store(ids::Enm_File_ArmLog);
    d.UpdateFile().SetFileType(ids::Enm_File_ArmLog);
    d.UpdateFile().SetDeviceType(kDeviceTypeNone);
    if (!d.TransferTrees().ok) {
        // A serial number that is no plain name cannot name the tree.
        FailTask(fpd::kInvalidFileFormat);
        RestoreState();
        return 0;
    }
    if (d.UpdateFile().RequestUpload(kLogUploadSub, std::string())) return 1;
    FailTask(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

// Covers step 1 alone; from step 2 on WaitAsyncCmdFinish does its own timing. Success gives result
// 0, so an acknowledgement does not by itself finish the wait.
const CQ2TransferFlow::Waits::Wait CQ2TransferFlow::Waits::kAsyncCmdAck{
    .name = "WaitAsyncCmdFinish", .step = 1, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::WithinWait(),
    .silence = q2outcome::kNoAnswerPostsAckFailed<CQ2TransferFlow>,
    .error = q2outcome::kRefusedPostsAckFailed<CQ2TransferFlow>,
    .success = {.result = 0},
};

int32_t CQ2TransferFlow::WaitAsyncCmdFinish()
{
    StepTracker& steps = Steps();
    if (steps.done.load()) return 0;
    // The command is acknowledged and the panel is at work. This branch only watches the clock and
    // returns 0 in every case, so completion has to arrive by another path. At exactly 300000 ms,
    // five minutes, it still waits; at 300001 ms it fails the task.
    if (steps.step.load() >= 2) {
        if (platform::TicksSince(steps.stepTick.load()) <= kAsyncFinishWaitMs) return 0;
        steps.done.store(true);
        if (CLog* log = Log()) log->debug("CDetectorQ2::Wait AsyncCMD Finish Timeout");
        FailTask(fpd::kTaskTimeout);
        Post(q2msg::kMsgSequenceAckFailed);
        RestoreState();
        return 0;
    }
    return StepWaits().Run(*this, Waits::kAsyncCmdAck).result;
}

int32_t CQ2TransferFlow::FinishTask()
{
    SucceedTask();
    MarkReady();
    return 1;
}

int32_t CQ2TransferFlow::FailTransfer()
{
    // The exchange reads and clears the flag in one step, so a report made for this transfer does
    // not silence the next one. Without an earlier report the panel's stored error is used, and
    // kUnknownError stands in when that field holds kOk, so a failure does not carry the success
    // code.
    if (!m_transferFailReported.exchange(false)) {
        const int32_t error = Shared().transferError.load();
        FailTask(error != fpd::kOk ? error : fpd::kUnknownError);
    }
    RestoreState();
    return 1;
}

// Puts the received file at the client's path and ends the task by the outcome. It returns 1 and
// marks the detector ready even when delivery failed, so callers must not end the task again.
int32_t CQ2TransferFlow::FinishUpload()
{
    const int32_t type = Shared().transferFileType.load();
    // The path is worked out again from the tree and the file type, not taken from the transfer
    // context. It can come back empty, and both delivery methods check for that.
    const std::string source = UploadFilePath(d.TransferTrees(), type, {});
    const int32_t code = Converted(type) ? DeliverConverted(type, source, Shared().transferPath)
                                         : DeliverCopy(source, Shared().transferPath);
    if (code == fpd::kOk)
        SucceedTask();
    else
        FailTask(code);
    MarkReady();
    return 1;
}


// Also the last step of DeliverConverted for files the converters leave alone. Every failure gives
// kOpenFileFailed; the actual reason goes only to the log.
int32_t CQ2TransferFlow::DeliverCopy(const std::string& source, const std::string& target)
{
    CLog* log = Log();
    std::error_code error;
    // The order matters: the size is asked only of an entry that is itself a regular file, and the
    // error_code forms keep a missing file from throwing. A missing file or a failed size query is
    // not taken for an empty file; it goes on to the copy, which reports its own reason.
    if (!source.empty() && std::filesystem::is_regular_file(std::filesystem::symlink_status(source, error)) &&
        std::filesystem::file_size(source, error) == 0) {
        if (log != nullptr) log->warn("CDetectorQ2::uploaded file %s not delivered: %s", source.c_str(), kEmptyUpload);
        return fpd::kOpenFileFailed;
    }
    std::string why;
    if (source.empty()) why = "no file of this type in the upload tree";
    else if (target.empty()) why = "no path to deliver it to";
    // The copy is tried only while no reason has been found, so an empty source or target does not
    // reach it.
    if (why.empty() && CopyFileOverwrite(source, target, &why)) return fpd::kOk;
    if (log != nullptr) log->warn("CDetectorQ2::uploaded file not delivered: %s", why.c_str());
    return fpd::kOpenFileFailed;
}

int32_t CQ2TransferFlow::DeliverConverted(int32_t type, const std::string& source, const std::string& target)
{
    CLog* log = Log();
    if (source.empty()) {
        if (log != nullptr)
            log->warn("CDetectorQ2::uploaded file of type %d not delivered: it has no name in the upload tree", type);
        return fpd::kOpenFileFailed;
    }
    // Read without waiting on what is no regular file; no upload is larger
    // than 4 GiB (the transfer's size field).
    std::vector<uint8_t> data;
    const FileReadResult read = ReadRegularFile(source, UINT32_MAX, data);
    // A read that succeeds with no bytes is refused too, so the converters are not called with
    // empty data. The client's file is untouched at this point.
    if (read != FileReadResult::Ok || data.empty()) {
        if (log != nullptr)
            log->warn("CDetectorQ2::uploaded file %s not delivered: %s", source.c_str(),
                      read != FileReadResult::Ok ? FileReadResultText(read) : kEmptyUpload);
        return fpd::kOpenFileFailed;
    }
    // The converters replace the client's file only once their output is
    // whole, so a failed conversion leaves what was there as it was.
    const PathIdentity before = IdentityOf(target);
    std::string why;
    // A converter may fail without giving a reason, so the log falls back to naming the type and
    // the target. The code is returned with or without a log.
    if (const int32_t converted = ConvertUploadedFile(type, target, data, why); converted != fpd::kOk) {
        if (log == nullptr) return converted;
        if (why.empty())
            log->warn("CDetectorQ2::uploaded file %s not delivered: it does not convert to a template of type %d at %s",
                      source.c_str(), type, target.c_str());
        else
            log->warn("CDetectorQ2::uploaded file %s not delivered: %s", source.c_str(), why.c_str());
        return converted;
    }
    // A file the converters take as it is (an offset file, custom files
    // that are no container) is delivered as the panel sent it.
    std::error_code error;
    // An unchanged identity means the converter succeeded without writing. For example, inode 41
    // before and 57 after is a converted file and is kept; 41 both times, or nothing there both
    // times, leads to the plain copy. A directory is left out because unpacking custom files into
    // it does not replace the folder itself, so its identity stays the same although the work is
    // done.
    if (IdentityOf(target) == before && !std::filesystem::is_directory(std::filesystem::symlink_status(target, error)))
        return DeliverCopy(source, target);
    return fpd::kOk;
}

// Settles the files a transfer left on disk once its task is over: success only drops the list,
// failure removes what is on it. Other commands return early, so they do not disturb the list.
void CQ2TransferFlow::OnTransferTaskEnded(int32_t cmd, bool succeeded)
{
    const bool upload = cmd == ids::Cmd_UploadCaliFile || cmd == ids::Cmd_UploadDetectorLog;
    if (!upload && cmd != ids::Cmd_UpdateFirmware && cmd != ids::Cmd_DownloadCaliFile) return;
    Q2TransferFiles& files = d.UpdateFile().Staged();
    if (upload) {
        files.Forget();
        // The list is emptied first, so an upload is held responsible for its own received file
        // alone. Taking the path also makes the context forget it, so a later task cannot pick it
        // up.
        files.Add(d.TransferTrees().root, d.TransferContext().TakeReceivedFile());
    }
    if (succeeded)
        files.Forget();
    else
        files.RemoveAll(Log());
}

// --- In-band download ------------------------------------------------------------------------

int32_t CQ2TransferFlow::StartInBandDownload()
{
    const Q2TransferTrees trees = d.TransferTrees();
    const int32_t type = Shared().transferFileType.load();
    // The update directory itself is the fallback. A type with a correction file name takes that
    // file in the corrections directory; otherwise a firmware task, unless its type is custom
    // files, takes its .img file.
    std::string local = trees.update;
    const std::string correction = CorrectionFileName(type);
    if (!correction.empty())
        local = UpdateCorrectionsDir(trees) + "/" + correction;
    else if (type != ids::Enm_File_CustomFile && CurrentTask() == ids::Cmd_UpdateFirmware)
        local = trees.update + "/" + FirmwareImageName(Shared().transferPath) + ".img";
    FileTransferContext::DownloadRecord record;
    record.panelName = LastComponent(local);
    record.localPath = local;
    record.fileType = static_cast<uint16_t>(type);
    // A negative setting is raised to 0 before the cast, which would otherwise make it a huge time
    // per MiB.
    const uint32_t msPerMiB = static_cast<uint32_t>(std::max(ReadAttrInt(ids::Cfg_FtransTimeoutPreM), 0));
    // With the context idle, this opens the local file and sends the start request. The same call
    // made again after the packets sends the end request, so the two calls depend on the context's
    // step.
    if (d.TransferContext().SendRequest(record, msPerMiB) != 0) {
        if (CLog* log = Log()) log->debug("CDetectorQ2::try send request start failed.");
        ReportTransferFailure(fpd::kConnectionFailed);
        return 0;
    }
    Shared().transferState.store(kTransferStateNone);
    // WaitStartResponse measures from the tracker's start, so without this restart the time spent
    // on the earlier command would count against the panel's response.
    Steps().Restart();
    return 1;
}

// Only watches the clock and returns 0 in every case; the panel's response does not come through
// here. The limit is the 4000 ms that DownloadFile stored on its way out.
int32_t CQ2TransferFlow::WaitStartResponse()
{
    const int32_t waitMs = Shared().transferWaitMs.load();
    if (!Expired(Steps(), waitMs)) return 0;
    if (CLog* log = Log()) log->info("CDetectorQ2::Waiting response timeout, set delay time: %d", waitMs);
    ReportTransferFailure(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

int32_t CQ2TransferFlow::SendInBandFile()
{
    CLog* log = Log();
    // Sends the whole file within this one call, so the state machine's thread is busy until the
    // last packet is out or the send fails.
    if (d.TransferContext().SendFile() != 0) {
        if (log != nullptr) log->debug("CDetectorQ2::download file packet failed.");
        ReportTransferFailure(fpd::kConnectionFailed);
        return 0;
    }
    const uint32_t msPerMiB = static_cast<uint32_t>(std::max(ReadAttrInt(ids::Cfg_FtransTimeoutPreM), 0));
    // The context is past its idle step now, so this sends the end request. No file is opened for
    // it, which is why an empty record will do.
    if (d.TransferContext().SendRequest({}, msPerMiB) != 0) {
        if (log != nullptr) log->debug("CDetectorQ2::try send request end failed.");
        ReportTransferFailure(fpd::kConnectionFailed);
        return 0;
    }
    Link().ResetAckState();
    // Replaces the shorter limit of the start response, for WaitEndResponse to read.
    Shared().transferWaitMs.store(kEndResponseWaitMs);
    return 1;
}

int32_t CQ2TransferFlow::WaitEndResponse()
{
    const int32_t waitMs = Shared().transferWaitMs.load();
    if (!Expired(Steps(), waitMs)) return 0;
    if (CLog* log = Log()) log->debug("CDetectorQ2::Waiting response finish timeout, set timeout time: %d", waitMs);
    ReportTransferFailure(fpd::kTaskTimeout);
    return 0;
}

int32_t CQ2TransferFlow::WaitFirmwareUpgrade()
{
    StepTracker& steps = Steps();
    const int32_t seconds = ReadAttrInt(ids::Cfg_FWUpdTimeOut);
    // Multiplied in 64 bits: a setting of 5000000 seconds gives 5000000000 ms, which would wrap in
    // 32 bits. A negative setting counts as 0.
    const uint64_t limitMs = uint64_t{static_cast<uint32_t>(std::max(seconds, 0))} * 1000;
    // Timed from transferTick, not from the step tracker, so the limit does not depend on when
    // this step was entered. With 600 seconds, 600000 ms still waits and 600001 ms fails.
    if (steps.done.load() || platform::TicksSince(Shared().transferTick.load()) <= limitMs) return 0;
    steps.done.store(true);
    if (CLog* log = Log()) log->warn("CDetectorQ2::Wait FW upgrade timeout...%d(s)", seconds);
    // Set by hand because this failure posts kMsgFirmwareFailed, while ReportTransferFailure would
    // post kMsgTransferFailed.
    m_transferFailReported.store(true);
    Post(q2msg::kMsgFirmwareFailed);
    FailTask(fpd::kTaskTimeout);
    return 0;
}

int32_t CQ2TransferFlow::WaitDownloadResult()
{
    // The limit is whatever the latest store to transferWaitMs left, as this step brings none of
    // its own.
    const int32_t waitMs = Shared().transferWaitMs.load();
    if (!Expired(Steps(), waitMs)) return 0;
    if (CLog* log = Log()) log->info("CDetectorQ2::Download file failed timeout, set delay time: %d", waitMs);
    ReportTransferFailure(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

int32_t CQ2TransferFlow::FinishInBandDownload()
{
    // Consuming the abort request here keeps it from cancelling the next task. An abort that came
    // too late to stop the transfer still ends the task as cancelled, not as succeeded.
    if (Shared().calibAbortPending.exchange(false))
        CancelTask();
    else
        SucceedTask();
    MarkReady();
    return 1;
}

// --- Upload ----------------------------------------------------------------------------

int32_t CQ2TransferFlow::AnswerUploadStep()
{
    Link().ResetAckState();
    const int32_t sent = d.TransferContext().SendResponse();
    if (sent == 0) return 1;
    if (CLog* log = Log()) log->debug("CDetectorQ2::Try send response for uploading failed %d.", sent);
    ReportTransferFailure(fpd::kConnectionFailed);
    return 0;
}

int32_t CQ2TransferFlow::WaitUploadResult()
{
    // Uses its own fixed limit of 3000 ms, so values left in transferWaitMs by a download have no
    // effect here.
    if (!Expired(Steps(), static_cast<int32_t>(kUploadResultWaitMs))) return 0;
    if (CLog* log = Log())
        log->info("CDetectorQ2::Upload failed timeout, set delay time: %d", static_cast<int32_t>(kUploadResultWaitMs));
    ReportTransferFailure(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

// True means the task has been ended here and the caller must not report success. A failure pushed
// by the panel is looked at first, so it wins over a pending abort; its state is cleared so that
// it is taken once.
bool CQ2TransferFlow::EndFailedOrAbortedUpload()
{
    if (Shared().transferState.load() == kTransferStateFailedByPush) {
        Shared().transferState.store(kTransferStateNone);
        FailTask(fpd::kDetTransferFlowFailed);
        return true;
    }
    if (Shared().calibAbortPending.exchange(false)) {
        CancelTask();
        return true;
    }
    return false;
}

int32_t CQ2TransferFlow::FinishInBandUpload()
{
    if (!EndFailedOrAbortedUpload()) {
        // A correction file or the log archive (any file type) succeeds only
        // once it stands at the client's path: FinishUpload is the one place
        // that puts it there. The panel's stored images stay in the upload
        // tree, where their task reads them.
        const int32_t task = CurrentTask();
        // FinishUpload ends the task and marks the detector ready itself, hence the direct return
        // past the lines below.
        if (task == ids::Cmd_UploadCaliFile || task == ids::Cmd_UploadDetectorLog) return FinishUpload();
        SucceedTask();
    }
    MarkReady();
    return 1;
}

// Common end of a failed transfer in either direction. The exchange stands first in the condition
// below, so the flag is cleared for downloads as well and does not carry over into the next
// transfer.
int32_t CQ2TransferFlow::FailInBandTransfer()
{
    // Closes the file, unless a running download send still holds it, and deletes a partly
    // received upload.
    d.TransferContext().Reset();
    const auto state = static_cast<uint32_t>(MachineState());
    const int32_t panelStep = Shared().transferState.load();
    // The transfer state serves both directions, so there the panel's last step tells an upload
    // from a download; the upload result state needs no such check.
    const bool upload = state == q2state::kInBandUploadResult ||
                        (state == q2state::kInBandTransfer && (panelStep == kTransferStateUploadStarted || panelStep == kTransferStateUploadEnding));
    // A failed completion report of an upload posts kMsgTransferFailed without a report of
    // its own: the panel's transfer error is reported here.
    if (!m_transferFailReported.exchange(false) && upload) {
        const int32_t error = Shared().transferError.load();
        FailTask(error != fpd::kOk ? error : fpd::kUnknownError);
    }
    MarkReady();
    return 1;
}

// Turns the converters' results into the task's codes: -3, like any negative value, becomes
// kInvalidFileFormat, while zero and positive values pass through unchanged. The reason text is
// filled in by the converter, if it gives one.
int32_t CQ2TransferFlow::ConvertUploadedFile(int32_t fileType, const std::string& target, std::span<const uint8_t> data,
                                             std::string& why)
{
    // A custom-files container is unpacked into the folder the task names;
    // the panel's templates are converted to the driver's format with the
    // image size the last configuration read left.
    const int length = static_cast<int>(std::min<size_t>(data.size(), std::numeric_limits<int>::max()));
    // The length is an int, so sizes are capped at 2147483647 beforehand instead of turning
    // negative. For custom files the target is a folder, for the other types a file.
    const int result =
        fileType == ids::Enm_File_CustomFile
            ? UnpackCustomFiles(target, data.data(), length, &why)
            : ConvertHwTemplateFile(ReadAttrInt(ids::Attr_UROM_ProductNo), fileType, target, data.data(), length,
                                    ReadAttrInt(ids::Attr_Width), ReadAttrInt(ids::Attr_Height), &why);
    // The converters' negative codes refuse the data; a positive one is the
    // write's own failure.
    return result < 0 ? fpd::kInvalidFileFormat : result;
}

std::span<const drv::WaitEntry<CQ2TransferFlow>> CQ2TransferFlow::Waits::All()
{
    // Static, so the returned span stays valid after the call. A new step wait has to be added
    // here as well to appear in the list.
    static const drv::WaitEntry<CQ2TransferFlow> kAll[] = {
        drv::StepOf("WaitAsyncCmdFinish", kAsyncCmdAck),
    };
    return kAll;
}

// Judged by the configured product number, whereas ConvertUploadedFile goes by the
// Attr_UROM_ProductNo attribute; the two are separate settings and should not be swapped.
bool CQ2TransferFlow::UsesTransferVariant()
{
    return InFamily(Q2Family::kTransferVariant, ReadAttrInt(ids::Cfg_ProductNo));
}

} // namespace q2
