// Q2_FSM: file transfer. The tasks that announce a download (firmware,
// correction file) or ask for an upload (correction file, the panel's log),
// the wait of an asynchronous command, and the in-band transfer over the
// image channel: download start, packets and end, the firmware apply wait,
// the completion reports, and the answers to the panel's upload steps.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/transfer/Q2TransferFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace transfer_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2TransferFlow;

// Each state and message pair occurs once, so no choice depends on row order. Downloads and
// uploads share kInBandTransfer, which does not record the direction: WaitEndResponse runs on its
// ticks either way, and the message picks the exit. A correction download leaves on
// kMsgTransferEndResponse for kCaliFileReportWait, firmware on kMsgFirmwareEndResponse for
// kFirmwareApplying, an upload on kMsgUploadEndRequest for kInBandUploadResult. From there another
// kMsgUploadStartRequest leads back to kInBandTransfer, so one task can run several start and end
// rounds before kMsgTransferSucceeded closes it. Rows with nullptr run no action of this flow and
// only change the state.
constexpr FsmTransitionRow kRows[] = {
    // state                 message                    action                                      next
    {kReady,                 kMsgUpdateFirmware,        Act<&D::StartFirmwareUpgrade>,              kDownloadAnnounced},
    {kReady,                 kMsgDownloadCaliFile,      Act<&D::StartDownloadCaliFile>,             kDownloadAnnounced},
    {kDownloadAnnounced,     kTick,                     Act<&D::DownloadFile>,                      kDownloadAcknowledged},
    {kDownloadAcknowledged,  kMsgDownloadFailed,        nullptr,                                    kReady},
    {kDownloadAcknowledged,  kMsgDownloadDropped,       nullptr,                                    kReady},
    {kDownloadAcknowledged,  kMsgInBandDownload,        Act<&D::StartInBandDownload>,               kInBandStartSent},
    // A failed in-band start leaves the acknowledged download too.
    {kDownloadAcknowledged,  kMsgTransferFailed,        Act<&D::FailInBandTransfer>,                kReady},
    {kReady,                 kMsgUploadCaliFile,        Act<&D::StartUploadCaliFile>,               kUploadingCaliFile},
    {kUploadingCaliFile,     kTick,                     Act<&D::WaitAsyncCmdFinish>,                kFsmStay},
    {kUploadingCaliFile,     kMsgSequenceAckFailed,     nullptr,                                    kReady},
    {kUploadingCaliFile,     kMsgUploadFinished,        Act<&D::FinishUpload>,                      kReady},
    {kUploadingCaliFile,     kMsgUploadFailed,          Act<&D::FailTransfer>,                      kReady},
    {kUploadingCaliFile,     kMsgTransferFailed,        Act<&D::FailTransfer>,                      kReady},
    {kUploadingCaliFile,     kMsgUploadStartRequest,    Act<&D::AnswerUploadStep>,                  kInBandTransfer},
    {kReady,                 kMsgUploadDetectorLog,     Act<&D::StartUploadDetectorLog>,            kUploadingLog},
    {kUploadingLog,          kTick,                     Act<&D::WaitAsyncCmdFinish>,                kFsmStay},
    {kUploadingLog,          kMsgUploadStartRequest,    Act<&D::AnswerUploadStep>,                  kInBandTransfer},
    {kUploadingLog,          kMsgSequenceAckFailed,     nullptr,                                    kReady},
    {kUploadingLog,          kMsgUploadFinished,        Act<&D::FinishUpload>,                      kReady},
    {kUploadingLog,          kMsgUploadFailed,          Act<&D::FailTransfer>,                      kReady},
    {kUploadingLog,          kMsgTransferFailed,        Act<&D::FailTransfer>,                      kReady},
    {kWifiScanListQuery,     kTick,                     Act<&D::WaitAsyncCmdFinish>,                kFsmStay},
    {kWifiScanListQuery,     kMsgSequenceAckFailed,     nullptr,                                    kReady},
    {kWifiScanListQuery,     kMsgWifiScanListReady,     Act<&D::FinishTask>,                        kReady},
    // In-band transfer.
    {kInBandStartSent,       kTick,                     Act<&D::WaitStartResponse>,                 kFsmStay},
    {kInBandStartSent,       kMsgTransferStartResponse, Act<&D::SendInBandFile>,                    kInBandTransfer},
    {kInBandStartSent,       kMsgTransferFailed,        Act<&D::FailInBandTransfer>,                kReady},
    {kInBandTransfer,        kTick,                     Act<&D::WaitEndResponse>,                   kFsmStay},
    {kInBandTransfer,        kMsgTransferEndResponse,   nullptr,                                    kCaliFileReportWait},
    {kInBandTransfer,        kMsgFirmwareEndResponse,   nullptr,                                    kFirmwareApplying},
    {kInBandTransfer,        kMsgUploadEndRequest,      Act<&D::AnswerUploadStep>,                  kInBandUploadResult},
    {kInBandTransfer,        kMsgTransferFailed,        Act<&D::FailInBandTransfer>,                kReady},
    {kFirmwareApplying,      kTick,                     Act<&D::WaitFirmwareUpgrade>,               kFsmStay},
    {kFirmwareApplying,      kMsgFirmwareDownloaded,    nullptr,                                    kResetting},
    {kFirmwareApplying,      kMsgFirmwareFailed,        Act<&D::FailInBandTransfer>,                kReady},
    {kFirmwareApplying,      kMsgTransferSucceeded,     Act<&D::FinishInBandDownload>,              kReady},
    {kCaliFileReportWait,    kTick,                     Act<&D::WaitDownloadResult>,                kFsmStay},
    {kCaliFileReportWait,    kMsgTransferSucceeded,     Act<&D::FinishInBandDownload>,              kReady},
    {kCaliFileReportWait,    kMsgTransferFailed,        Act<&D::FailInBandTransfer>,                kReady},
    {kInBandUploadResult,    kTick,                     Act<&D::WaitUploadResult>,                  kFsmStay},
    {kInBandUploadResult,    kMsgUploadStartRequest,    Act<&D::AnswerUploadStep>,                  kInBandTransfer},
    {kInBandUploadResult,    kMsgTransferSucceeded,     Act<&D::FinishInBandUpload>,                kReady},
    {kInBandUploadResult,    kMsgTransferFailed,        Act<&D::FailInBandTransfer>,                kReady},
};

} // namespace transfer_rows

// These rows are not a closed machine and have to be combined with those of other flows. No row
// here enters kWifiScanListQuery, though its wait and its end are handled here, and kResetting is
// entered after kMsgFirmwareDownloaded but has no row here to leave it. Likewise
// kDownloadAcknowledged has no tick row in this table, so here it is left on a message only. When
// a state is added, check that each way in also has a way back to kReady for its failure message.
// The table has static storage, so whatever the returned value keeps of it stays valid after the
// call.
drv::FlowRows Q2TransferRows() { return {"file transfer", transfer_rows::kRows, {}}; }

} // namespace q2
