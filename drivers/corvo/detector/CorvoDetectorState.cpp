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

CDetectorQ2::StateHost::StateHost(CDetectorQ2& detector)
    : q2::CQ2StateHostBase({detector.m_shared.backgroundCommand, detector.m_shared.connectPendingReady,
                          detector.m_shared.savedDetectorState, detector.m_shared.sleepWakeTick,
                          static_cast<int32_t>(corvostate::kDisconnected), static_cast<int32_t>(corvostate::kReady),
                          corvomsg::kMsgPanelSleeping, corvomsg::kMsgPanelAwake}),
      m_detector(detector)
{
}

int32_t CDetectorQ2::StateHost::CurrentState() { return m_detector.State.Get(); }

void CDetectorQ2::StateHost::SetState(int32_t state) { m_detector.SetDetectorState(state); }

int32_t CDetectorQ2::StateHost::MachineState() { return m_detector.MachineState(); }

void CDetectorQ2::StateHost::SucceedConnect() { m_detector.SucceedTask(ids::Cmd_Connect); }

void CDetectorQ2::StateHost::PostToMachine(uint32_t message) { m_detector.Post(message); }

} // namespace corvo
