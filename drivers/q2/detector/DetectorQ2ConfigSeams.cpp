// What the connection flow and the configuration reads ask of other parts of
// the driver: the plain acquisition mode of a trigger mode. Q2_FSM's thread.
#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/modes/FreeSyncAcquire.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "fpd/IFpdCalibration.h"

namespace q2 {

void CDetectorQ2::InstallModeForTrigger(int32_t trigger)
{
    if (trigger == ids::Enm_TriggerMode_FreeSync)
        m_modes.Install(MakeMode<FreeSyncAcquire>());
    else
        m_modes.Install(MakeMode<NormalAcquire>());
}

} // namespace q2
