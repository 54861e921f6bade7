// The transfer flow's actions and step waits (CorvoTransferFlow.h).
#include "drivers/corvo/flows/transfer/CorvoTransferFlow.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/transfer/CorvoPanelFiles.h"
#include "drivers/corvo/transfer/CorvoUpdateFile.h"
#include "drivers/q2/proto/Q2RequestParams.h"
#include "fpd/FpdResult.h"
#include "framework/util/FileSystem.h"
#include "platform/log/Log.h"

namespace corvo {

namespace transfer_flow {

// Milliseconds the panel has to answer the enter request. A download then gets the longer
// kDownloadAckMs for its second request, so the two waits are timed separately.
constexpr int32_t kEnterAckMs = 10000;
constexpr int32_t kDownloadAckMs = 30000;
constexpr int32_t kUploadCaliAckMs = 12000;
constexpr int32_t kUploadLogAckMs = 6000;
constexpr uint8_t kFirmwareAllInOne = 240;
constexpr int32_t kNoDevice = 255;
constexpr uint8_t kLogArchiveSub = 1;

} // namespace transfer_flow

CCorvoTransferFlow::CCorvoTransferFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

// Defaulted here and not in the header, where CQ2UpdateFile is only declared: the unique_ptr needs
// the complete type to delete it.
CCorvoTransferFlow::~CCorvoTransferFlow() = default;

CQ2UpdateFile& CCorvoTransferFlow::UpdateFile()
{
    if (!m_updateFile) m_updateFile = std::make_unique<CQ2UpdateFile>(d.AsTransferHost());
    return *m_updateFile;
}

// The false becomes the calling action's result 0, where a started transfer returns 1. The task
// has already failed by then, so callers only return.
bool CCorvoTransferFlow::TransferNotStarted()
{
    UpdateFile().EndTransfer();
    // The code is the update file's own reason, so it varies: 11 for a planted link, 15 for a
    // template of the wrong size, 16 for a bad firmware pack. It is read after EndTransfer, which
    // therefore must leave it in place.
    FailTask(UpdateFile().StartFailure());
    RestoreState();
    return false;
}

// Runs before the update file is asked to prepare anything. The file type set here is also what
// TakeDownloadAnswer later reads to tell a firmware from a correction file.
void CCorvoTransferFlow::BeginTransferTask(int32_t ackTimeoutMs, int32_t fileType, int32_t deviceType)
{
    MarkBusy();
    ResetAckState();
    // Drops a final push kept from an earlier download, which would otherwise be posted as this
    // one's end.
    Shared().downloadEndBeforeAnswer.store(0, std::memory_order_relaxed);
    Shared().ackTimeout.store(ackTimeoutMs, std::memory_order_relaxed);
    Shared().caliFileType.store(fileType, std::memory_order_relaxed);
    CQ2UpdateFile& file = UpdateFile();
    file.SetFileType(fileType);
    file.SetDeviceType(deviceType);
}

// --- Downloads to the panel ---------------------------------------------------------

int32_t CCorvoTransferFlow::StartUpdateFirmware()
{
    BeginTransferTask(transfer_flow::kEnterAckMs, ids::Enm_File_Firmware, Params().firmwareDevice.load(std::memory_order_relaxed));
    Shared().fwProgressBase.store(0, std::memory_order_relaxed);
    WriteAttrInt(ids::Attr_FWUpdateProgress, 0);
    // The 240 goes out as the first byte of the enter request, followed by the image's length in
    // four bytes, high byte first: a 40-byte image gives F0 00 00 00 28.
    q2::FirmwareImageInfo record{transfer_flow::kFirmwareAllInOne, 0};
    if (!UpdateFile().UpgradeFirmware(Params().TransferPath(), record)) return TransferNotStarted();
    return 1;
}

int32_t CCorvoTransferFlow::StartDownloadCaliFile()
{
    // Replaces the device left by an earlier firmware update, so the parameter and the update file
    // hold the same value.
    Params().firmwareDevice.store(transfer_flow::kNoDevice, std::memory_order_relaxed);
    BeginTransferTask(transfer_flow::kEnterAckMs, Params().caliFileType.load(std::memory_order_relaxed), transfer_flow::kNoDevice);
    q2::CorrectionFileInfo record;
    record.name = Params().TransferPath2();
    // Only the low byte is kept: 3 stays 3, and 259 would become 3 as well.
    record.mapIndex = static_cast<uint8_t>(Params().caliFileIndex.load(std::memory_order_relaxed) & 0xFF);
    if (!UpdateFile().UploadTemplate(Params().TransferPath(), record)) return TransferNotStarted();
    return 1;
}

// The download's two answers to the pending request of the transfer (the
// command given), within the exchange's wait: the enter request's (taken:
// the answers afresh, the download requested with its own limit; silence
// hands over to step 2's check in the same tick), then the download
// request's (taken: a calibration file's transfer is over and succeeds, a
// firmware's goes on with the panel's pushes, a final push that came
// first taken now; no command runs; 1). A refusal ends the transfer with
// its code, Ready; silence on step 2 with 22, the state resumed.
const CCorvoTransferFlow::Waits::Wait CCorvoTransferFlow::Waits::kDownloadFile[2] = {
    {.name = "DownloadFile enter", .step = 1, .answer = stepwait::AnswerGiven(), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::FailWith(&CCorvoTransferFlow::FailDownload, drv::kAnswerCode)}, .result = 1},
     .success = {.ops = {stepwait::Clear(), stepwait::Call(&CCorvoTransferFlow::RequestDownload)}, .result = 0}},
    {.name = "DownloadFile download", .step = 2, .answer = stepwait::AnswerGiven(), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Call(&CCorvoTransferFlow::EndDownloadTimedOut)}, .result = 1},
     .error = {.ops = {stepwait::FailWith(&CCorvoTransferFlow::FailDownload, drv::kAnswerCode)}, .result = 1},
     .success = {.ops = {stepwait::Call(&CCorvoTransferFlow::TakeDownloadAnswer)}, .result = 1}}};

// Run on each tick in kDownloading. A result of 1 goes with the row's move to
// kDownloadAcknowledged, and the rows for the messages posted by the handlers below belong to that
// state.
int32_t CCorvoTransferFlow::DownloadFile()
{
    return StepWaits().Run(*this, Waits::kDownloadFile, UpdateFile().PendingCommand()).result != 0;
}

// Serves a refusal of either request, for firmware and correction files alike. The message leads
// from kDownloadAcknowledged to kReady, while FailTask gives the client the code, such as 2001 for
// the panel's FTP error.
void CCorvoTransferFlow::FailDownload(int32_t code)
{
    Shared().downloadEndBeforeAnswer.store(0, std::memory_order_relaxed);
    Post(corvomsg::kMsgDownloadFailed);
    FailTask(code);
    UpdateFile().EndTransfer();
    MarkReady();
}

void CCorvoTransferFlow::RequestDownload()
{
    // Stored before the request goes out, so the second wait runs for 30000 ms and not for the
    // enter request's 10000.
    Shared().ackTimeout.store(transfer_flow::kDownloadAckMs, std::memory_order_relaxed);
    UpdateFile().RequestDownload();
}

// For a correction file this answer ends the task. For a firmware it only means the request was
// accepted, so the task stays open until the panel's final push.
void CCorvoTransferFlow::TakeDownloadAnswer()
{
    CQ2UpdateFile& file = UpdateFile();
    CLog* log = Log();
    if (file.FileType() != ids::Enm_File_Firmware) {
        // The panel has fetched the file: the transfer is over.
        file.EndTransfer();
        Post(corvomsg::kMsgDownloadSucceeded);
        SucceedTask();
        // The exchange reads and clears in one step, so a kept push is posted once. Zero means
        // that none came early.
        MarkReady();
    } else if (const uint32_t early = Shared().downloadEndBeforeAnswer.exchange(0, std::memory_order_relaxed)) {
        // The panel's final push came before this answer: it is taken
        // in the acknowledged download's state, as if it came now.
        if (log != nullptr) log->debug("CDetectorQ2::DownloadFile final notice %u came before the answer", early);
        // The kept value is itself the message to post, so the row for it picks the next state
        // just as for a push that arrives on time.
        Post(early);
    }
    if (log != nullptr) log->info("CDetectorQ2::DownloadFile Ack OK...");
    Shared().currentCommand.store(0, std::memory_order_relaxed);
}

void CCorvoTransferFlow::EndDownloadTimedOut()
{
    Shared().downloadEndBeforeAnswer.store(0, std::memory_order_relaxed);
    Post(corvomsg::kMsgDownloadFailed);
    // The logged limit shows which request went unanswered: 10000 means the enter request, as
    // RequestDownload never ran, and 30000 the download request.
    if (CLog* log = Log())
        log->info("CDetectorQ2::DownloadFile failed timeout, set timeout time: %d",
                  Shared().ackTimeout.load(std::memory_order_relaxed));
    FailTask(fpd::kTaskTimeout);
    UpdateFile().EndTransfer();
    RestoreState();
    Shared().currentCommand.store(0, std::memory_order_relaxed);
}

// --- Uploads from the panel ---------------------------------------------------------

int32_t CCorvoTransferFlow::StartUploadCaliFile()
{
    // The type comes from the client's parameters, which TransferFinished reads again once the
    // file has arrived.
    BeginTransferTask(transfer_flow::kUploadCaliAckMs, Params().caliFileType.load(std::memory_order_relaxed), transfer_flow::kNoDevice);
    const int32_t index = Params().caliFileIndex.load(std::memory_order_relaxed);
    if (!UpdateFile().ReadFileFromFpd(static_cast<uint8_t>(index & 0xFF))) return TransferNotStarted();
    return 1;
}

int32_t CCorvoTransferFlow::StartUploadDetectorLog()
{
    // This command takes no file type from the client, so it is stored here. Without it
    // TransferFinished would look for the type of the last correction file.
    Params().caliFileType.store(ids::Enm_File_ArmLog, std::memory_order_relaxed);
    BeginTransferTask(transfer_flow::kUploadLogAckMs, ids::Enm_File_ArmLog, transfer_flow::kNoDevice);
    if (!UpdateFile().ReadFileFromFpd(transfer_flow::kLogArchiveSub)) return TransferNotStarted();
    return 1;
}

int32_t CCorvoTransferFlow::TransferFailed()
{
    UpdateFile().EndTransfer();
    // The code was stored when the failure was reported. A panel that reports 2 for a log upload
    // ends the task with 2002.
    FailTask(Shared().ftpErrorCode.load(std::memory_order_relaxed));
    RestoreState();
    Shared().currentCommand.store(0, std::memory_order_relaxed);
    return 1;
}

void CCorvoTransferFlow::OnTransferTaskEnded(int32_t command, bool succeeded)
{
    // Checked before UpdateFile is touched, so the end of an unrelated task neither creates the
    // helper nor removes files.
    if (command != ids::Cmd_UpdateFirmware && command != ids::Cmd_DownloadCaliFile &&
        command != ids::Cmd_UploadCaliFile && command != ids::Cmd_UploadDetectorLog)
        return;
    if (succeeded)
        UpdateFile().Written().Forget();
    else
        UpdateFile().Written().RemoveAll(Log());
}

// Offset, gain, defect and lag files are converted into templates at the client's path; other
// types, such as the log archive, are copied unchanged. A nonzero result becomes the task's
// failure code.
int32_t CCorvoTransferFlow::TakeUploadedFile(int32_t fileType)
{
    CQ2UpdateFile& file = UpdateFile();
    const std::string source = file.UploadPath(fileType);
    const std::string target = Params().TransferPath();
    CLog* log = Log();
    // A type without a panel file name ends here with 11, as an offset upload (type 1) does.
    if (source.empty()) {
        if (log != nullptr) log->warn("CDetectorQ2::TransferFinished no file of type %d", fileType);
        return fpd::kOpenFileFailed;
    }
    std::error_code error;
    if (fileType != ids::Enm_File_Offset && fileType != ids::Enm_File_Gain && fileType != ids::Enm_File_Defect &&
        fileType != ids::Enm_File_Lag) {
        std::string why;
        if (CopyFileOverwrite(source, target, &why)) return 0;
        if (log != nullptr) log->warn("CDetectorQ2::TransferFinished file not delivered: %s", why.c_str());
        return fpd::kOpenFileFailed;
    }
    // The error_code overload does not throw. A missing file, when the panel reports success but
    // wrote nothing, sets the error and ends with 11.
    const uintmax_t size = std::filesystem::file_size(source, error);
    if (error || size == 0) {
        if (log != nullptr)
            log->warn("CDetectorQ2::TransferFinished %s not delivered: %s", source.c_str(),
                      error ? error.message().c_str() : "the panel sent an empty file");
        return fpd::kOpenFileFailed;
    }
    const int32_t width = Shared().imageWidth.load(std::memory_order_relaxed);
    const int32_t height = Shared().imageHeight.load(std::memory_order_relaxed);
    // Refused before it is read: the panel's file is no larger than its
    // type's largest layout for the image.
    if (size > static_cast<uintmax_t>(std::max<int64_t>(LargestPanelFile(fileType, width, height), 0))) {
        if (log != nullptr)
            log->warn("CDetectorQ2::TransferFinished file too large: %llu", static_cast<unsigned long long>(size));
        return fpd::kInvalidFileFormat;
    }
    std::vector<uint8_t> data;
    // The size depends on what the panel sent, so a failed allocation ends the task with 11 and no
    // exception leaves the action.
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return fpd::kOpenFileFailed;
    }
    std::ifstream in(source, std::ios::binary);
    // Reading fewer bytes than the size taken above counts as a failure too, so a file that shrank
    // meanwhile is not converted.
    if (!in || !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) {
        if (log != nullptr) log->warn("CDetectorQ2::TransferFinished %s not delivered: it cannot be read", source.c_str());
        return fpd::kOpenFileFailed;
    }
    std::string why;
    const int converted = ConvertPanelCorrectionFile(fileType, target, data.data(), static_cast<int64_t>(data.size()),
                                                     width, height, &why);
    // The converter's negative codes refuse the data; a positive one is the
    // save's own failure (the template converted, but cannot be written
    // where the client asked), named for what it is.
    if (converted < 0) {
        if (log != nullptr) log->warn("CDetectorQ2::TransferFinished conversion failed: %d", converted);
        return fpd::kInvalidFileFormat;
    }
    if (converted > 0) {
        if (log != nullptr) log->warn("CDetectorQ2::TransferFinished %s not saved: %s", target.c_str(), why.c_str());
        return converted;
    }
    return 0;
}

// Returns 1 even if the file could not be delivered: the machine goes to kReady either way, and
// only the task's result tells the two apart.
int32_t CCorvoTransferFlow::TransferFinished()
{
    UpdateFile().EndTransfer();
    const int32_t code = TakeUploadedFile(Params().caliFileType.load(std::memory_order_relaxed));
    // The task's result is set only after the file has been handed over, because a failed task's
    // end removes the files the transfer wrote, the source among them.
    if (code == 0)
        SucceedTask();
    else
        FailTask(code);
    MarkReady();
    Shared().currentCommand.store(0, std::memory_order_relaxed);
    return 1;
}

} // namespace corvo
