// corvo::CDetectorQ2's detector state (Attr_State) as the tasks and the
// receive path change it: a task's own Busy and Ready, the way back to the
// state a task left, and the update at a task's end or on the panel's sleep
// and wake notices. Any thread; the state is set through
// CDetectorBase::SetDetectorState.
#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "platform/clock/TickClock.h"

namespace corvo {

namespace corvodetectorstate {

/// A sleep notice within this long of the last switch is not taken, ms.
constexpr uint32_t kSleepNoticeQuietMs = 12000;
/// A wake notice within this long of the last switch is not taken, ms.
constexpr uint32_t kWakeNoticeQuietMs = 6000;

} // namespace corvodetectorstate

using namespace corvodetectorstate;

void CDetectorQ2::MarkBusy()
{
    if (MachineState() == static_cast<int32_t>(corvostate::kDisconnected)) {
        SetDetectorState(ids::Enm_State_Unknown);
        return;
    }
    const int32_t state = State.Get();
    if (state != ids::Enm_State_Busy) m_shared.savedDetectorState.store(state, std::memory_order_relaxed);
    SetDetectorState(ids::Enm_State_Busy);
}

void CDetectorQ2::MarkReady()
{
    if (MachineState() == static_cast<int32_t>(corvostate::kDisconnected)) {
        SetDetectorState(ids::Enm_State_Unknown);
        return;
    }
    if (State.Get() == ids::Enm_State_Unknown && m_shared.backgroundCommand.load(std::memory_order_relaxed) == 0 &&
        m_shared.reconnectPending.exchange(false, std::memory_order_relaxed))
        SucceedTask(ids::Cmd_Connect);
    SetDetectorState(ids::Enm_State_Ready);
}

void CDetectorQ2::UpdateDetectorState(int32_t state, bool fromPanel)
{
    // A wake or ready notice goes round once more as a task's end with Ready.
    for (;;) {
        // Disconnected: Unknown, whatever was reported.
        if (MachineState() == static_cast<int32_t>(corvostate::kDisconnected)) {
            SetDetectorState(ids::Enm_State_Unknown);
            return;
        }
        // Ready after Unknown ends a pending reconnect as the connect's success.
        const int32_t current = State.Get();
        if (current == ids::Enm_State_Unknown && state == ids::Enm_State_Ready &&
            m_shared.backgroundCommand.load(std::memory_order_relaxed) == 0 &&
            m_shared.reconnectPending.exchange(false, std::memory_order_relaxed))
            SucceedTask(ids::Cmd_Connect);
        // The driver's own report: taken as it is (Busy keeps the state it left).
        if (!fromPanel) {
            if (state == ids::Enm_State_Busy && state != current)
                m_shared.savedDetectorState.store(current, std::memory_order_relaxed);
            SetDetectorState(state);
            return;
        }
        // The panel's notices of sleep and wake, each after a quiet time.
        const uint32_t sinceSwitch = platform::GetTickCount() - m_shared.sleepWakeTick.load(std::memory_order_relaxed);
        if (state == ids::Enm_State_Sleeping) {
            if (MachineState() == static_cast<int32_t>(corvostate::kReady) && sinceSwitch > kSleepNoticeQuietMs) {
                Post(corvomsg::kMsgPanelSleeping);
                SetDetectorState(ids::Enm_State_Sleeping);
            }
            return;
        }
        if (state == ids::Enm_State_Ready && current == ids::Enm_State_Sleeping && sinceSwitch > kWakeNoticeQuietMs) {
            m_shared.sleepWakeTick.store(platform::GetTickCount(), std::memory_order_relaxed);
            Post(corvomsg::kMsgPanelAwake);
        } else if (!(current == ids::Enm_State_Unknown && MachineState() == static_cast<int32_t>(corvostate::kReady))) {
            return;
        }
        state = ids::Enm_State_Ready;
        fromPanel = false;
    }
}

void CDetectorQ2::RestoreState() { UpdateDetectorState(ResumeState.Get(), false); }

} // namespace corvo
