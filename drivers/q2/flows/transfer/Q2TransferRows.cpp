// Q2_FSM: file transfer. The tasks that announce a download (firmware,
// correction file) or ask for an upload (correction file, the panel's log),
// the wait of an asynchronous command, and the in-band transfer over the
// image channel: download start, packets and end, the firmware apply wait,
// the completion reports, and the answers to the panel's upload steps.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/transfer/Q2TransferFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace transfer_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2TransferFlow;

constexpr uint32_t kTick = kFsmTickMessage;

constexpr FsmTransitionRow kRows[] = {
    // state                 event                      action                                      next
    {kReady,                 kEvUpdateFirmware,         Q2Action<&D::StartFirmwareUpgrade>::Row,    kDownloadAnnounced},
    {kReady,                 kEvDownloadCaliFile,       Q2Action<&D::StartDownloadCaliFile>::Row,   kDownloadAnnounced},
    {kDownloadAnnounced,     kTick,                     Q2Action<&D::DownloadFile>::Row,            kDownloadAcknowledged},
    {kDownloadAcknowledged,  kEvDownloadFailed,         nullptr,                                    kReady},
    {kDownloadAcknowledged,  kEvDownloadDropped,        nullptr,                                    kReady},
    {kDownloadAcknowledged,  kEvInBandDownload,         Q2Action<&D::StartInBandDownload>::Row,     kInBandStartSent},
    // A failed in-band start leaves the acknowledged download too.
    {kDownloadAcknowledged,  kEvTransferFailed,         Q2Action<&D::FailInBandTransfer>::Row,      kReady},
    {kReady,                 kEvUploadCaliFile,         Q2Action<&D::StartUploadCaliFile>::Row,     kUploadingCaliFile},
    {kUploadingCaliFile,     kTick,                     Q2Action<&D::WaitAsyncCmdFinish>::Row,      kFsmStay},
    {kUploadingCaliFile,     kEvSequenceAckFailed,      nullptr,                                    kReady},
    {kUploadingCaliFile,     kEvUploadFinished,         Q2Action<&D::FinishUpload>::Row,            kReady},
    {kUploadingCaliFile,     kEvUploadFailed,           Q2Action<&D::FailTransfer>::Row,            kReady},
    {kUploadingCaliFile,     kEvTransferFailed,         Q2Action<&D::FailTransfer>::Row,            kReady},
    {kUploadingCaliFile,     kEvUploadStartRequest,     Q2Action<&D::AnswerUploadStep>::Row,        kInBandTransfer},
    {kReady,                 kEvUploadDetectorLog,      Q2Action<&D::StartUploadDetectorLog>::Row,  kUploadingLog},
    {kUploadingLog,          kTick,                     Q2Action<&D::WaitAsyncCmdFinish>::Row,      kFsmStay},
    {kUploadingLog,          kEvUploadStartRequest,     Q2Action<&D::AnswerUploadStep>::Row,        kInBandTransfer},
    {kUploadingLog,          kEvSequenceAckFailed,      nullptr,                                    kReady},
    {kUploadingLog,          kEvUploadFinished,         Q2Action<&D::FinishUpload>::Row,            kReady},
    {kUploadingLog,          kEvUploadFailed,           Q2Action<&D::FailTransfer>::Row,            kReady},
    {kUploadingLog,          kEvTransferFailed,         Q2Action<&D::FailTransfer>::Row,            kReady},
    {kWifiScanListQuery,     kTick,                     Q2Action<&D::WaitAsyncCmdFinish>::Row,      kFsmStay},
    {kWifiScanListQuery,     kEvSequenceAckFailed,      nullptr,                                    kReady},
    {kWifiScanListQuery,     kEvWifiScanListReady,      Q2Action<&D::FinishTask>::Row,              kReady},
    // In-band transfer.
    {kInBandStartSent,       kTick,                     Q2Action<&D::WaitStartResponse>::Row,       kFsmStay},
    {kInBandStartSent,       kEvTransferStartResponse,  Q2Action<&D::SendInBandFile>::Row,          kInBandTransfer},
    {kInBandStartSent,       kEvTransferFailed,         Q2Action<&D::FailInBandTransfer>::Row,      kReady},
    {kInBandTransfer,        kTick,                     Q2Action<&D::WaitEndResponse>::Row,         kFsmStay},
    {kInBandTransfer,        kEvTransferEndResponse,    nullptr,                                    kCaliFileReportWait},
    {kInBandTransfer,        kEvFirmwareEndResponse,    nullptr,                                    kFirmwareApplying},
    {kInBandTransfer,        kEvUploadEndRequest,       Q2Action<&D::AnswerUploadStep>::Row,        kInBandUploadResult},
    {kInBandTransfer,        kEvTransferFailed,         Q2Action<&D::FailInBandTransfer>::Row,      kReady},
    {kFirmwareApplying,      kTick,                     Q2Action<&D::WaitFirmwareUpgrade>::Row,     kFsmStay},
    {kFirmwareApplying,      kEvFirmwareDownloaded,     nullptr,                                    kResetting},
    {kFirmwareApplying,      kEvFirmwareFailed,         Q2Action<&D::FailInBandTransfer>::Row,      kReady},
    {kFirmwareApplying,      kEvTransferSucceeded,      Q2Action<&D::FinishInBandDownload>::Row,    kReady},
    {kCaliFileReportWait,    kTick,                     Q2Action<&D::WaitDownloadResult>::Row,      kFsmStay},
    {kCaliFileReportWait,    kEvTransferSucceeded,      Q2Action<&D::FinishInBandDownload>::Row,    kReady},
    {kCaliFileReportWait,    kEvTransferFailed,         Q2Action<&D::FailInBandTransfer>::Row,      kReady},
    {kInBandUploadResult,    kTick,                     Q2Action<&D::WaitUploadResult>::Row,        kFsmStay},
    {kInBandUploadResult,    kEvUploadStartRequest,     Q2Action<&D::AnswerUploadStep>::Row,        kInBandTransfer},
    {kInBandUploadResult,    kEvTransferSucceeded,      Q2Action<&D::FinishInBandUpload>::Row,      kReady},
    {kInBandUploadResult,    kEvTransferFailed,         Q2Action<&D::FailInBandTransfer>::Row,      kReady},
};

} // namespace transfer_rows

Q2FlowRows Q2TransferRows() { return {"file transfer", transfer_rows::kRows, {}}; }

} // namespace q2
