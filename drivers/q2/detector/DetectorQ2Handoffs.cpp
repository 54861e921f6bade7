// The hand-offs of received bytes to the parts of the driver that own them
// (image channel, in-band transfer, status records, Wi-Fi scan list,
// offline images, offset and hardware templates, the
// free-sync mode). Until a part is in place its hand-off takes the bytes
// and does nothing with them, and its queries answer as for "nothing
// running"; each part replaces its own bodies here.
#include "drivers/q2/detector/DetectorQ2.h"
#include <limits>

#include "drivers/q2/image/ImageComposerHelper.h"
#include "drivers/q2/modes/FreeSyncAcquire.h"
#include "drivers/q2/modes/SequenceAcquire.h"

namespace {
/// FileTransferContext's code "unexpected step": no transfer runs.
constexpr int32_t kNoTransferRunning = 1;
/// FileTransferContext's code "file not open".
constexpr int32_t kNoTransferFile = 3;
} // namespace

// --- Image channel --------------------------------------------------------------


// --- In-band transfer ------------------------------------------------------------

int32_t CDetectorQ2::OnTransferFilePacket(std::span<const uint8_t> packet) { return kNoTransferFile; }

int32_t CDetectorQ2::OnTransferStepFrame(std::span<const uint8_t, 512> record) { return kNoTransferRunning; }

CDetectorQ2::TransferInfo CDetectorQ2::InBandTransferInfo() { return {}; }

void CDetectorQ2::ResetInBandTransfer() {}

// --- Status records, lists and stored data ------------------------------------------

void CDetectorQ2::UpdateWifiLinkStatus(std::span<const uint8_t> record) {}
void CDetectorQ2::DecodeDeviceInfo(std::span<const uint8_t> payload) {}
void CDetectorQ2::DecodeShockLog(std::span<const uint8_t> payload) {}
void CDetectorQ2::DecodeShockLogByLevel(std::span<const uint8_t> payload) {}
void CDetectorQ2::BuildWifiScanListReport(std::span<const uint8_t> payload) {}
void CDetectorQ2::DecodeOfflineImageList(std::span<const uint8_t> payload) {}

// --- Flows ------------------------------------------------------------------------------

uint32_t CDetectorQ2::DarkCaptureTimeMs() { return 0; }

int32_t CDetectorQ2::SelectedHwTemplateIndex() { return -1; }

AcquireImgMode* CDetectorQ2::NewFreeSyncAcquire() { return new FreeSyncAcquire(this); }

AcquireImgMode* CDetectorQ2::NewSequenceAcquire() { return new SequenceAcquire(this); }

AcquireImgMode* CDetectorQ2::NewDefaultAcquire() { return NewDefaultMode(); }

void CDetectorQ2::ForgetAnnouncedImages()
{
    // The count only goes down to 0.
    Composer().AddExpectedImages(std::numeric_limits<int32_t>::min());
}

int32_t CDetectorQ2::DynamicAbort()
{
    InstallDefaultMode();
    return 1;
}
