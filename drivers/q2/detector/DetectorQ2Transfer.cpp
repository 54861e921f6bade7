// CDetectorQ2: the file tasks that the panel's commands announce: firmware
// update and correction-file download (host to panel), correction-file and
// log upload (panel to host), the wait for an asynchronous command, and the
// end of an upload. The bytes themselves travel in-band (DetectorQ2InBand).
// Q2_FSM's thread, except where noted.
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/transfer/FileTransferContext.h"
#include "drivers/q2/transfer/Q2TransferTrees.h"
#include "drivers/q2/transfer/Q2UpdateFile.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdConnection.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {
constexpr int32_t kFirmwareAckWaitMs = 10000;
constexpr int32_t kDownloadAckWaitMs = 3000;
constexpr int32_t kStartResponseWaitMs = 4000;
constexpr int32_t kUploadCaliAckWaitMs = 12000;
constexpr int32_t kUploadLogAckWaitMs = 6000;
constexpr uint32_t kAsyncFinishWaitMs = 300000;
constexpr int32_t kDeviceTypeNone = 255;
constexpr uint8_t kLogUploadSub = 1;

bool Converted(int32_t type)
{
    return type == 1 || type == 2 || type == 4 || type == 5 || type == ids::Enm_File_CustomFile;
}
} // namespace

using namespace q2wait;

void CDetectorQ2::InitFileTransfer()
{
    m_updateFile = std::make_unique<CQ2UpdateFile>(*this);
    FileTransferPort port;
    port.send = [this](const uint8_t* data, uint16_t length) -> int32_t {
        IFpdConnection* connection = Connection();
        return connection != nullptr ? connection->SendImageChannel(data, length) : -1;
    };
    port.channelState = [this] { return ReadAttrInt(ids::Attr_ConnState_ImgCh); };
    port.trees = [this] { return TransferTrees(); };
    port.taskPath = [this] { return m_shared.transferPath; };
    port.log = [this] { return Log.Get(); };
    m_transferContext = std::make_unique<FileTransferContext>(std::move(port));
}

Q2TransferTrees CDetectorQ2::TransferTrees()
{
    return BuildTransferTrees(ReadAttrText(ids::Attr_WorkDir), ReadAttrText(ids::Attr_UROM_SerialNo));
}

void CDetectorQ2::ReportTransferFailure(int32_t code)
{
    m_transferFailReported.store(true);
    TaskFail(code);
    PostMain(q2main::kEvTransferFailed);
}

// --- Downloads ---------------------------------------------------------------

int32_t CDetectorQ2::StartFirmwareUpgrade()
{
    EnterBusy();
    ResetAckState();
    m_waitMs.store(kFirmwareAckWaitMs);
    ResetProgress();
    m_transferFailReported.store(false);
    m_updateFile->SetDeviceType(m_shared.transferDeviceType.load());
    m_updateFile->SetFileType(ids::Enm_File_Firmware);
    FirmwareImageInfo info{240, 0};
    const int32_t result = m_updateFile->StartFirmwareUpdate(m_shared.transferPath, info);
    if (result == fpd::kOk) return 1;
    FailTask(result);
    RestoreState();
    return 0;
}

int32_t CDetectorQ2::StartDownloadCaliFile()
{
    EnterBusy();
    ResetAckState();
    m_waitMs.store(kFirmwareAckWaitMs);
    m_transferFailReported.store(false);
    m_shared.transferDeviceType.store(kDeviceTypeNone);
    m_updateFile->SetDeviceType(kDeviceTypeNone);
    m_updateFile->SetFileType(m_shared.transferFileType.load());
    CorrectionFileInfo info;
    info.name = m_shared.transferDesc;
    info.mapIndex = static_cast<uint8_t>(m_shared.transferMapIndex.load());
    const int32_t result = m_updateFile->StartCorrectionFileUpdate(m_shared.transferPath, info, UsesTransferVariant());
    if (result == fpd::kOk) return 1;
    FailTask(result);
    RestoreState();
    return 0;
}

int32_t CDetectorQ2::DownloadFile()
{
    StepTracker& steps = Steps();
    if (steps.done.load()) return 0;
    CLog* log = Log.Get();
    const uint8_t cmd = static_cast<uint8_t>(m_updateFile->GetCommand());
    uint32_t result = 0;
    const bool acknowledged = m_link.Ack(cmd, result);
    const uint32_t elapsed = platform::TicksSince(steps.stepTick.load());
    auto timedOut = [&](int32_t waitMs) {
        steps.done.store(true);
        PostMain(q2main::kEvDownloadFailed);
        if (log != nullptr) log->info("CDetectorQ2::DownloadFile failed timeout, set timeout time: %d", waitMs);
        FailTask(fpd::kTaskTimeout);
        RestoreState();
        return 1;
    };
    if (steps.step.load() == 1) {
        if (!acknowledged) {
            // The first wait is the task's own: a previous transfer's limit
            // does not stretch it.
            const int32_t waitMs = m_waitMs.load();
            return elapsed >= static_cast<uint32_t>(waitMs) ? timedOut(waitMs) : 0;
        }
        steps.Advance(1, true);
        if (result != 0) {
            steps.done.store(true);
            PostMain(q2main::kEvDownloadFailed);
            FailTask(static_cast<int32_t>(result));
            SetReady();
            return 1;
        }
        m_link.Responses().Clear();
        m_transferWaitMs.store(kDownloadAckWaitMs);
        m_updateFile->SendDownload();
        return 0;
    }
    if (!acknowledged) {
        const int32_t waitMs = m_transferWaitMs.load();
        return elapsed >= static_cast<uint32_t>(waitMs) ? timedOut(waitMs) : 0;
    }
    steps.done.store(true);
    m_transferWaitMs.store(kStartResponseWaitMs);
    m_link.Drop(cmd);
    PostMain(q2main::kEvInBandDownload);
    return 1;
}

// --- Uploads -----------------------------------------------------------------

int32_t CDetectorQ2::StartUploadCaliFile()
{
    m_waitMs.store(kUploadCaliAckWaitMs);
    EnterBusy();
    ResetAckState();
    m_transferFailReported.store(false);
    m_updateFile->SetFileType(m_shared.transferFileType.load());
    m_updateFile->SetDeviceType(kDeviceTypeNone);
    if (!TransferTrees().ok) {
        // A serial number that is no plain name cannot name the tree.
        FailTask(fpd::kInvalidFileFormat);
        RestoreState();
        return 0;
    }
    if (m_updateFile->RequestUpload(static_cast<uint8_t>(m_shared.transferMapIndex.load()), std::string())) return 1;
    FailTask(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

int32_t CDetectorQ2::StartUploadDetectorLog()
{
    m_waitMs.store(kUploadLogAckWaitMs);
    EnterBusy();
    ResetAckState();
    m_transferFailReported.store(false);
    m_shared.transferFileType.store(ids::Enm_File_ArmLog);
    m_updateFile->SetFileType(ids::Enm_File_ArmLog);
    m_updateFile->SetDeviceType(kDeviceTypeNone);
    if (!TransferTrees().ok) {
        // A serial number that is no plain name cannot name the tree.
        FailTask(fpd::kInvalidFileFormat);
        RestoreState();
        return 0;
    }
    if (m_updateFile->RequestUpload(kLogUploadSub, std::string())) return 1;
    FailTask(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kAsyncCmdAck{
    "WaitAsyncCmdFinish", 1, AnswerToLastRequest(), WithinWait(),
    q2outcome::kNoAnswerEnds94<CDetectorQ2>,
    q2outcome::kRefusedEnds94<CDetectorQ2>,
    {{}, 0},
};

int32_t CDetectorQ2::WaitAsyncCmdFinish()
{
    StepTracker& steps = Steps();
    if (steps.done.load()) return 0;
    if (steps.step.load() >= 2) {
        if (platform::TicksSince(steps.stepTick.load()) <= kAsyncFinishWaitMs) return 0;
        steps.done.store(true);
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Wait AsyncCMD Finish Timeout");
        FailTask(fpd::kTaskTimeout);
        PostMain(q2main::kEvSequenceAckFailed);
        RestoreState();
        return 0;
    }
    return m_stepWaits.Run(*this, Waits::kAsyncCmdAck).result;
}

int32_t CDetectorQ2::FinishTask()
{
    SucceedTask();
    SetReady();
    return 1;
}

int32_t CDetectorQ2::FailTransfer()
{
    if (!m_transferFailReported.exchange(false)) {
        const int32_t error = m_transferError.load();
        FailTask(error != fpd::kOk ? error : fpd::kUnknownError);
    }
    RestoreState();
    return 1;
}

int32_t CDetectorQ2::FinishUpload()
{
    const int32_t type = m_shared.transferFileType.load();
    const std::string source = UploadFilePath(TransferTrees(), type, {});
    if (Converted(type)) {
        std::vector<uint8_t> data;
        if (std::FILE* file = source.empty() ? nullptr : std::fopen(source.c_str(), "rb")) {
            std::error_code error;
            const uintmax_t size = std::filesystem::file_size(source, error);
            if (!error && size > 0) {
                data.resize(static_cast<size_t>(size));
                if (std::fread(data.data(), 1, data.size(), file) != data.size()) data.clear();
            }
            std::fclose(file);
        }
        if (data.empty())
            FailTask(fpd::kOpenFileFailed);
        else if (ConvertUploadedFile(type, m_shared.transferPath, data) != fpd::kOk)
            FailTask(fpd::kInvalidFileFormat);
        else
            SucceedTask();
    } else {
        std::error_code error;
        if (source.empty() || m_shared.transferPath.empty() ||
            !std::filesystem::copy_file(source, m_shared.transferPath, std::filesystem::copy_options::overwrite_existing, error) ||
            error)
            FailTask(fpd::kOpenFileFailed);
        else
            SucceedTask();
    }
    SetReady();
    return 1;
}

} // namespace q2
