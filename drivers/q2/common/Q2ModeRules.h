// The rules the Q2 drivers' calibration modes share: the correction option a
// gain or defect template run switches to, and which frames lower the count
// of frames an offset run skips. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace q2 {

/// The option a gain run applies over `recorded`: in the Acq2 flow (acq2)
/// by the product and whether the dark frame comes first (darkFirst), else
/// the first offset bit of `recorded` (hardware pre-, hardware post-,
/// software pre-offset), software post-offset when it has none.
int32_t GainTemplateOption(int32_t recorded, bool acq2, int32_t productNo, bool darkFirst);
/// The option a defect run applies: none in the Acq2 flow, else software
/// post-offset.
int32_t DefectTemplateOption(bool acq2);
/// Whether a frame with data prefix `frameKind` lowers the offset run's skip
/// count under `triggerMode`: under the free-sync trigger only the third
/// frame (kQ2WordImage23, the panel's dark frame) does, under any other every frame.
bool OffsetSkipCounts(int32_t triggerMode, int32_t frameKind);

} // namespace q2
