// CDetectorQ2::ChangeState: the shared state rule (q2::ApplyStateRule) over
// this detector, by which the flows and the panel's status pushes set
// Attr_State, with the plain requests every flow makes (MarkBusy, MarkReady,
// RestoreState); and the progress counters of transfers and template
// generation.
#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2StateRule.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

void CDetectorQ2::MarkBusy() { ChangeState(ids::Enm_State_Busy, false); }

void CDetectorQ2::MarkReady() { ChangeState(ids::Enm_State_Ready, false); }

void CDetectorQ2::RestoreState() { ChangeState(m_resumeState.Get(), false); }

void CDetectorQ2::ChangeState(int32_t newState, bool fromPanel)
{
    ApplyStateRule(m_stateHost, newState, fromPanel);
}

Q2MachinePlace CDetectorQ2::StateHost::StateMachinePlace()
{
    const int32_t machine = m_detector.MachineState();
    if (machine == static_cast<int32_t>(q2state::kDisconnected)) return Q2MachinePlace::kDisconnected;
    if (machine == static_cast<int32_t>(q2state::kReady)) return Q2MachinePlace::kReady;
    return Q2MachinePlace::kElsewhere;
}

int32_t CDetectorQ2::StateHost::CurrentState() { return m_detector.ReadAttrInt(ids::Attr_State); }

void CDetectorQ2::StateHost::SetState(int32_t state) { m_detector.SetDetectorState(state); }

void CDetectorQ2::StateHost::EndPendingConnect()
{
    Q2SharedState& shared = m_detector.m_shared;
    if (shared.backgroundCommand.load(std::memory_order_relaxed) == 0 && shared.connectPendingReady.exchange(false))
        m_detector.SucceedTask();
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

void CDetectorQ2::StateHost::PostPanelSleeping() { m_detector.Post(q2msg::kMsgPanelSleeping); }

void CDetectorQ2::StateHost::PostPanelAwake() { m_detector.Post(q2msg::kMsgPanelAwake); }

void CDetectorQ2::ResetProgress()
{
    m_progressBase.store(0, std::memory_order_relaxed);
    WriteAttrInt(ids::Attr_FWUpdateProgress, 0); // m_progress
    WriteAttrInt(ids::Attr_ImageTransProgress, 0);
    WriteAttrInt(ids::Attr_TransactionProgress, 0);
}

void CDetectorQ2::AddProgress(int32_t n)
{
    const int32_t progress = m_progressBase.load(std::memory_order_relaxed) + n;
    WriteAttrInt(ids::Attr_FWUpdateProgress, progress); // m_progress
    WriteAttrInt(ids::Attr_ImageTransProgress, progress);
    WriteAttrInt(ids::Attr_TransactionProgress, progress);
}

} // namespace q2
