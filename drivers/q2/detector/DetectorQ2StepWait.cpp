// The detector's side of its step waits (drivers/q2/common/Q2StepWaits.h):
// the step host that the flows' waits report to. On Q2_FSM's thread.
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "fpd/FpdResult.h"
#include "platform/log/Log.h"

namespace q2 {

void CDetectorQ2::StepHost::StepPost(uint32_t message) { m_detector.Post(message); }

void CDetectorQ2::StepHost::StepFail(int32_t code) { m_detector.FailTask(code); }

void CDetectorQ2::StepHost::StepSucceed() { m_detector.SucceedTask(); }

void CDetectorQ2::StepHost::StepCancel() { m_detector.CancelTask(); }

void CDetectorQ2::StepHost::StepState(int32_t state)
{
    if (state == drv::kResumeState)
        m_detector.RestoreState();
    else
        m_detector.ChangeState(state, false);
}

CLog* CDetectorQ2::StepHost::StepLog() { return m_detector.Log.Get(); }

} // namespace q2
