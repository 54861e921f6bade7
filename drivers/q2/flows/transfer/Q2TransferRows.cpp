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
constexpr uint32_t kLogUpload = 53;
constexpr uint32_t kCaliUpload = 54;
constexpr uint32_t kDownloadAnnounced = 57;
constexpr uint32_t kAcknowledged = kDownloadAcknowledged; // 58
constexpr uint32_t kPanelRestart = 50;
constexpr uint32_t kScanListWait = 76;
constexpr uint32_t kStartSent = 116;
constexpr uint32_t kEndWait = 117;
constexpr uint32_t kApplying = kFirmwareApplying; // 118
constexpr uint32_t kReportWait = 119;
constexpr uint32_t kUploadResult = 120;

constexpr FsmTransitionRow kRows[] = {
    // state             event                      action                                     next
    {kReady,             kEvUpdateFirmware,         Q2Action<&D::StartFirmwareUpgrade>::Row,   kDownloadAnnounced},
    {kReady,             kEvDownloadCaliFile,       Q2Action<&D::StartDownloadCaliFile>::Row,  kDownloadAnnounced},
    {kDownloadAnnounced, kTick,                     Q2Action<&D::DownloadFile>::Row,           kAcknowledged},
    {kAcknowledged,      kEvDownloadFailed,         nullptr,                                   kReady},
    {kAcknowledged,      kEvDownloadDropped,        nullptr,                                   kReady},
    {kAcknowledged,      kEvInBandDownload,         Q2Action<&D::StartInBandDownload>::Row,    kStartSent},
    // A failed in-band start leaves the acknowledged download too.
    {kAcknowledged,      kEvTransferFailed,         Q2Action<&D::FailInBandTransfer>::Row,     kReady},
    {kReady,             kEvUploadCaliFile,         Q2Action<&D::StartUploadCaliFile>::Row,    kCaliUpload},
    {kCaliUpload,        kTick,                     Q2Action<&D::WaitAsyncCmdFinish>::Row,     kFsmStay},
    {kCaliUpload,        kEvSequenceAckFailed,      nullptr,                                   kReady},
    {kCaliUpload,        kEvUploadFinished,         Q2Action<&D::FinishUpload>::Row,           kReady},
    {kCaliUpload,        kEvUploadFailed,           Q2Action<&D::FailTransfer>::Row,           kReady},
    {kCaliUpload,        kEvTransferFailed,         Q2Action<&D::FailTransfer>::Row,           kReady},
    {kCaliUpload,        kEvUploadStartRequest,     Q2Action<&D::AnswerUploadStep>::Row,       kEndWait},
    {kReady,             kEvUploadDetectorLog,      Q2Action<&D::StartUploadDetectorLog>::Row, kLogUpload},
    {kLogUpload,         kTick,                     Q2Action<&D::WaitAsyncCmdFinish>::Row,     kFsmStay},
    {kLogUpload,         kEvUploadStartRequest,     Q2Action<&D::AnswerUploadStep>::Row,       kEndWait},
    {kLogUpload,         kEvSequenceAckFailed,      nullptr,                                   kReady},
    {kLogUpload,         kEvUploadFinished,         Q2Action<&D::FinishUpload>::Row,           kReady},
    {kLogUpload,         kEvUploadFailed,           Q2Action<&D::FailTransfer>::Row,           kReady},
    {kLogUpload,         kEvTransferFailed,         Q2Action<&D::FailTransfer>::Row,           kReady},
    {kScanListWait,      kTick,                     Q2Action<&D::WaitAsyncCmdFinish>::Row,     kFsmStay},
    {kScanListWait,      kEvSequenceAckFailed,      nullptr,                                   kReady},
    {kScanListWait,      kEvWifiScanListReady,      Q2Action<&D::FinishTask>::Row,             kReady},
    // In-band transfer.
    {kStartSent,         kTick,                     Q2Action<&D::WaitStartResponse>::Row,      kFsmStay},
    {kStartSent,         kEvTransferStartResponse,  Q2Action<&D::SendInBandFile>::Row,         kEndWait},
    {kStartSent,         kEvTransferFailed,         Q2Action<&D::FailInBandTransfer>::Row,     kReady},
    {kEndWait,           kTick,                     Q2Action<&D::WaitEndResponse>::Row,        kFsmStay},
    {kEndWait,           kEvTransferEndResponse,    nullptr,                                   kReportWait},
    {kEndWait,           kEvFirmwareEndResponse,    nullptr,                                   kApplying},
    {kEndWait,           kEvUploadEndRequest,       Q2Action<&D::AnswerUploadStep>::Row,       kUploadResult},
    {kEndWait,           kEvTransferFailed,         Q2Action<&D::FailInBandTransfer>::Row,     kReady},
    {kApplying,          kTick,                     Q2Action<&D::WaitFirmwareUpgrade>::Row,    kFsmStay},
    {kApplying,          kEvFirmwareDownloaded,     nullptr,                                   kPanelRestart},
    {kApplying,          kEvFirmwareFailed,         Q2Action<&D::FailInBandTransfer>::Row,     kReady},
    {kApplying,          kEvTransferSucceeded,      Q2Action<&D::FinishInBandDownload>::Row,   kReady},
    {kReportWait,        kTick,                     Q2Action<&D::WaitDownloadResult>::Row,     kFsmStay},
    {kReportWait,        kEvTransferSucceeded,      Q2Action<&D::FinishInBandDownload>::Row,   kReady},
    {kReportWait,        kEvTransferFailed,         Q2Action<&D::FailInBandTransfer>::Row,     kReady},
    {kUploadResult,      kTick,                     Q2Action<&D::WaitUploadResult>::Row,       kFsmStay},
    {kUploadResult,      kEvUploadStartRequest,     Q2Action<&D::AnswerUploadStep>::Row,       kEndWait},
    {kUploadResult,      kEvTransferSucceeded,      Q2Action<&D::FinishInBandUpload>::Row,     kReady},
    {kUploadResult,      kEvTransferFailed,         Q2Action<&D::FailInBandTransfer>::Row,     kReady},
};

} // namespace transfer_rows

Q2FlowRows Q2TransferRows() { return {"file transfer", transfer_rows::kRows, {}}; }

} // namespace q2
