#include "drivers/q2/common/Q2StateRule.h"

#include "catalogue/CatalogueIds.h"
#include "platform/clock/TickClock.h"

namespace q2 {

void ApplyStateRule(IQ2StateHost& host, int32_t state, bool fromPanel)
{
    // A panel notice that is taken goes round once more as the driver's own
    // Ready; a second round is never from the panel, so this ends.
    for (;;) {
        // One look at the machine per round decides every branch below.
        const Q2MachinePlace machine = host.StateMachinePlace();
        if (machine == Q2MachinePlace::kDisconnected) {
            host.SetState(ids::Enm_State_Unknown);
            return;
        }
        const int32_t current = host.CurrentState();
        if (current == ids::Enm_State_Unknown && state == ids::Enm_State_Ready) host.EndPendingConnect();

        if (!fromPanel) {
            if (state == ids::Enm_State_Busy && state != current) host.SaveStateLeft(current);
            host.SetState(state);
            return;
        }

        const uint32_t sinceSwitch = platform::TicksSince(host.SleepWakeTick());
        if (state == ids::Enm_State_Sleeping) {
            if (machine == Q2MachinePlace::kReady && sinceSwitch > kSleepNoticeQuietMs) {
                host.PostPanelSleeping();
                host.SetState(ids::Enm_State_Sleeping);
            }
            return;
        }
        if (state == ids::Enm_State_Ready && current == ids::Enm_State_Sleeping && sinceSwitch > kWakeNoticeQuietMs) {
            host.StampSleepWake(platform::GetTickCount());
            host.PostPanelAwake();
        } else if (!(current == ids::Enm_State_Unknown && machine == Q2MachinePlace::kReady)) {
            return;
        }
        state = ids::Enm_State_Ready;
        fromPanel = false;
    }
}

} // namespace q2
