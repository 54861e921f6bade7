// CQ2TransferFlow: the file tasks of Q2_FSM. The tasks that the panel's
// commands announce - firmware update and correction-file download (host to
// panel), correction-file and log upload (panel to host) - with the wait for
// an asynchronous command and the end of an upload, and the in-band
// transfer over the image channel: the host's side of a download (start
// request, packets, end request, the waits for the panel's answers and
// completion report, the firmware apply wait) and the answers to the panel's
// upload steps.
//
// The detector keeps what the receive side reaches: the transfer context
// (CDetectorQ2::TransferContext) with its hand-offs, the update file and the
// transfer trees. The panel's transfer state, error and last transfer tick
// are shared scalars (the receive side sets them).
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: the actions on Q2_FSM's thread; ReportTransferFailure on any
// thread (the receive thread's packet dispatch too).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2TransferFlow final : public CQ2Flow {
public:
    explicit CQ2TransferFlow(CDetectorQ2& detector) : CQ2Flow(detector) {}

    static CQ2TransferFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ2FlowSet::Transfer); }

    // --- Q2_FSM actions --------------------------------------------------------
    // The download, upload and firmware tasks.
    int32_t StartFirmwareUpgrade();
    int32_t StartDownloadCaliFile();
    int32_t DownloadFile();
    int32_t StartUploadCaliFile();
    int32_t StartUploadDetectorLog();
    /// The wait of kUploadingLog, kUploadingCaliFile and kWifiScanListQuery: the acknowledgement of the last
    /// request, then the end of the asynchronous command (300,000 ms).
    int32_t WaitAsyncCmdFinish();
    int32_t FinishTask();
    int32_t FailTransfer();
    int32_t FinishUpload();
    // The in-band transfer.
    int32_t StartInBandDownload();
    int32_t WaitStartResponse();
    int32_t SendInBandFile();
    int32_t WaitEndResponse();
    int32_t WaitFirmwareUpgrade();
    int32_t WaitDownloadResult();
    int32_t FinishInBandDownload();
    int32_t AnswerUploadStep();
    int32_t WaitUploadResult();
    int32_t FinishInBandUpload();
    int32_t FailInBandTransfer();

    /// At the end of an in-band upload: a transfer the panel reported failed
    /// fails the task, a pending abort cancels it; true when either ended it.
    bool EndFailedOrAbortedUpload();
    /// A transfer failure reported now: the task fails with `code` and 218
    /// is posted (any thread).
    void ReportTransferFailure(int32_t code);
    /// The products (Cfg_ProductNo) whose correction files take the transfer
    /// variant of the update file.
    bool UsesTransferVariant();

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2TransferFlow>;
        static const Wait kAsyncCmdAck;
        static std::span<const drv::WaitEntry<CQ2TransferFlow>> All();
    };

    /// The end of a task of this flow's commands (the task result rows, on
    /// Q2_FSM's thread): a failed or canceled one removes the files its
    /// transfer wrote under the work directory (the files staged for the
    /// panel, or the file the panel sent), a successful one keeps them.
    void OnTransferTaskEnded(int32_t cmd, bool succeeded);

private:
    /// The uploaded file at `source` copied over `target`; 0, or 11 logged
    /// (an empty file among them). A failure leaves `target` as it was.
    int32_t DeliverCopy(const std::string& source, const std::string& target);
    /// The uploaded file at `source` of `fileType` converted at `target`
    /// (the file itself when the converter takes it as it is); 0, or 11 for
    /// a file that cannot be read or is empty, 16 for one that does not
    /// convert, each logged with its reason. A failure leaves `target` as it
    /// was.
    int32_t DeliverConverted(int32_t fileType, const std::string& source, const std::string& target);
    /// An uploaded correction or custom file of `fileType` converted at
    /// `target` (the hardware-template converters): 0 when done; 16 when the
    /// data is no file of its type; the write's code (11, 37) when the
    /// converted file could not be written, with the reason in `why`.
    int32_t ConvertUploadedFile(int32_t fileType, const std::string& target, std::span<const uint8_t> data,
                                std::string& why);

    /// A failure of this transfer has been reported (its task result is out).
    std::atomic<bool> m_transferFailReported{false};
};

} // namespace q2
