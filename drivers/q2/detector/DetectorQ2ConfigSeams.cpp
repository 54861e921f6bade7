// What the connection flow and the configuration reads ask of parts of the
// driver that come later: the correction-option switch and its check (the
// correction options), the image composer's initialisation (the image path)
// and the plain acquisition mode of a trigger mode. Until a part is in place
// its body here keeps the simplest sound behaviour: the option is applied in
// software, any option is valid and the composer is left as it is. Each part
// replaces its own bodies. Q2_FSM's thread.
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2ConnectIds.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "fpd/IFpdCalibration.h"

int32_t CDetectorQ2::ValidateCorrectOption(DeviceConfigRecord record, int32_t option) { return 0; }

void CDetectorQ2::InstallModeForTrigger(int32_t trigger)
{
    SetAcquireImgMode(trigger == q2conn::kTriggerFreeSync ? NewFreeSyncAcquire() : new NormalAcquire(this));
}
