// The detector's side of its step waits (drivers/q2/common/Q2StepWaits.h):
// the step host, the start and wait shapes the flows call, and the generic
// acknowledgement wait built on them. On Q2_FSM's thread.
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "fpd/FpdResult.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2wait;

void CDetectorQ2::StepHost::StepPost(uint32_t event) { m_detector.PostMain(event); }

void CDetectorQ2::StepHost::StepFail(int32_t code) { m_detector.TaskFail(code); }

void CDetectorQ2::StepHost::StepSucceed() { m_detector.TaskSucceed(); }

void CDetectorQ2::StepHost::StepCancel() { m_detector.TaskCancel(); }

void CDetectorQ2::StepHost::StepState(int32_t state)
{
    m_detector.ChangeState(state == kQ2ResumeState ? m_detector.m_resumeState.Get() : state, false);
}

CLog* CDetectorQ2::StepHost::StepLog() { return m_detector.Log.Get(); }

// The wait of the single-request tasks: the answer to the last request.
// Ready asks for Unknown while disconnected (ChangeState's first rule), else
// Ready, which also completes a pending connect.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kAck{
    "WaitAck", 1, AnswerToLastRequest(), WithinWait(),
    q2outcome::kNoAnswer<CDetectorQ2>,
    q2outcome::kRefused<CDetectorQ2>,
    {{Restart(), Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd), Succeed(),
      ToState(ids::Enm_State_Ready)},
     1},
};

int32_t CDetectorQ2::WaitAck() { return m_stepWaits.Run(*this, Waits::kAck).result; }

} // namespace q2
