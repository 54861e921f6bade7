// CDetectorQ2::ChangeState: the rules by which the flows and the panel's
// status pushes set Attr_State, with the plain requests every flow makes
// (MarkBusy, MarkReady, RestoreState); and the progress counters of
// transfers and template generation.
#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "platform/clock/TickClock.h"

namespace q2 {

namespace {

/// How long the panel must have been awake before a status push may report
/// it asleep, and asleep before one may report it ready again (ms).
constexpr uint32_t kAwakeBeforeSleepMs = 12000;
constexpr uint32_t kAsleepBeforeReadyMs = 6000;

} // namespace

void CDetectorQ2::MarkBusy() { ChangeState(ids::Enm_State_Busy, false); }

void CDetectorQ2::MarkReady() { ChangeState(ids::Enm_State_Ready, false); }

void CDetectorQ2::RestoreState() { ChangeState(m_resumeState.Get(), false); }

void CDetectorQ2::ChangeState(int32_t newState, bool conditional)
{
    int32_t request = newState;
    // The rules are tried from the top again after each rewrite of the
    // request; a rewrite always makes it unconditional, so this ends.
    for (;;) {
        const int32_t machine = MachineState();
        if (machine == static_cast<int32_t>(q2state::kDisconnected)) {
            SetDetectorState(ids::Enm_State_Unknown);
            return;
        }
        const int32_t current = ReadAttrInt(ids::Attr_State);
        // The connect task ends when the detector first becomes ready.
        if (current == ids::Enm_State_Unknown && request == ids::Enm_State_Ready &&
            m_shared.panelProcedure.load(std::memory_order_relaxed) == 0 && m_shared.connectPendingReady.exchange(false))
            SucceedTask();

        if (!conditional) {
            if (request == ids::Enm_State_Busy && request != current)
                m_shared.savedState.store(current, std::memory_order_relaxed);
            SetDetectorState(request);
            return;
        }

        const uint32_t sinceWake = platform::TicksSince(m_shared.sleepWakeTick.load(std::memory_order_relaxed));
        if (request == ids::Enm_State_Sleeping) {
            if (machine == static_cast<int32_t>(q2state::kReady) && sinceWake > kAwakeBeforeSleepMs) {
                Post(q2msg::kMsgPanelSleeping);
                SetDetectorState(ids::Enm_State_Sleeping);
            }
            return;
        }
        if (request == ids::Enm_State_Ready && current == ids::Enm_State_Sleeping && sinceWake > kAsleepBeforeReadyMs) {
            m_shared.sleepWakeTick.store(platform::GetTickCount(), std::memory_order_relaxed);
            Post(q2msg::kMsgPanelAwake);
            conditional = false;
            continue;
        }
        if (current == ids::Enm_State_Unknown && machine == static_cast<int32_t>(q2state::kReady)) {
            request = ids::Enm_State_Ready;
            conditional = false;
            continue;
        }
        return;
    }
}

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
