// The power-control flow's one-shot requests, sync box, synchronised start,
// power off, deep sleep and wake-up (Q2PowerControlFlow.h).
#include "drivers/q2/flows/powercontrol/Q2PowerControlFlow.h"

#include <array>
#include <atomic>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/shared/link/ConnectParams.h"
#include "drivers/q2/common/Q2PowerOff.h"
#include "drivers/q2/common/Q2PreemptionLock.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/AttrValue.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// Sends the panel's one-shot, synchronised-start, power-off and deep-sleep requests, and judges on
// the state machine's ticks when each is over. A start action sends its request or runs a blocking
// exchange; the matching wait action then reads the start tick, done flag and wait limit shared
// through Steps() and StepWaits(), so the start has to run first. A wait action returns 1 to let
// the row's next state be taken and 0 to remain where it is. Several actions move the machine by
// posting a message instead, above all when a template run has to resume.
constexpr int32_t kOneShotWaitMs = 6000;
// Narrowed to uint16_t when it is handed to the lock exchange, so it has to stay at or below
// 65535.
constexpr uint32_t kSyncLockMs = 10000;
constexpr uint32_t kSyncArmedMs = 20000;
constexpr uint32_t kUnlockWaitMs = 6000;
constexpr uint32_t kUnlockPollMs = 10;
constexpr uint32_t kPowerOffAnswerMs = 6000;
// Takes the place of kOneShotWaitMs in the shared wait limit once the panel has accepted the power
// off.
constexpr int32_t kPowerOffGoneMs = 20000;
constexpr int32_t kDeepSleepAnswerMs = 6000;
constexpr uint32_t kMagicRepeatMs = 1000;
constexpr uint32_t kWakeReconnectMs = 8000;
constexpr uint16_t kWakeOnLanPort = 9;
// 6 bytes of 0xFF plus 16 copies of a 6-byte MAC: 6 + 16 * 6 = 102. MagicPacket fills the array up
// to this size, so another value would cut a copy short or add to them.
constexpr size_t kMagicPacketBytes = 102;
// The request arguments run against intuition: 0 takes the sync box or activates the panel, 1
// gives it back or deactivates it.
constexpr uint8_t kSyncboxRequest = 0;
constexpr uint8_t kSyncboxRelease = 1;
constexpr uint8_t kPanelActivate = 0;
constexpr uint8_t kPanelDeactivate = 1;

/// Six bytes 0xFF, then the MAC sixteen times.
std::array<uint8_t, kMagicPacketBytes> MagicPacket(const std::array<uint8_t, 6>& mac)
{
    std::array<uint8_t, kMagicPacketBytes> packet{};
    for (size_t i = 0; i < 6; ++i) packet[i] = 0xFF;
    // Subtracting the 6 lead bytes aligns the copies: i = 6 takes mac[0], i = 12 takes mac[0]
    // again, and the last, i = 101, takes mac[95 % 6] = mac[5], so the packet ends on a whole MAC.
    for (size_t i = 6; i < kMagicPacketBytes; ++i) packet[i] = mac[(i - 6) % 6];
    return packet;
}

} // namespace

// ---------------------------------------------------------------------------
// Blocking-wait helpers

bool CQ2PowerControlFlow::IsSelfCapturing()
{
    return InFamily(Q2Family::kSelfCaptureSwitch, ReadAttrInt(ids::Cfg_ProductNo));
}

bool CQ2PowerControlFlow::PostTemplateResume()
{
    // A grid run is not handled here and yields false with nothing posted; SyncCancel posts the
    // grid's own resume message itself.
    switch (CurrentModeId()) {
    case kModeGainTemplate: Post(q2msg::kMsgResumeGain); return true;
    case kModeDefectTemplate:
    case kModeDefectTemplate2: Post(q2msg::kMsgResumeDefect); return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// One-shot requests (their answer is awaited by kAckWait)

int32_t CQ2PowerControlFlow::RequestSyncboxControl()
{
    // Serves two waits: from Ready or a busy panel the answer is awaited in kAckWait, from a gain
    // or defect run in kSyncboxWait, where kSyncboxControl applies the stored wait limit.
    CQ2Request_PeripheralControlActive request(kSyncboxRequest);
    return StartRequest(request, kOneShotWaitMs, "CDetectorQ2::Request Syncbox control");
}

int32_t CQ2PowerControlFlow::ReleaseSyncboxControl()
{
    CQ2Request_PeripheralControlActive request(kSyncboxRelease);
    return StartRequest(request, kOneShotWaitMs, "CDetectorQ2::Release Syncbox control");
}

int32_t CQ2PowerControlFlow::ReadHwFuncCondition()
{
    CQ2Request_ReadFunctionCondition request;
    return StartRequest(request, kOneShotWaitMs, "CDetectorQ2::Read HW-func condition");
}

int32_t CQ2PowerControlFlow::EnableAutoSleep()
{
    CQ2Request_AutoSleepEnable request(true);
    return StartRequest(request, kOneShotWaitMs, "CDetectorQ2::Enable auto sleep function");
}

int32_t CQ2PowerControlFlow::DisableAutoSleep()
{
    CQ2Request_AutoSleepEnable request(false);
    return StartRequest(request, kOneShotWaitMs, "CDetectorQ2::Disable auto sleep function");
}

int32_t CQ2PowerControlFlow::EnableOutExposure()
{
    CQ2Request_UserExpEnable request(true);
    return StartRequest(request, kOneShotWaitMs, "CDetectorQ2::Enable Out Exposure");
}

int32_t CQ2PowerControlFlow::DisableOutExposure()
{
    CQ2Request_UserExpEnable request(false);
    return StartRequest(request, kOneShotWaitMs, "CDetectorQ2::Disable Out Exposure");
}

int32_t CQ2PowerControlFlow::ActivePanel()
{
    CQ2Request_FDActive request(kPanelActivate);
    return StartRequest(request, kOneShotWaitMs, "CDetectorQ2::Active Panel");
}

int32_t CQ2PowerControlFlow::DeactivePanel()
{
    CQ2Request_FDActive request(kPanelDeactivate);
    return StartRequest(request, kOneShotWaitMs, "CDetectorQ2::Deactive panel");
}

int32_t CQ2PowerControlFlow::EnterDeepSleep()
{
    // The one start action of the family that leaves the wait limit alone:
    // its wait (kDeepSleepRequested) has a fixed limit.
    CQ2RequestT<Q2CMD_DEEP_SLEEP> request;
    return StartRequest(request, CQ2StepWaits::kKeepWait, nullptr);
}

// ---------------------------------------------------------------------------
// The sync box during a gain or defect template run (kSyncboxWait)

// Whatever comes of it, the exchange is done and a gain or defect run
// resumes.
const CQ2PowerControlFlow::Waits::Wait CQ2PowerControlFlow::Waits::kSyncboxControl{
    .name = "WaitSyncboxControl", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_GET_PERIPHERAL), .limit = stepwait::WithinWait(),
    .silence = {.ops = {kWaitAckLineToLimit, stepwait::Fail(fpd::kTaskTimeout),
                        stepwait::Call(&CQ2PowerControlFlow::BusyUnlessUnknown), stepwait::Done(), stepwait::Call(&CQ2PowerControlFlow::PostTemplateResume)},
                .result = 0},
    .error = {.ops = {stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Busy), stepwait::Done(), stepwait::Call(&CQ2PowerControlFlow::PostTemplateResume)},
              .result = 0},
    .success = {.ops = {stepwait::Restart(), stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd), stepwait::Succeed(),
                        stepwait::ToState(ids::Enm_State_Busy), stepwait::Done(), stepwait::Call(&CQ2PowerControlFlow::PostTemplateResume)},
                .result = 0},
};

// Silence, refusal and success all give the result 0 and the row is a kFsmStay one, so the tick
// itself does not leave kSyncboxWait. The way out is the resume message that PostTemplateResume
// posts as the last operation of each outcome.
int32_t CQ2PowerControlFlow::WaitSyncboxControl() { return StepWaits().Run(*this, Waits::kSyncboxControl).result; }

// Used for silence only. An error or a success means that the panel has answered, so those
// outcomes go to Busy without looking at the saved state.
void CQ2PowerControlFlow::BusyUnlessUnknown()
{
    ChangeState(Shared().savedDetectorState.load() == ids::Enm_State_Unknown ? ids::Enm_State_Unknown : ids::Enm_State_Busy, false);
}

// ---------------------------------------------------------------------------
// Synchronised start and cancel

int32_t CQ2PowerControlFlow::SyncStart()
{
    MarkBusy();
    // Older answers are dropped before the request goes out, so that the exchange does not take
    // one of them for the answer to this lock.
    Link().Responses().Clear();
    // One attempt. A lock request that does not go, or an answer that does
    // not come, counts as locked: the start goes on. A refusal stays in the
    // ring, as does the second answer.
    const Q2LockExchangeRule rule{.firstAnswerMs = static_cast<uint32_t>(StepWaits().SubjoinDelayMs()) + kLockAnswerMs,
                                  .dropRefusal = false,
                                  .dropSecond = false,
                                  .answerToLastRequest = false};
    uint32_t code = 0;
    // A stop leaves at once without ending the task, as the machine is shutting down. Both returns
    // of 0 keep kSyncStartArmed from being entered; the remaining outcomes fall through to the
    // armed start.
    switch (ExchangePreemptionLock(Link(), MachineWaits(), static_cast<uint16_t>(kSyncLockMs), rule, code)) {
    case Q2LockExchange::kStopped: return 0;
    case Q2LockExchange::kRefused:
        FailTask(static_cast<int32_t>(code));
        // Restored as on every other failure path (the task ended; the
        // detector is not left Busy).
        RestoreState();
        return 0;
    case Q2LockExchange::kNotSent:
    case Q2LockExchange::kNoFirstAnswer:
    case Q2LockExchange::kNoSecondAnswer:
    case Q2LockExchange::kLocked: break;
    }
    // WaitSyncAcq counts its 20 seconds from here, so the time spent in the lock exchange does not
    // shorten the armed period.
    Steps().Restart();
    SucceedTask();
    return 1;
}

// Limits how long a synchronised start stays armed: at 19999 ms nothing happens, at 20000 ms the
// start is cancelled. The result is 0 even then, because the posted kMsgSyncCancel is what runs
// SyncCancel and leaves the state.
int32_t CQ2PowerControlFlow::WaitSyncAcq()
{
    if (Steps().done.load(std::memory_order_relaxed)) return 0;
    if (platform::TicksSince(Steps().startTick.load(std::memory_order_relaxed)) < kSyncArmedMs) return 0;
    // Set before posting, so that a further tick arriving ahead of kMsgSyncCancel does not post a
    // second cancel or fail the task again.
    Steps().done.store(true, std::memory_order_relaxed);
    Post(q2msg::kMsgSyncCancel);
    FailTask(fpd::kTaskTimeout);
    return 0;
}

// Gives the preemption lock back and then sends the machine on according to the mode. The unlock
// is best effort: if it cannot be sent there is no wait, and the content of its answer is not
// examined, so neither a refusal nor 6 seconds of silence holds up the resume.
int32_t CQ2PowerControlFlow::SyncCancel()
{
    Link().Responses().Clear();
    CQ2Request_UnLockPreemption unlock;
    if (Link().Send(unlock)) {
        const uint32_t start = platform::GetTickCount();
        uint32_t result = 0;
        while (!Link().Ack(Q2CMD_UNLOCK_PREEMPTION, result) && platform::TicksSince(start) < kUnlockWaitMs) {
            // A stop request ends the poll early; no resume message is posted and the task is left
            // as it is.
            if (!MachineWaits().PausePolling(kUnlockPollMs)) return 1;
        }
    }
    // The row leads to kSyncCancelled, and the message posted here is what leads out of it. Only
    // the default case marks the detector ready, because a template run is still going on and
    // returns to its own state.
    switch (CurrentModeId()) {
    case kModeGainTemplate: Post(q2msg::kMsgResumeGain); break;
    case kModeDefectTemplate: Post(q2msg::kMsgResumeDefect); break;
    case kModeGridTemplate: Post(q2msg::kMsgResumeGrid); break;
    default:
        Post(q2msg::kMsgNothingToResume);
        MarkReady();
        break;
    }
    // The same action ends two kinds of task: a synchronised start that is still the current one
    // is cancelled, while any other current task has got what it asked for and succeeds.
    if (CurrentTask() == ids::Cmd_SyncStart)
        CancelTask();
    else
        SucceedTask();
    return 1;
}

// ---------------------------------------------------------------------------
// Power off (kPowerOffWait)

int32_t CQ2PowerControlFlow::PowerOffDetector()
{
    StepWaits().WaitMs().store(kOneShotWaitMs, std::memory_order_relaxed);
    MarkBusy();
    CLog* log = Log();
    // The exchange waits for the configured extra delay on top of the 6000 ms, while the logged
    // figure leaves it out: with a delay of 500 it waits 6500 ms and logs 6000.
    const Q2PowerOffRule rule{.answerMs = static_cast<uint32_t>(StepWaits().SubjoinDelayMs()) + kPowerOffAnswerMs,
                              .loggedWaitMs = kOneShotWaitMs};
    uint32_t code = 0;
    // A request that did not go and a panel that stayed silent both fail as a timeout; a refusal
    // fails with the panel's own code. Each of these returns 0, so kPowerOffWait is entered only
    // after an acceptance.
    switch (ExchangePowerOff(Link(), MachineWaits(), log, rule, code)) {
    case Q2PowerOffAnswer::kStopped: return 0;
    case Q2PowerOffAnswer::kNotSent:
    case Q2PowerOffAnswer::kSilent: StepWaits().FailStep(fpd::kTaskTimeout); return 0;
    case Q2PowerOffAnswer::kRefused: StepWaits().FailStep(static_cast<int32_t>(code)); return 0;
    case Q2PowerOffAnswer::kAccepted: break;
    }
    if (log != nullptr) log->debug("CDetectorQ2::Wait ACK: return CMD code %x", Q2CMD_POWEROFF);
    SucceedTask();
    // The limit now covers the panel's disappearance instead of its answer. WaitPowerOff reads
    // this value, and with the earlier 6000 it would give up too soon.
    StepWaits().WaitMs().store(kPowerOffGoneMs, std::memory_order_relaxed);
    Link().ResetAckState();
    return 1;
}

// Ends when the detector state has become Unknown, which is what a panel switching off leads to,
// or when the limit is reached. Both ends take the same path to kReady. With a delay of 500 the
// limit is 500 + 20000 = 20500 ms.
int32_t CQ2PowerControlFlow::WaitPowerOff()
{
    const int32_t limit = StepWaits().SubjoinDelayMs() + StepWaits().WaitMs().load(std::memory_order_relaxed);
    const bool gone = ReadAttrInt(ids::Attr_State) == ids::Enm_State_Unknown;
    if (!gone && platform::TicksSince(Steps().startTick.load()) < static_cast<uint32_t>(limit)) return 0;
    CancelTask();
    return 1;
}

// ---------------------------------------------------------------------------
// Deep sleep (kDeepSleepRequested, kDeepSleep) and the wake-up (kWakingOnLan)

// An acknowledged deep sleep waits for the panel's push (kMsgPanelSleeping).
const CQ2PowerControlFlow::Waits::Wait CQ2PowerControlFlow::Waits::kDeepSleepAck{
    .name = "WaitDeepSleepAck", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_DEEP_SLEEP), .limit = stepwait::Within(kDeepSleepAnswerMs),
    .silence = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Wait Deep Sleep Cmd ACK timeout"), stepwait::Fail(fpd::kTaskTimeout), stepwait::Resume()},
                .result = 1},
    .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Enter Deep Sleep Mode failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready)},
              .result = 1},
    .success = {.ops = {stepwait::Drop(), stepwait::Done(), stepwait::Succeed()}, .result = 0},
};

// Silence and refusal give 1, which takes the tick row back to kReady. Success gives 0, so the
// machine remains in kDeepSleepRequested until kMsgPanelSleeping moves it to kDeepSleep.
int32_t CQ2PowerControlFlow::WaitDeepSleepAck() { return StepWaits().Run(*this, Waits::kDeepSleepAck).result; }

// Borrows the driver's own connection to send the magic packet to the subnet. Without a connection
// object, or when the connect fails, no packet goes out, yet the timing still restarts and the
// result is 1, so WaitWakeOnLan goes on to the reconnect in any case.
int32_t CQ2PowerControlFlow::WakeOnLan()
{
    IFpdConnection* connection = d.Connection();
    if (connection != nullptr) {
        connection->Close();
        // The configured address up to its last '.', then "255": the subnet
        // broadcast of a /24 network.
        const std::string remote = d.ReadAttrText(ids::Cfg_RemoteIP);
        const size_t dot = remote.rfind('.');
        // The + 1 keeps the dot: for a.b.c.d the last dot is at 5, substr(0, 6) gives "a.b.c." and
        // the result is a.b.c.255. A text without a dot gives just "255".
        const std::string broadcast = (dot == std::string::npos ? std::string() : remote.substr(0, dot + 1)) + "255";
        drv::ConnectParams built = drv::BuildConnectParams(d.Attribute, broadcast.c_str(), drv::ConnectExtras::kOnce);
        drv::ConnectParams params;
        // Each entry is copied by value, so the port can be replaced in the copy while the other
        // parameters pass through unchanged.
        for (FpdAttrEntry entry : built.Entries()) {
            if (entry.id == ids::Cfg_RemotePort) entry.value = MakeIntValue(kWakeOnLanPort);
            params.Add(entry);
        }
        if (connection->Connect(params.Get(), static_cast<IFpdConnDataSink*>(&d)) == 0) {
            const std::array<uint8_t, kMagicPacketBytes> packet = MagicPacket(Shared().deepSleepData);
            connection->Broadcast(packet.data(), static_cast<uint16_t>(packet.size()));
            // The packet is repeated after one second in case the first was lost, as a datagram
            // carries no acknowledgement. A stop request during the pause skips the repeat.
            if (MachineWaits().PausePolling(kMagicRepeatMs)) connection->Send(packet.data(), static_cast<uint16_t>(packet.size()), 0);
        }
    }
    Link().Responses().Clear();
    Steps().Restart();
    return 1;
}

int32_t CQ2PowerControlFlow::WaitWakeOnLan()
{
    if (Steps().done.load(std::memory_order_relaxed)) return 0;
    // Gives the panel time to start before the reconnect: with a delay of 500 the reconnect comes
    // 500 + 8000 = 8500 ms after WakeOnLan restarted the timing.
    const uint32_t limit = static_cast<uint32_t>(StepWaits().SubjoinDelayMs()) + kWakeReconnectMs;
    if (platform::TicksSince(Steps().startTick.load()) < limit) return 0;
    // Makes the reconnect a single event; ticks that arrive before kMsgStartConnect is handled
    // return at the top.
    Steps().done.store(true, std::memory_order_relaxed);
    // The connection still points at the broadcast address and the wake-up port, so it is closed
    // before the normal connect begins.
    if (IFpdConnection* connection = d.Connection()) connection->Close();
    if (CLog* log = Log())
        log->debug("CDetectorQ2::After Wakeonlan Close Socket and Try to ReConnect, SDK @ %d", MachineState());
    Post(q2msg::kMsgStartConnect);
    return 0;
}

std::span<const drv::WaitEntry<CQ2PowerControlFlow>> CQ2PowerControlFlow::Waits::All()
{
    // Static, because the returned span only refers to the array and would dangle if the array
    // ended with the call. The list is kept by hand: a new wait has to be entered here under its
    // name, with StepsOf for an array of steps and StepOf for a single one.
    static const drv::WaitEntry<CQ2PowerControlFlow> kAll[] = {
        drv::StepsOf("WaitOutExp", kOutExp),
        drv::StepOf("WaitOutExpReenable", kOutExpReenable),
        drv::StepsOf("WaitOutExpDisable", kOutExpDisable),
        drv::StepOf("WaitSyncboxControl", kSyncboxControl),
        drv::StepOf("WaitDeepSleepAck", kDeepSleepAck),
        drv::StepsOf("WaitWriteCustomUserRom", kWriteCustomUserRom),
        drv::StepOf("WaitReadCustomUserRom", kReadCustomUserRom),
    };
    return kAll;
}

} // namespace q2
