// The sleep flow's actions and step waits (CorvoSleepFlow.h).
#include "drivers/corvo/flows/sleep/CorvoSleepFlow.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"
#include "fpd/FpdResult.h"
#include "platform/log/Log.h"

namespace corvo {

namespace sleep_flow {

/// The panel takes the command within this; it reports the end within the
/// second limit (also the exchange's wait, AckTimeout).
constexpr uint32_t kPowerAcceptMs = 6000;
constexpr uint32_t kPowerDoneMs = 30000;

} // namespace sleep_flow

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
    {.name = "WaitSleep taken", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_SLEEP),
     .limit = stepwait::Exactly(static_cast<int32_t>(sleep_flow::kPowerAcceptMs)),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Enter Sleep Mode failed, error code:%d", drv::LogArgs::kCode),
                       stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready)},
               .result = 1},
     .success = {.ops = {stepwait::Drop(), stepwait::Next()}, .result = 0}},
    {.name = "WaitSleep done", .step = 2, .answer = stepwait::AnswerTo(q2::Q2CMD_SLEEP),
     .limit = stepwait::Exactly(static_cast<int32_t>(sleep_flow::kPowerDoneMs)),
     .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Write(LogLevel::Info, "CDetectorQ2::Wait Sleep Cmd ACK timeout"),
                         stepwait::Fail(fpd::kTaskTimeout), stepwait::Resume()},
                 .result = 1},
     .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Enter Sleep Mode failed, error code:%d", drv::LogArgs::kCode),
                       stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready)},
               .result = 1},
     .success = {.ops = {stepwait::Drop()}, .result = 0}}};

const CCorvoSleepFlow::Waits::Wait CCorvoSleepFlow::Waits::kWaitWakeup[2] = {
    {.name = "WaitWakeup taken", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_WAKEUP),
     .limit = stepwait::Exactly(static_cast<int32_t>(sleep_flow::kPowerAcceptMs)),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Wakeup detector failed, error code:%d", drv::LogArgs::kCode),
                       stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Sleeping)},
               .result = 1},
     .success = {.ops = {stepwait::Drop(), stepwait::Next()}, .result = 0}},
    {.name = "WaitWakeup done", .step = 2, .answer = stepwait::AnswerTo(q2::Q2CMD_WAKEUP),
     .limit = stepwait::Exactly(static_cast<int32_t>(sleep_flow::kPowerDoneMs)),
     .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Write(LogLevel::Info, "CDetectorQ2::Wait Wakeup Cmd ACK timeout"),
                         stepwait::Fail(fpd::kTaskTimeout), stepwait::Resume()},
                 .result = 1},
     .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Wakeup detector failed, error code:%d", drv::LogArgs::kCode),
                       stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Sleeping)},
               .result = 1},
     .success = {.ops = {stepwait::Drop()}, .result = 0}}};

int32_t CCorvoSleepFlow::WaitSleep() { return StepWaits().Run(*this, Waits::kWaitSleep).result != 0; }

int32_t CCorvoSleepFlow::StartWakeup()
{
    q2::CQ2RequestT<q2::Q2CMD_WAKEUP> wakeup;
    return StartRequest(wakeup, static_cast<int32_t>(sleep_flow::kPowerDoneMs));
}

int32_t CCorvoSleepFlow::WaitWakeup() { return StepWaits().Run(*this, Waits::kWaitWakeup).result != 0; }

} // namespace corvo
