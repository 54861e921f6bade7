// The reset flow's actions and step waits (Q1ResetFlow.h): the reset and
// recover tasks with the wait for the restarted panel, the outer exposure
// switch, and the sensor reads.
#include "drivers/q1/flows/reset/Q1ResetFlow.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/flows/Q1FlowWaits.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/proto/Q1Requests.h"
#include "drivers/q1/proto/Q1SensorAnswer.h"
#include "fpd/FpdResult.h"
#include "framework/files/DataBlock.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace q1_reset_flow {

// Drives the panel's reset and recover, the outer exposure switch and the sensor reads, each as a
// request followed by a wait that is called repeatedly. The switch and the sensor reads finish
// with their single answer. Reset and recover go on after the acknowledgement: WaitRestart lets
// the panel restart and sends the first configuration read, then WaitFpdInit repeats it until the
// panel accepts, refuses or runs out of time. The waits share the step tracker, whose step, done
// flag and two ticks decide what a call may do.
constexpr int32_t kServiceAckLimitMs = 2000;
/// The steps of a reset or recover: the acknowledgement (its wait's step),
/// then the restart of the panel, which the polls follow.
constexpr int32_t kAckStep = 1;
constexpr int32_t kRestartStep = 2;
/// From the acknowledgement to the first poll, and between polls.
constexpr int32_t kPollIntervalMs = 1000;
/// A restarted panel counts from 1.
constexpr uint8_t kRestartSequence = 1;
constexpr uint8_t kPollAccepted = 0x80;
// Treated like no answer at all, so the polling goes on. A code other than this and kPollAccepted
// ends the task as failed.
constexpr uint8_t kPollBusy = 0x86;
constexpr int32_t kSensorAckLimitMs = 2000;

} // namespace q1_reset_flow

// --- Reset and recover --------------------------------------------------------

int32_t CQ1ResetFlow::StartReset()
{
    CQ1RequestT<kQ1CmdReset> reset;
    return StartRequest(reset);
}

int32_t CQ1ResetFlow::StartRecover()
{
    CQ1RequestT<kQ1CmdRecover> recover;
    return StartRequest(recover);
}

// Reset and recover differ here only in the acknowledgement they wait for; the restart that
// follows is handled alike.
int32_t CQ1ResetFlow::WaitReset() { return WaitRestart(Waits::kResetAck); }

int32_t CQ1ResetFlow::WaitRecover() { return WaitRestart(Waits::kRecoverAck); }

// Both preparations must come before the send. Old answers are dropped so that WaitFpdInit cannot
// take an earlier configuration read, or the last busy reply, for the answer to this poll. The
// sequence number is set back for each poll, because the panel may have restarted since the
// previous one.
void CQ1ResetFlow::PollRestartedPanel()
{
    Responses().Clear();
    Link().AdoptSequenceNumber(q1_reset_flow::kRestartSequence);
    CQ1RequestT<kQ1CmdReadConfig> read;
    SendCmd(read);
}

// Without the acknowledgement the message leaves the state for Not
// connected: the panel's state is unknown, and a connect must be possible.
const CQ1ResetFlow::Waits::Wait CQ1ResetFlow::Waits::kResetAck{
    .name = "Reset", .step = q1_reset_flow::kAckStep, .answer = stepwait::SuccessTo(kQ1CmdReset),
    .limit = stepwait::Exactly(q1_reset_flow::kServiceAckLimitMs),
    .silence = {.ops = {stepwait::Done(), stepwait::Post(q1msg::kMsgResetNotAcknowledged), stepwait::Fail(fpd::kResponseTimeout),
                        stepwait::ToState(ids::Enm_State_Unknown)},
                .result = 0},
    .error = {},
    .success = {.result = 0}};
// Success has no operations, because the acknowledgement does not end the task: the panel must
// still come back. Silence does end it, with a message of its own so that the machine can tell it
// from an unanswered reset.
const CQ1ResetFlow::Waits::Wait CQ1ResetFlow::Waits::kRecoverAck{
    .name = "Recover", .step = q1_reset_flow::kAckStep, .answer = stepwait::SuccessTo(kQ1CmdRecover),
    .limit = stepwait::Exactly(q1_reset_flow::kServiceAckLimitMs),
    .silence = {.ops = {stepwait::Done(), stepwait::Post(q1msg::kMsgRecoverNotAcknowledged), stepwait::Fail(fpd::kResponseTimeout),
                        stepwait::ToState(ids::Enm_State_Unknown)},
                .result = 0},
    .error = {},
    .success = {.result = 0}};

// Covers the time from the request to the first poll, and returns 1 only when that poll has been
// sent. A time-out of the acknowledgement also returns 0; its end is carried by the message the
// wait posts.
int32_t CQ1ResetFlow::WaitRestart(const Waits::Wait& ack)
{
    // Waiting, or acknowledged now (the restart begins), or timed out.
    if (StepWaits().Run(*this, ack).step != 0) return 0;
    StepTracker& steps = Steps();
    // Past the acknowledgement wait, this lets only a live restart step through, so a task that
    // has already ended sends no poll.
    if (steps.done.load(std::memory_order_relaxed) ||
        steps.step.load(std::memory_order_relaxed) != q1_reset_flow::kRestartStep)
        return 0;
    // The pause gives the panel time to go down and start again: at 999 ms the call still returns
    // 0, at 1000 ms it polls.
    if (static_cast<int32_t>(platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed))) < q1_reset_flow::kPollIntervalMs)
        return 0;
    PollRestartedPanel();
    steps.Restart(); // the reset time-out counts from the first poll
    return 1;
}

// Judges the answer to the latest poll. An answer is looked at before the time-out, so a final one
// that arrives late still decides the outcome.
int32_t CQ1ResetFlow::WaitFpdInit()
{
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed)) return 0; // its end is posted
    CLog* log = Log();
    uint8_t ack = 0;
    if (!GetAck(kQ1CmdReadConfig, ack) || ack == q1_reset_flow::kPollBusy) {
        const int32_t passed = static_cast<int32_t>(platform::TicksSince(steps.startTick.load(std::memory_order_relaxed)));
        // The setting is in seconds and the ticks in milliseconds: with 30, a passed time of 30000
        // still waits and 30001 fails. The product is taken in 64 bits because a setting above
        // 2147483 would overflow 32.
        if (int64_t{passed} > int64_t{ReadAttrInt(ids::Cfg_ResetTimeout)} * 1000) {
            // Set before the end is posted, so that a further call returns at the top and cannot
            // end the task twice.
            steps.done.store(true, std::memory_order_relaxed);
            if (log != nullptr) log->warn("WaitFpdInit failed, Timeout = %d", passed);
            Post(q1msg::kMsgPanelDidNotStart);
            FailTask(fpd::kResponseTimeout);
            SetDetectorState(ids::Enm_State_Unknown);
        } else if (static_cast<int32_t>(platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed))) >
                   q1_reset_flow::kPollIntervalMs) {
            PollRestartedPanel();
            // Only the step tick moves, which spaces the polls. The start tick stays at the first
            // poll, otherwise the time-out would never be reached.
            steps.stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        }
        return 0;
    }
    steps.done.store(true, std::memory_order_relaxed);
    if (ack == q1_reset_flow::kPollAccepted) {
        Post(q1msg::kMsgPanelStarted);
        // The poll is itself a configuration read, so the accepting answer also brings the user
        // configuration. It is taken before the task succeeds and the detector is marked ready, so
        // a client told of the end finds it already handled.
        d.TakeUserRead("Apply detector config parameters failed", "Apply detector config failed");
        SucceedTask();
        MarkReady();
        return 1;
    }
    // A refusal fails at once instead of polling until the time-out, and with a general error,
    // since the panel did answer.
    if (log != nullptr) log->alarm("Config reading failed, returned ACK 0x%02x", ack);
    Post(q1msg::kMsgPanelDidNotStart);
    FailTask(fpd::kDetGeneralError);
    SetDetectorState(ids::Enm_State_Unknown);
    return 1;
}

// --- The outer exposure switch --------------------------------------------------

int32_t CQ1ResetFlow::StartProhibitOutExp()
{
    CQ1Request_UserExpEnable prohibit(false);
    return StartRequest(prohibit);
}

int32_t CQ1ResetFlow::StartEnableOutExp()
{
    CQ1Request_UserExpEnable enable(true);
    return StartRequest(enable);
}

// Serves both prohibit and enable: they are the same process control command with a different
// flag, so one answer fits either.
const CQ1ResetFlow::Waits::Wait CQ1ResetFlow::Waits::kOutExpSwitch{
    .name = "OutExpSwitch", .step = 1, .answer = stepwait::SuccessTo(kQ1CmdProcessControl),
    .limit = stepwait::Exactly(q1_reset_flow::kServiceAckLimitMs), .silence = q1outcome::kTimedOutReady<CQ1ResetFlow>,
    .error = {},
    .success = drv::outcome::kSucceededReady<CQ1ResetFlow>};

int32_t CQ1ResetFlow::WaitOutExpSwitch() { return StepWaits().Run(*this, Waits::kOutExpSwitch).result; }

// --- The sensors ----------------------------------------------------------------

int32_t CQ1ResetFlow::StartReadTemperature()
{
    CQ1RequestT<kQ1CmdReadTemperature> read;
    return StartRequest(read);
}

int32_t CQ1ResetFlow::StartReadHumidity()
{
    CQ1RequestT<kQ1CmdReadHumidity> read;
    return StartRequest(read);
}

// The values are taken before the task succeeds, so the result attributes are already written when
// the client hears of the end.
const CQ1ResetFlow::Waits::Wait CQ1ResetFlow::Waits::kReadTemperature{
    .name = "ReadTemperature", .step = 1, .answer = stepwait::SuccessTo(kQ1CmdReadTemperature),
    .limit = stepwait::Exactly(q1_reset_flow::kSensorAckLimitMs), .silence = q1outcome::kTimedOutReady<CQ1ResetFlow>,
    .error = {},
    .success = {.ops = {stepwait::Call(&CQ1ResetFlow::TakeTemperature), stepwait::Succeed(),
                        stepwait::ToState(ids::Enm_State_Ready)},
                .result = 1}};
const CQ1ResetFlow::Waits::Wait CQ1ResetFlow::Waits::kReadHumidity{
    .name = "ReadHumidity", .step = 1, .answer = stepwait::SuccessTo(kQ1CmdReadHumidity),
    .limit = stepwait::Exactly(q1_reset_flow::kSensorAckLimitMs), .silence = q1outcome::kTimedOutReady<CQ1ResetFlow>,
    .error = {},
    .success = {.ops = {stepwait::Call(&CQ1ResetFlow::TakeHumidity), stepwait::Succeed(),
                        stepwait::ToState(ids::Enm_State_Ready)},
                .result = 1}};

int32_t CQ1ResetFlow::WaitReadTemperature() { return StepWaits().Run(*this, Waits::kReadTemperature).result; }

int32_t CQ1ResetFlow::WaitReadHumidity() { return StepWaits().Run(*this, Waits::kReadHumidity).result; }

// Binds the command code, as the wait's table calls a member without arguments.
void CQ1ResetFlow::TakeTemperature() { TakeSensorAnswer(kQ1CmdReadTemperature); }

void CQ1ResetFlow::TakeHumidity() { TakeSensorAnswer(kQ1CmdReadHumidity); }

// Runs from the success operations, so the answer to cmd has arrived. A temperature answer fills
// two attributes from its first two words; humidity uses the first word alone.
void CQ1ResetFlow::TakeSensorAnswer(uint8_t cmd)
{
    CDataBlock answer;
    GetAck(cmd, answer);
    const Q1SensorWords words = ReadQ1SensorWords(answer.Data(), answer.Length());
    if (cmd == kQ1CmdReadTemperature) {
        WriteAttrDouble(ids::Attr_RdResult_T1, Q1Temperature(words[0]));
        WriteAttrDouble(ids::Attr_RdResult_T2, Q1Temperature(words[1]));
    } else {
        WriteAttrDouble(ids::Attr_RdResult_Humidity, Q1Humidity(words[0]));
    }
}

} // namespace q1
