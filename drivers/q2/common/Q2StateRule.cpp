/*
 * Decides which detector state to set, from the machine's place, the current state and who asks,
 * and carries the decision out through the host. The driver's own requests are set directly, while
 * panel pushes pass time and state filters first. An accepted Ready push runs the rule a second
 * time, with the machine and the state read afresh.
 */
#include "drivers/q2/common/Q2StateRule.h"

#include "catalogue/CatalogueIds.h"
#include "platform/clock/TickClock.h"

namespace q2 {

void ApplyStateRule(IQ2StateHost& host, int32_t state, bool fromPanel)
{
    // A panel push that is taken goes round once more as the driver's own
    // Ready; a second round is never from the panel, so this ends.
    for (;;) {
        // One look at the machine per round decides every branch below.
        const Q2MachinePlace machine = host.StateMachinePlace();
        if (machine == Q2MachinePlace::kDisconnected) {
            host.SetState(ids::Enm_State_Unknown);
            return;
        }
        // Read before any SetState, because both the pending connect and the saved state depend on
        // the state being left.
        const int32_t current = host.CurrentState();
        if (current == ids::Enm_State_Unknown && state == ids::Enm_State_Ready) host.EndPendingConnect();

        if (!fromPanel) {
            // A Busy repeated while already Busy saves nothing; otherwise Busy itself would become
            // the state to return to.
            if (state == ids::Enm_State_Busy && state != current) host.SaveStateLeft(current);
            host.SetState(state);
            return;
        }

        // With 8000 ms since the last switch, a wake push passes its 6000 ms limit but a sleep
        // push fails its 12000 ms one; a push exactly at its limit is dropped.
        const uint32_t sinceSwitch = platform::TicksSince(host.SleepWakeTick());
        if (state == ids::Enm_State_Sleeping) {
            if (machine == Q2MachinePlace::kReady && sinceSwitch > kSleepPushQuietMs) {
                host.PostPanelSleeping();
                host.SetState(ids::Enm_State_Sleeping);
            }
            return;
        }
        if (state == ids::Enm_State_Ready && current == ids::Enm_State_Sleeping && sinceSwitch > kWakePushQuietMs) {
            host.StampSleepWake(platform::GetTickCount());
            host.PostPanelAwake();
        } else if (!(current == ids::Enm_State_Unknown && machine == Q2MachinePlace::kReady)) {
            return;
        }
        // Should the machine have disconnected meanwhile, the next round sets Unknown instead of
        // Ready.
        state = ids::Enm_State_Ready;
        fromPanel = false;
    }
}

Q2MachinePlace CQ2StateHostBase::StateMachinePlace()
{
    const int32_t machine = MachineState();
    if (machine == m_parts.disconnectedState) return Q2MachinePlace::kDisconnected;
    if (machine == m_parts.readyState) return Q2MachinePlace::kReady;
    return Q2MachinePlace::kElsewhere;
}

void CQ2StateHostBase::EndPendingConnect()
{
    // The exchange lets one caller alone complete the connect, even when the rule's second round
    // asks again. While a background command runs, the short circuit leaves the flag set.
    if (m_parts.backgroundCommand.load(std::memory_order_relaxed) == 0 && m_parts.connectPendingReady.exchange(false))
        SucceedConnect();
}

void CQ2StateHostBase::SaveStateLeft(int32_t state)
{
    m_parts.savedDetectorState.store(state, std::memory_order_relaxed);
}

uint32_t CQ2StateHostBase::SleepWakeTick() { return m_parts.sleepWakeTick.load(std::memory_order_relaxed); }

void CQ2StateHostBase::StampSleepWake(uint32_t tick) { m_parts.sleepWakeTick.store(tick, std::memory_order_relaxed); }

void CQ2StateHostBase::PostPanelSleeping() { PostToMachine(m_parts.panelSleepingMessage); }

void CQ2StateHostBase::PostPanelAwake() { PostToMachine(m_parts.panelAwakeMessage); }

} // namespace q2
