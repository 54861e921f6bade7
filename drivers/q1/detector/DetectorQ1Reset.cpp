// CDetectorQ1's reset and recover tasks and the outer exposure switch. A
// reset (0x01) or recover (0x72) is acknowledged, then the panel restarts:
// a second later the driver polls it with the user block read (0x75),
// numbered 1 as a restarted panel expects, once a second until it answers
// or Cfg_ResetTimeout seconds have passed (state 19). The exposure switch
// (0x08) prohibits or enables the panel's outer exposure input. All run on
// Q1_FSM's thread.
#include <cstdint>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/detector/Q1StepWaits.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/proto/Q1Requests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace {

constexpr int32_t kServiceAckLimitMs = 2000;
/// From the acknowledgement to the first poll, and between polls.
constexpr int32_t kPollIntervalMs = 1000;
/// A restarted panel counts from 1.
constexpr uint8_t kRestartSequence = 1;
constexpr uint8_t kPollAccepted = 0x80;
constexpr uint8_t kPollBusy = 0x86;

} // namespace

/// In a namespace of its own: a unity batch may join this source with
/// another that has a helper of the same name.
namespace q1_reset_tasks {

int32_t Since(uint32_t tick) { return static_cast<int32_t>(platform::GetTickCount() - tick); }

} // namespace q1_reset_tasks

// --- Reset and recover --------------------------------------------------------

int32_t CDetectorQ1::StartReset()
{
    CQ1RequestT<kQ1CmdReset> reset;
    return StartTask(reset);
}

int32_t CDetectorQ1::StartRecover()
{
    CQ1RequestT<kQ1CmdRecover> recover;
    return StartTask(recover);
}

int32_t CDetectorQ1::WaitReset() { return WaitRestart(StepWaitTable::kResetAck); }

int32_t CDetectorQ1::WaitRecover() { return WaitRestart(StepWaitTable::kRecoverAck); }

void CDetectorQ1::PollRestartedPanel()
{
    Responses().Clear();
    m_link.AdoptSequenceNumber(kRestartSequence);
    CQ1RequestT<kQ1CmdReadConfig> read;
    SendCmd(read);
}

// Without the acknowledgement the message leaves the state for Not
// connected: the panel's state is unknown, and a connect must be possible.
const CDetectorQ1::StepWaitTable::Wait CDetectorQ1::StepWaitTable::kResetAck{
    "Reset", 1, q2::q2wait::SuccessTo(kQ1CmdReset), q2::q2wait::Exactly(kServiceAckLimitMs),
    {{q2::q2wait::Done(), q2::q2wait::Post(q1msg::kMsgResetNotAcknowledged), q2::q2wait::Fail(fpd::kResponseTimeout),
      q2::q2wait::ToState(ids::Enm_State_Unknown)},
     0},
    {},
    {{}, 0}};
const CDetectorQ1::StepWaitTable::Wait CDetectorQ1::StepWaitTable::kRecoverAck{
    "Recover", 1, q2::q2wait::SuccessTo(kQ1CmdRecover), q2::q2wait::Exactly(kServiceAckLimitMs),
    {{q2::q2wait::Done(), q2::q2wait::Post(q1msg::kMsgRecoverNotAcknowledged), q2::q2wait::Fail(fpd::kResponseTimeout),
      q2::q2wait::ToState(ids::Enm_State_Unknown)},
     0},
    {},
    {{}, 0}};

int32_t CDetectorQ1::WaitRestart(const StepWaitTable::Wait& ack)
{
    // Waiting, or acknowledged now (the restart begins), or timed out.
    if (m_stepWaits.Run(*this, ack).step != 0) return 0;
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed) || steps.step.load(std::memory_order_relaxed) != 2) return 0;
    if (q1_reset_tasks::Since(steps.stepTick.load(std::memory_order_relaxed)) < kPollIntervalMs) return 0;
    PollRestartedPanel();
    steps.Restart(); // the reset time-out counts from the first poll
    return 1;
}

int32_t CDetectorQ1::WaitFpdInit()
{
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed)) return 0; // its end is posted
    CLog* log = Log.Get();
    uint8_t ack = 0;
    if (!GetAck(kQ1CmdReadConfig, ack) || ack == kPollBusy) {
        const int32_t passed = q1_reset_tasks::Since(steps.startTick.load(std::memory_order_relaxed));
        if (int64_t{passed} > int64_t{ReadAttrInt(ids::Cfg_ResetTimeout)} * 1000) {
            steps.done.store(true, std::memory_order_relaxed);
            if (log != nullptr) log->warn("WaitFpdInit failed, Timeout = %d", passed);
            Post(q1msg::kMsgPanelDidNotStart);
            TaskFailed(fpd::kResponseTimeout);
            SetDetectorState(ids::Enm_State_Unknown);
        } else if (q1_reset_tasks::Since(steps.stepTick.load(std::memory_order_relaxed)) > kPollIntervalMs) {
            PollRestartedPanel();
            steps.stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        }
        return 0;
    }
    steps.done.store(true, std::memory_order_relaxed);
    if (ack == kPollAccepted) {
        Post(q1msg::kMsgPanelStarted);
        TakeUserRead("Apply detector config parameters failed", "Apply detector config failed");
        TaskSucceeded();
        SetDetectorState(ids::Enm_State_Ready);
        return 1;
    }
    if (log != nullptr) log->alarm("Config reading failed, returned ACK 0x%02x", ack);
    Post(q1msg::kMsgPanelDidNotStart);
    TaskFailed(fpd::kDetGeneralError);
    SetDetectorState(ids::Enm_State_Unknown);
    return 1;
}

// --- The outer exposure switch --------------------------------------------------

int32_t CDetectorQ1::StartProhibitOutExp()
{
    CQ1Request_UserExpEnable prohibit(false);
    return StartTask(prohibit);
}

int32_t CDetectorQ1::StartEnableOutExp()
{
    CQ1Request_UserExpEnable enable(true);
    return StartTask(enable);
}

const CDetectorQ1::StepWaitTable::Wait CDetectorQ1::StepWaitTable::kOutExpSwitch{"OutExpSwitch", 1, q2::q2wait::SuccessTo(kQ1CmdProcessControl),
                                               q2::q2wait::Exactly(kServiceAckLimitMs), kTimedOutReady, {},
                                               kSucceededReady};

int32_t CDetectorQ1::WaitOutExpSwitch() { return m_stepWaits.Run(*this, StepWaitTable::kOutExpSwitch).result; }

} // namespace q1
