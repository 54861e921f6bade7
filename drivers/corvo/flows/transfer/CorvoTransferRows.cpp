// Q2_FSM (the Corvo machine): the rows of the downloads and uploads of files.
// The uploads' answer is awaited by the status flow's WaitTransferAck, the one
// wait of every request whose report comes later (the Wi-Fi scan list's too).
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace transfer_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoTransferFlow;

constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kDownloading,              kTick,                          Act<&D::DownloadFile>,                  kDownloadAcknowledged},
    {kDownloadAcknowledged,     kMsgDownloadFailed,             nullptr,                                kReady},
    {kDownloadAcknowledged,     kMsgDownloadEndedPanelRestarts, nullptr,                                kResetWaitingStart},
    {kDownloadAcknowledged,     kMsgDownloadSucceeded,          nullptr,                                kReady},
    {kUploadingCaliFile,        kTick,                          Act<&CCorvoStatusFlow::WaitTransferAck>, kFsmStay},
    {kUploadingCaliFile,        kMsgStepFailed,                 nullptr,                                kReady},
    {kUploadingCaliFile,        kMsgUploadFinished,             Act<&D::TransferFinished>,              kReady},
    {kUploadingCaliFile,        kMsgUploadFailed,               Act<&D::TransferFailed>,                kReady},
    {kUploadingDetectorLog,     kTick,                          Act<&CCorvoStatusFlow::WaitTransferAck>, kFsmStay},
    {kUploadingDetectorLog,     kMsgStepFailed,                 nullptr,                                kReady},
    {kUploadingDetectorLog,     kMsgUploadFinished,             Act<&D::TransferFinished>,              kReady},
    {kUploadingDetectorLog,     kMsgUploadFailed,               Act<&D::TransferFailed>,                kReady},
};

} // namespace transfer_rows

FlowRows CorvoTransferRows() { return {"transfer", transfer_rows::kRows, {}}; }

} // namespace corvo
