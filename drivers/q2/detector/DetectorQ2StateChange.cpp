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

CDetectorQ2::StateHost::StateHost(CDetectorQ2& detector)
    : CQ2StateHostBase({detector.m_shared.backgroundCommand, detector.m_shared.connectPendingReady,
                          detector.m_shared.savedDetectorState, detector.m_shared.sleepWakeTick,
                          static_cast<int32_t>(q2state::kDisconnected), static_cast<int32_t>(q2state::kReady),
                          q2msg::kMsgPanelSleeping, q2msg::kMsgPanelAwake}),
      m_detector(detector)
{
}

int32_t CDetectorQ2::StateHost::CurrentState() { return m_detector.ReadAttrInt(ids::Attr_State); }

void CDetectorQ2::StateHost::SetState(int32_t state) { m_detector.SetDetectorState(state); }

int32_t CDetectorQ2::StateHost::MachineState() { return m_detector.MachineState(); }

void CDetectorQ2::StateHost::SucceedConnect() { m_detector.SucceedTask(); }

void CDetectorQ2::StateHost::PostToMachine(uint32_t message) { m_detector.Post(message); }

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
