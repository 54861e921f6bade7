// corvo::CDetectorQ2's detector state (Attr_State) as the tasks and the
// receive path change it: a task's own Busy and Ready, the way back to the
// state a task left, and the update at a task's end or on the panel's sleep
// and wake pushes, all through the shared state rule (q2::ApplyStateRule)
// over this detector. Any thread; the state is set through
// CDetectorBase::SetDetectorState.
#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/q2/common/Q2StateRule.h"

namespace corvo {

void CDetectorQ2::MarkBusy() { UpdateDetectorState(ids::Enm_State_Busy, false); }

void CDetectorQ2::MarkReady() { UpdateDetectorState(ids::Enm_State_Ready, false); }

void CDetectorQ2::RestoreState() { UpdateDetectorState(ResumeState.Get(), false); }

void CDetectorQ2::UpdateDetectorState(int32_t state, bool fromPanel)
{
    q2::ApplyStateRule(m_stateHost, state, fromPanel);
}

q2::Q2MachinePlace CDetectorQ2::StateHost::StateMachinePlace()
{
    const int32_t machine = m_detector.MachineState();
    if (machine == static_cast<int32_t>(corvostate::kDisconnected)) return q2::Q2MachinePlace::kDisconnected;
    if (machine == static_cast<int32_t>(corvostate::kReady)) return q2::Q2MachinePlace::kReady;
    return q2::Q2MachinePlace::kElsewhere;
}

int32_t CDetectorQ2::StateHost::CurrentState() { return m_detector.State.Get(); }

void CDetectorQ2::StateHost::SetState(int32_t state) { m_detector.SetDetectorState(state); }

void CDetectorQ2::StateHost::EndPendingConnect()
{
    CorvoSharedState& shared = m_detector.m_shared;
    if (shared.backgroundCommand.load(std::memory_order_relaxed) == 0 &&
        shared.connectPendingReady.exchange(false, std::memory_order_relaxed))
        m_detector.SucceedTask(ids::Cmd_Connect);
}

void CDetectorQ2::StateHost::SaveStateLeft(int32_t state)
{
    m_detector.m_shared.savedDetectorState.store(state, std::memory_order_relaxed);
}

uint32_t CDetectorQ2::StateHost::SleepWakeTick()
{
    return m_detector.m_shared.sleepWakeTick.load(std::memory_order_relaxed);
}

void CDetectorQ2::StateHost::StampSleepWake(uint32_t tick)
{
    m_detector.m_shared.sleepWakeTick.store(tick, std::memory_order_relaxed);
}

void CDetectorQ2::StateHost::PostPanelSleeping() { m_detector.Post(corvomsg::kMsgPanelSleeping); }

void CDetectorQ2::StateHost::PostPanelAwake() { m_detector.Post(corvomsg::kMsgPanelAwake); }

} // namespace corvo
