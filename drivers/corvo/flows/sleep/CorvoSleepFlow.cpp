// The sleep flow's actions and step waits (CorvoSleepFlow.h).
#include "drivers/corvo/flows/sleep/CorvoSleepFlow.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"
#include "platform/log/Log.h"

namespace corvo {

namespace sleep_flow {

/// The panel takes the command within this; it reports the end within the
/// second limit (also the exchange's wait, AckTimeout).
constexpr uint32_t kPowerAcceptMs = 6000;
constexpr uint32_t kPowerDoneMs = 30000;

} // namespace sleep_flow

namespace qw = q2::q2wait;

int32_t CCorvoSleepFlow::StartSleep()
{
    q2::CQ2RequestT<q2::Q2CMD_SLEEP> sleep;
    return StartRequest(sleep, static_cast<int32_t>(sleep_flow::kPowerDoneMs));
}

// The sleep (10) and wake-up (11) waits: the panel takes the command
// (step 1), then reports that it sleeps or woke (step 2; GetAck posts that
// success). Each answer taken is dropped; silence on the first hands over
// to the second in the same tick. Silence on the second fails the task with
// 22 and resumes the state; a refusal of either fails it with its code and
// leaves the detector Ready (sleep) or Sleeping (wake-up). 1 when the wait
// ended.
const CCorvoSleepFlow::Waits::Wait CCorvoSleepFlow::Waits::kWaitSleep[2] = {
    {"WaitSleep taken", 1, qw::AnswerTo(q2::Q2CMD_SLEEP), qw::Exactly(static_cast<int32_t>(sleep_flow::kPowerAcceptMs)),
     {{qw::Next()}, 0},
     {{qw::Write(LogLevel::Info, "CDetectorQ2::Enter Sleep Mode failed, error code:%d", q2::Q2LogArgs::kCode),
       qw::FailWithAnswer(), qw::ToState(ids::Enm_State_Ready)},
      1},
     {{qw::Drop(), qw::Next()}, 0}},
    {"WaitSleep done", 2, qw::AnswerTo(q2::Q2CMD_SLEEP), qw::Exactly(static_cast<int32_t>(sleep_flow::kPowerDoneMs)),
     {{corvowait::kWaitAckLine, qw::Write(LogLevel::Info, "CDetectorQ2::Wait Sleep Cmd ACK timeout"),
       qw::Fail(corvotask::kCodeTaskTimeout), qw::Resume()},
      1},
     {{qw::Write(LogLevel::Info, "CDetectorQ2::Enter Sleep Mode failed, error code:%d", q2::Q2LogArgs::kCode),
       qw::FailWithAnswer(), qw::ToState(ids::Enm_State_Ready)},
      1},
     {{qw::Drop()}, 0}}};

const CCorvoSleepFlow::Waits::Wait CCorvoSleepFlow::Waits::kWaitWakeup[2] = {
    {"WaitWakeup taken", 1, qw::AnswerTo(q2::Q2CMD_WAKEUP),
     qw::Exactly(static_cast<int32_t>(sleep_flow::kPowerAcceptMs)),
     {{qw::Next()}, 0},
     {{qw::Write(LogLevel::Info, "CDetectorQ2::Wakeup detector failed, error code:%d", q2::Q2LogArgs::kCode),
       qw::FailWithAnswer(), qw::ToState(ids::Enm_State_Sleeping)},
      1},
     {{qw::Drop(), qw::Next()}, 0}},
    {"WaitWakeup done", 2, qw::AnswerTo(q2::Q2CMD_WAKEUP), qw::Exactly(static_cast<int32_t>(sleep_flow::kPowerDoneMs)),
     {{corvowait::kWaitAckLine, qw::Write(LogLevel::Info, "CDetectorQ2::Wait Wakeup Cmd ACK timeout"),
       qw::Fail(corvotask::kCodeTaskTimeout), qw::Resume()},
      1},
     {{qw::Write(LogLevel::Info, "CDetectorQ2::Wakeup detector failed, error code:%d", q2::Q2LogArgs::kCode),
       qw::FailWithAnswer(), qw::ToState(ids::Enm_State_Sleeping)},
      1},
     {{qw::Drop()}, 0}}};

int32_t CCorvoSleepFlow::WaitSleep() { return StepWaits().Run(*this, Waits::kWaitSleep).result != 0; }

int32_t CCorvoSleepFlow::StartWakeup()
{
    q2::CQ2RequestT<q2::Q2CMD_WAKEUP> wakeup;
    return StartRequest(wakeup, static_cast<int32_t>(sleep_flow::kPowerDoneMs));
}

int32_t CCorvoSleepFlow::WaitWakeup() { return StepWaits().Run(*this, Waits::kWaitWakeup).result != 0; }

} // namespace corvo
