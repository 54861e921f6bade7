// The sleep flow's actions and step waits (Q2SleepFlow.h).
#include "drivers/q2/flows/sleep/Q2SleepFlow.h"

#include <atomic>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/codecs/status/StatusItemRequests.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The panel's second answer to a sleep or wake-up (the panel is down or
/// up) comes within this (plus Cfg_SubjoinDelayTime); a first answer that
/// has not come by its own, shorter limit is in effect awaited as long.
constexpr int32_t kSecondAnswerWaitMs = 30000;
constexpr uint32_t kStaleTaskMs = 3000;
constexpr uint32_t kKeepAliveMs = 60000;

/// The two answers of a sleep or a wake-up (`cmd`), each removed as it
/// comes; both with code 0 leave the exchange done (the panel's push moves
/// the machine on), and `refusedState` is asked for after an error.
constexpr CQ2SleepFlow::Waits::Wait PanelAnswer(const char* name, int32_t step, uint8_t cmd, const char* timeoutText,
                                               const char* refusedText, int32_t refusedState)
{
    return {.name = name,
            .step = step,
            .answer = stepwait::AnswerTo(cmd),
            .limit = stepwait::Within(kSecondAnswerWaitMs),
            .silence = {.ops = {stepwait::Write(LogLevel::Info, timeoutText), stepwait::Fail(fpd::kTaskTimeout), stepwait::Resume()}, .result = 1},
            .error = {.ops = {stepwait::Drop(), stepwait::Write(LogLevel::Info, refusedText, drv::LogArgs::kCode), stepwait::FailWithAnswer(), stepwait::ToState(refusedState)},
                      .result = 1},
            .success = step == 1 ? drv::StepEnd<CQ2SleepFlow>{.ops = {stepwait::Drop(), stepwait::Next()}, .result = 0}
                                 : drv::StepEnd<CQ2SleepFlow>{.ops = {stepwait::Drop(), stepwait::Done()}, .result = 0}};
}

} // namespace

const CQ2SleepFlow::Waits::Wait CQ2SleepFlow::Waits::kSleep[2] = {
    PanelAnswer("WaitSleep", 1, Q2CMD_SLEEP, "CDetectorQ2::Wait Sleep Cmd ACK timeout",
                "CDetectorQ2::Enter Sleep Mode failed, error code:%d", ids::Enm_State_Ready),
    PanelAnswer("WaitSleep", 2, Q2CMD_SLEEP, "CDetectorQ2::Wait Sleep Cmd ACK timeout",
                "CDetectorQ2::Enter Sleep Mode failed, error code:%d", ids::Enm_State_Ready),
};
const CQ2SleepFlow::Waits::Wait CQ2SleepFlow::Waits::kWakeup[2] = {
    PanelAnswer("WaitWakeup", 1, Q2CMD_WAKEUP, "CDetectorQ2::Wait Wakeup Cmd ACK timeout",
                "CDetectorQ2::Wakeup detector failed, error code:%d", ids::Enm_State_Sleeping),
    PanelAnswer("WaitWakeup", 2, Q2CMD_WAKEUP, "CDetectorQ2::Wait Wakeup Cmd ACK timeout",
                "CDetectorQ2::Wakeup detector failed, error code:%d", ids::Enm_State_Sleeping),
};

int32_t CQ2SleepFlow::StartSleep()
{
    CQ2RequestT<Q2CMD_SLEEP> request;
    return StartRequest(request, CQ2StepWaits::kKeepWait, nullptr);
}

int32_t CQ2SleepFlow::OnPanelSleep()
{
    d.CancelCalibration();
    Link().ResetAckState();
    MarkBusy();
    Tasks().StartTask(ids::Cmd_Sleep, true);
    return 1;
}

// Both answers came: waiting for 103.
int32_t CQ2SleepFlow::WaitSleep() { return StepWaits().Run(*this, Waits::kSleep).result; }

int32_t CQ2SleepFlow::StartWakeup()
{
    CQ2RequestT<Q2CMD_WAKEUP> request;
    return StartRequest(request, CQ2StepWaits::kKeepWait, nullptr);
}

// Both answers came: waiting for 105.
int32_t CQ2SleepFlow::WaitWakeup() { return StepWaits().Run(*this, Waits::kWakeup).result; }

int32_t CQ2SleepFlow::KeepAlive()
{
    if (ReadAttrInt(ids::Attr_State) == ids::Enm_State_Unknown) return 0;
    CQ2TaskTracker* tracker = &Tasks();
    const uint32_t sinceReady = platform::TicksSince(Shared().readyTick.load(std::memory_order_relaxed));
    const int32_t task = tracker->CurrentTask();
    if (task != 0 && sinceReady > kStaleTaskMs && tracker->CurrentTaskElapsed() > kStaleTaskMs)
        FailTask(fpd::kTaskTimeout);
    if (sinceReady <= kKeepAliveMs) return 0;
    const std::vector<TaskSlot> slots = tracker->Slots();
    const int32_t latest = slots.empty() ? 0 : slots.back().cmd;
    if (latest == ids::Cmd_WriteFactoryROM || task == ids::Cmd_ReadFactoryROM) return 0;
    Shared().readyTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    CQ2Request_ReadLivingTime request;
    Link().Send(request); // its answer is decoded as any; a failed send waits for the next round
    return 0;
}

int32_t CQ2SleepFlow::IdleWatch()
{
    // Not watched while the panel is out of reach, being connected or
    // stopping an acquisition.
    if (IsOneOf(static_cast<uint32_t>(MachineState()),
                {q2state::kFindingDevice, q2state::kDisconnected, q2state::kConnectSyncWait, q2state::kInitialising,
                 q2state::kAcqStopped, q2state::kDeepSleep, q2state::kWakingOnLan, q2state::kFactoryAccess}))
        return 0;
    if (CurrentTask() == ids::Cmd_Disconnect) return 0;
    const int32_t warn = ReadAttrInt(ids::Attr_Battery_PowerWarnStatus);
    const int32_t seen = m_batteryWarnSeen.exchange(warn, std::memory_order_relaxed);
    if (warn != seen && seen == 0) FireEvent(ids::Evt_LowBattery, 0, 0);
    return 0;
}

std::span<const drv::WaitEntry<CQ2SleepFlow>> CQ2SleepFlow::Waits::All()
{
    static const drv::WaitEntry<CQ2SleepFlow> kAll[] = {
        drv::StepsOf("WaitSleep", kSleep),
        drv::StepsOf("WaitWakeup", kWakeup),
    };
    return kAll;
}

} // namespace q2
