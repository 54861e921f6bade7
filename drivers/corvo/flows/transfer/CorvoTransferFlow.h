// CCorvoTransferFlow: the file and firmware transfers of Q2_FSM. The
// downloads to the panel (a firmware pack, a correction template), which wait
// for the answers to the enter request and to the download request, and the
// uploads from the panel (a correction file, the panel's log archive), which
// wait for the answer (the status flow's WaitTransferAck) and then for the
// panel's report that the file arrived and hand it to the client's
// destination. The update file prepares each transfer (CorvoUpdateFile.h).
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow); the update file
// is made on first use and goes with the flow, ending its transfer.
// Threads: every action and member on the machine's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "drivers/corvo/flows/CorvoFlow.h"
#include "drivers/shared/wait/StepWait.h"

namespace corvo {

class CQ2UpdateFile;

class CCorvoTransferFlow final : public CCorvoFlow {
public:
    explicit CCorvoTransferFlow(CDetectorQ2& detector);
    ~CCorvoTransferFlow();

    static CCorvoTransferFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CCorvoFlowSet::Transfer); }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t StartUpdateFirmware();
    int32_t StartDownloadCaliFile();
    int32_t DownloadFile();
    int32_t StartUploadCaliFile();
    int32_t StartUploadDetectorLog();
    int32_t TransferFinished();
    int32_t TransferFailed();
    /// The end of a task (the task result rows, on the machine's thread): a
    /// failed or canceled transfer task removes the files its transfer wrote
    /// under the work directory, a successful one keeps them.
    void OnTransferTaskEnded(int32_t command, bool succeeded);

    /// The transfer helper, made on first use (also the stored images'
    /// upload's).
    CQ2UpdateFile& UpdateFile();

    /// The flow's step waits: the download's two answers (1 when the wait
    /// ended).
    struct Waits {
        using Wait = drv::StepWait<CCorvoTransferFlow>;
        static const Wait kDownloadFile[2];
    };

private:
    /// A transfer task's start: Busy, answers afresh, the answer's limit,
    /// the transfer's file and device type.
    void BeginTransferTask(int32_t ackTimeoutMs, int32_t fileType, int32_t deviceType);
    /// A transfer that could not start: its task fails with 22, the state
    /// is resumed; false.
    bool TransferNotStarted();
    /// The panel's uploaded file of `fileType` handed to TransferPath: 0, or
    /// the task's failure code (11, 16).
    int32_t TakeUploadedFile(int32_t fileType);
    /// A download refused with `code` (the transfer ends, Ready); the enter
    /// request taken (the download requested); the download request taken;
    /// its silence.
    void FailDownload(int32_t code);
    void RequestDownload();
    void TakeDownloadAnswer();
    void EndDownloadTimedOut();

    std::unique_ptr<CQ2UpdateFile> m_updateFile;
};

} // namespace corvo
