// corvo::CDetectorQ2's file and firmware transfers: the downloads to the
// panel (a firmware pack, a correction template), which wait for the
// answers to the enter request and to the download request, and the uploads
// from the panel (a correction file, the panel's log archive), which wait
// for the answer and then for the panel's report that the file arrived and
// hand it to the client's destination. The update file prepares each
// transfer (CorvoUpdateFile.h). The machine's thread.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoStepWaits.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/transfer/CorvoPanelFiles.h"
#include "drivers/corvo/transfer/CorvoUpdateFile.h"
#include "drivers/q2/proto/Q2RequestParams.h"
#include "framework/util/FileSystem.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

using namespace corvotask;

constexpr int32_t kEnterAckMs = 10000;
constexpr int32_t kDownloadAckMs = 30000;
constexpr int32_t kUploadCaliAckMs = 12000;
constexpr int32_t kUploadLogAckMs = 6000;
constexpr uint8_t kFirmwareAllInOne = 240;
constexpr int32_t kNoDevice = 255;
constexpr uint8_t kLogArchiveSub = 1;
constexpr int32_t kCodeOpenFailed = 11;
constexpr int32_t kCodeBadFile = 16;

} // namespace

CQ2UpdateFile& CDetectorQ2::UpdateFile()
{
    if (!m_updateFile) m_updateFile = std::make_shared<CQ2UpdateFile>(*this);
    return *m_updateFile;
}

bool CDetectorQ2::TransferNotStarted()
{
    UpdateFile().EndTransfer();
    FailRunningCommand(UpdateFile().StartFailure());
    RestoreDetectorState();
    return false;
}

void CDetectorQ2::BeginTransferTask(int32_t ackTimeoutMs, int32_t fileType, int32_t deviceType)
{
    UpdateDetectorState(ids::Enm_State_Busy, false);
    ResetAckState();
    m_shared.downloadEndBeforeAnswer.store(0, std::memory_order_relaxed);
    m_shared.ackTimeout.store(ackTimeoutMs, std::memory_order_relaxed);
    m_shared.caliFileType.store(fileType, std::memory_order_relaxed);
    CQ2UpdateFile& file = UpdateFile();
    file.SetFileType(fileType);
    file.SetDeviceType(deviceType);
}

// --- Downloads to the panel ---------------------------------------------------------

bool CDetectorQ2::StartUpdateFirmware()
{
    BeginTransferTask(kEnterAckMs, ids::Enm_File_Firmware, m_params.firmwareDevice.load(std::memory_order_relaxed));
    m_shared.fwProgressBase.store(0, std::memory_order_relaxed);
    WriteAttrInt(ids::Attr_FWUpdateProgress, 0);
    q2::FirmwareImageInfo record{kFirmwareAllInOne, 0};
    if (!UpdateFile().UpgradeFirmware(m_params.TransferPath(), record)) return TransferNotStarted();
    return true;
}

bool CDetectorQ2::StartDownloadCaliFile()
{
    m_params.firmwareDevice.store(kNoDevice, std::memory_order_relaxed);
    BeginTransferTask(kEnterAckMs, m_params.caliFileType.load(std::memory_order_relaxed), kNoDevice);
    q2::CorrectionFileInfo record;
    record.name = m_params.TransferPath2();
    record.mapIndex = static_cast<uint8_t>(m_params.caliFileIndex.load(std::memory_order_relaxed) & 0xFF);
    if (!UpdateFile().UploadTemplate(m_params.TransferPath(), record)) return TransferNotStarted();
    return true;
}

// The download's two answers to the pending request of the transfer (the
// command given), within the exchange's wait: the enter request's (taken:
// the answers afresh, the download requested with its own limit; silence
// hands over to step 2's check in the same tick), then the download
// request's (taken: a calibration file's transfer is over and succeeds, a
// firmware's goes on with the panel's notices, a final notice that came
// first taken now; no command runs; 1). A refusal ends the transfer with
// its code, Ready; silence on step 2 with 22, the state resumed.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kDownloadFile[2] = {
    {"DownloadFile enter", 1, q2::q2wait::AnswerGiven(), q2::q2wait::ExactlyWait(),
     {{q2::q2wait::Next()}, 0},
     {{q2::q2wait::FailWith(&CDetectorQ2::FailDownload, q2::kQ2AnswerCode)}, 1},
     {{q2::q2wait::Clear(), q2::q2wait::Call(&CDetectorQ2::RequestDownload)}, 0}},
    {"DownloadFile download", 2, q2::q2wait::AnswerGiven(), q2::q2wait::ExactlyWait(),
     {{kWaitAckLine, q2::q2wait::Call(&CDetectorQ2::EndDownloadTimedOut)}, 1},
     {{q2::q2wait::FailWith(&CDetectorQ2::FailDownload, q2::kQ2AnswerCode)}, 1},
     {{q2::q2wait::Call(&CDetectorQ2::TakeDownloadAnswer)}, 1}}};

bool CDetectorQ2::DownloadFile()
{
    return m_stepWaits.Run(*this, StepWaitTable::kDownloadFile, UpdateFile().PendingCommand()).result != 0;
}

void CDetectorQ2::FailDownload(int32_t code)
{
    m_shared.downloadEndBeforeAnswer.store(0, std::memory_order_relaxed);
    Post(corvomsg::kMsgDownloadFailed);
    FailRunningCommand(code);
    UpdateFile().EndTransfer();
    GoReady();
}

void CDetectorQ2::RequestDownload()
{
    m_shared.ackTimeout.store(kDownloadAckMs, std::memory_order_relaxed);
    UpdateFile().RequestDownload();
}

void CDetectorQ2::TakeDownloadAnswer()
{
    CQ2UpdateFile& file = UpdateFile();
    CLog* log = Log.Get();
    if (file.FileType() != ids::Enm_File_Firmware) {
        // The panel has fetched the file: the transfer is over.
        file.EndTransfer();
        Post(corvomsg::kMsgDownloadSucceeded);
        SucceedRunningCommand();
        GoReady();
    } else if (const uint32_t early = m_shared.downloadEndBeforeAnswer.exchange(0, std::memory_order_relaxed)) {
        // The panel's final notice came before this answer: it is taken
        // in the acknowledged download's state, as if it came now.
        if (log != nullptr) log->debug("CDetectorQ2::DownloadFile final notice %u came before the answer", early);
        Post(early);
    }
    if (log != nullptr) log->info("CDetectorQ2::DownloadFile Ack OK...");
    m_shared.currentCommand.store(0, std::memory_order_relaxed);
}

void CDetectorQ2::EndDownloadTimedOut()
{
    m_shared.downloadEndBeforeAnswer.store(0, std::memory_order_relaxed);
    Post(corvomsg::kMsgDownloadFailed);
    if (CLog* log = Log.Get())
        log->info("CDetectorQ2::DownloadFile failed timeout, set timeout time: %d",
                  m_shared.ackTimeout.load(std::memory_order_relaxed));
    FailRunningCommand(kCodeTaskTimeout);
    UpdateFile().EndTransfer();
    RestoreDetectorState();
    m_shared.currentCommand.store(0, std::memory_order_relaxed);
}

// --- Uploads from the panel ---------------------------------------------------------

bool CDetectorQ2::StartUploadCaliFile()
{
    BeginTransferTask(kUploadCaliAckMs, m_params.caliFileType.load(std::memory_order_relaxed), kNoDevice);
    const int32_t index = m_params.caliFileIndex.load(std::memory_order_relaxed);
    if (!UpdateFile().ReadFileFromFpd(static_cast<uint8_t>(index & 0xFF))) return TransferNotStarted();
    return true;
}

bool CDetectorQ2::StartUploadDetectorLog()
{
    m_params.caliFileType.store(ids::Enm_File_ArmLog, std::memory_order_relaxed);
    BeginTransferTask(kUploadLogAckMs, ids::Enm_File_ArmLog, kNoDevice);
    if (!UpdateFile().ReadFileFromFpd(kLogArchiveSub)) return TransferNotStarted();
    return true;
}

bool CDetectorQ2::TransferFailed()
{
    UpdateFile().EndTransfer();
    FailRunningCommand(m_shared.ftpErrorCode.load(std::memory_order_relaxed));
    RestoreDetectorState();
    m_shared.currentCommand.store(0, std::memory_order_relaxed);
    return true;
}

int32_t CDetectorQ2::TakeUploadedFile(int32_t fileType)
{
    CQ2UpdateFile& file = UpdateFile();
    const std::string source = file.UploadPath(fileType);
    const std::string target = m_params.TransferPath();
    CLog* log = Log.Get();
    if (source.empty()) {
        if (log != nullptr) log->info("CDetectorQ2::TransferFinished no file of type %d", fileType);
        return kCodeOpenFailed;
    }
    std::error_code error;
    if (fileType != ids::Enm_File_Offset && fileType != ids::Enm_File_Gain && fileType != ids::Enm_File_Defect &&
        fileType != ids::Enm_File_Lag) {
        std::string why;
        if (CopyFileOverwrite(source, target, &why)) return 0;
        if (log != nullptr) log->warn("CDetectorQ2::TransferFinished file not delivered: %s", why.c_str());
        return kCodeOpenFailed;
    }
    const uintmax_t size = std::filesystem::file_size(source, error);
    if (error || size == 0) return kCodeOpenFailed;
    const int32_t width = m_shared.imageWidth.load(std::memory_order_relaxed);
    const int32_t height = m_shared.imageHeight.load(std::memory_order_relaxed);
    // Refused before it is read: the panel's file is no larger than its
    // type's largest layout for the image.
    if (size > static_cast<uintmax_t>(std::max<int64_t>(LargestPanelFile(fileType, width, height), 0))) {
        if (log != nullptr) log->info("CDetectorQ2::TransferFinished file too large: %llu", static_cast<unsigned long long>(size));
        return kCodeBadFile;
    }
    std::vector<uint8_t> data;
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return kCodeOpenFailed;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in || !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
        return kCodeOpenFailed;
    const int converted = ConvertPanelCorrectionFile(fileType, target, data.data(), static_cast<int64_t>(data.size()),
                                                     width, height);
    if (converted != 0) {
        if (log != nullptr) log->info("CDetectorQ2::TransferFinished conversion failed: %d", converted);
        return kCodeBadFile;
    }
    return 0;
}

bool CDetectorQ2::TransferFinished()
{
    UpdateFile().EndTransfer();
    const int32_t code = TakeUploadedFile(m_params.caliFileType.load(std::memory_order_relaxed));
    if (code == 0)
        SucceedRunningCommand();
    else
        FailRunningCommand(code);
    UpdateDetectorState(ids::Enm_State_Ready, false);
    m_shared.currentCommand.store(0, std::memory_order_relaxed);
    return true;
}

} // namespace corvo
