// The hand-offs of received bytes to the parts of the driver that own them
// (image channel, in-band transfer, status records, Wi-Fi scan list,
// offset and hardware templates, the free-sync mode; the offline images
// decode theirs in DetectorQ2OfflineImages). Until a part is in place its
// hand-off takes the bytes and does nothing with them, and its queries
// answer as for "nothing running"; each part replaces its own bodies here.
#include "drivers/q2/detector/DetectorQ2.h"
#include <limits>
#include <vector>

#include "drivers/q2/codecs/reports/WifiScanListReport.h"
#include "drivers/q2/image/ImageComposerHelper.h"
#include "drivers/q2/modes/FreeSyncAcquire.h"
#include "drivers/q2/modes/SequenceAcquire.h"

// --- Image channel --------------------------------------------------------------

namespace q2 {

// --- Status records, lists and stored data ------------------------------------------
void CDetectorQ2::BuildWifiScanListReport(std::span<const uint8_t> payload)
{
    const std::vector<uint8_t> block = q2::BuildWifiScanListReport(payload.data(), payload.size());
    FireClient(kWifiScanListEvent, 0, 0, block.data(), static_cast<int32_t>(block.size()));
}

// --- Flows ------------------------------------------------------------------------------

int32_t CDetectorQ2::SelectedHwTemplateIndex() { return -1; }

std::unique_ptr<AcquireImgMode> CDetectorQ2::NewFreeSyncAcquire() { return MakeMode<FreeSyncAcquire>(); }

std::unique_ptr<AcquireImgMode> CDetectorQ2::NewSequenceAcquire() { return MakeMode<SequenceAcquire>(); }

std::unique_ptr<AcquireImgMode> CDetectorQ2::NewDefaultAcquire() { return NewDefaultMode(); }

} // namespace q2
