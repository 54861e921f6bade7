// Step waits as data. A state machine action that waits for the panel's
// answer checks one step of the running exchange on each tick of its wait
// state: the step is passed (the exchange is beyond it, or done), still
// waiting, acknowledged (the answer came; its result is 0 or the panel's
// code), or timed out. A Q2StepWait describes one such step: the answer's
// command, the limit, and what silence, an error answer and success each do,
// as an ordered list of operations with the log text and the code of each.
// CQ2StepWaits::Run runs it (Q2StepWaits.h); an action whose wait has
// several steps gives them in order, and each step that is passed hands
// over to the next one in the same tick.
//
// A limit is measured from the step tick by the one step check of
// Q2StepCheck.h (a signed tick difference, which holds across the tick's
// wrap); its resolution is the machine's tick.
//
// Descriptors are constant data of the driver that owns the actions (Owner),
// built at compile time; the operations that only the owner knows how to do
// name its member functions. They are written with designated initializers
// (`.silence = {.ops = {...}, .result = 0}`), so that each outcome says which
// it is and the action's result is not a bare number after the operations;
// the structs stay aggregates for that, and fields are named in their order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "drivers/shared/wait/StepCheck.h"
#include "platform/log/Log.h"

namespace q2 {

/// The code of an operation that stands for the code the panel answered.
inline constexpr int32_t kQ2AnswerCode = std::numeric_limits<int32_t>::min();
/// The detector state that stands for the one to return to when a task ends.
inline constexpr int32_t kQ2ResumeState = -1;

/// Which answer a step waits for.
struct Q2AnswerTo {
    enum class Kind : uint8_t {
        kCommand,     ///< the answer to `cmd`
        kLastRequest, ///< the answer to the last request sent, read at each check
        kGiven,       ///< the answer to the command the action gives to Run
    };
    Kind kind = Kind::kCommand;
    uint8_t cmd = 0;
    /// An answer with a code other than 0 counts as none: the step waits on
    /// (and times out) as if the panel had not answered.
    bool successOnly = false;
};

/// How long a step waits, from its step tick.
struct Q2WaitLimit {
    int32_t ms = 0;          ///< the limit, unless fromWaitMs
    bool fromWaitMs = false; ///< the exchange's wait (set by its start) instead of ms
    bool plusSubjoin = true; ///< Cfg_SubjoinDelayTime is added
};

/// The line of a wait that ran out: the ms waited, then the wait they are
/// measured against (q2wait::WaitAckLine in a step's silence).
inline constexpr const char* kQ2WaitAckText = "CDetectorQ2::WaitAck:%d, setWait:%d";

/// The arguments a log line's format takes, in order.
enum class Q2LogArgs : uint8_t {
    kNone,
    kElapsed,      ///< %d: ms since the step tick
    kCode,         ///< %d: the panel's code
    kElapsedLimit, ///< %d, %d: ms since the step tick, the limit (without Cfg_SubjoinDelayTime)
    kLimit,        ///< %d: the limit (without Cfg_SubjoinDelayTime)
    kCmd,          ///< %x: the answer's command
    kCmdCode,      ///< %x, %d: the answer's command, the panel's code
    kStepElapsed,  ///< %d, %d: the step, ms since the step tick
    kElapsedWait,  ///< %d, %d: ms since the step tick, the exchange's wait (whatever the step's limit)
};

struct Q2LogLine {
    LogLevel level = LogLevel::Debug;
    const char* text = nullptr;
    Q2LogArgs args = Q2LogArgs::kNone;
};

/// The operations of an outcome, run in their order.
enum class Q2Do : uint8_t {
    kEnd,       ///< no operation (an unused slot; the outcome ends here)
    kLog,       ///< writes the operation's log line
    kPost,      ///< posts the operation's event to the main machine
    kFail,      ///< the running task fails with the operation's code
    kSucceed,   ///< the running task succeeds
    kCancel,    ///< the running task is cancelled
    kState,     ///< asks for the operation's detector state
    kDone,      ///< the exchange is done: its waits do nothing more
    kRestart,   ///< the step tracker starts afresh
    kStamp,     ///< the step tick becomes now
    kDrop,      ///< removes the matched answer from the ring
    kClear,     ///< forgets every parked answer
    kDropFirst, ///< removes the oldest parked answer
    kNext,      ///< hands over to the next step's check in the same tick
    kCall,      ///< calls an owner's member (its value, if any, is not used)
    kGuard,     ///< calls an owner's bool member: false ends the outcome with 0
    kFailWith,  ///< calls an owner's member with the operation's code
    kHook,      ///< calls an owner's member with the check: its value is the result
};

/// An operation that needs nothing of the owner.
struct Q2BasicOp {
    Q2Do what = Q2Do::kEnd;
    int32_t value = 0; ///< the code, event or state
    Q2LogLine log{};
};

template <class Owner>
struct Q2StepOp {
    /// The owner's member an operation calls.
    union Target {
        constexpr Target() : none(0) {}
        constexpr Target(void (Owner::*f)()) : call(f) {}
        constexpr Target(bool (Owner::*f)()) : test(f) {}
        constexpr Target(void (Owner::*f)(int32_t)) : fail(f) {}
        constexpr Target(int32_t (Owner::*f)(const Q2StepCheck&)) : hook(f) {}

        char none;
        void (Owner::*call)();
        bool (Owner::*test)();
        void (Owner::*fail)(int32_t);
        int32_t (Owner::*hook)(const Q2StepCheck&);
    };

    constexpr Q2StepOp() = default;
    constexpr Q2StepOp(Q2BasicOp op) : what(op.what), value(op.value), log(op.log) {}
    constexpr Q2StepOp(Q2Do op, int32_t v, Target t) : what(op), value(v), target(t) {}

    Q2Do what = Q2Do::kEnd;
    int32_t value = 0;
    Q2LogLine log{};
    Target target{};
    /// kCall: whether the member is the bool one.
    bool testCall = false;
};

/// One outcome of a step: its operations in order, and the action's result.
template <class Owner>
struct Q2StepEnd {
    static constexpr size_t kMaxOps = 7;
    std::array<Q2StepOp<Owner>, kMaxOps> ops{};
    int32_t result = 0;
};

/// One step of a wait.
template <class Owner>
struct Q2StepWait {
    const char* name = nullptr; ///< the action's name and what the step waits for
    int32_t step = 1;
    Q2AnswerTo answer{};
    Q2WaitLimit limit{};
    Q2StepEnd<Owner> silence{}; ///< the limit passed without an answer
    Q2StepEnd<Owner> error{};   ///< an answer with a code other than 0
    Q2StepEnd<Owner> success{}; ///< an answer with code 0
    /// An answer with this code (0: none) ends as `tolerated` instead of `error`.
    int32_t toleratedCode = 0;
    Q2StepEnd<Owner> tolerated{};
};

/// The parts of a descriptor, named for the tables that build them.
namespace q2wait {

constexpr Q2AnswerTo AnswerTo(uint8_t cmd) { return {.kind = Q2AnswerTo::Kind::kCommand, .cmd = cmd, .successOnly = false}; }
/// Only the answer to `cmd` with code 0 ends the step.
constexpr Q2AnswerTo SuccessTo(uint8_t cmd) { return {.kind = Q2AnswerTo::Kind::kCommand, .cmd = cmd, .successOnly = true}; }
constexpr Q2AnswerTo AnswerToLastRequest() { return {.kind = Q2AnswerTo::Kind::kLastRequest, .cmd = 0, .successOnly = false}; }
constexpr Q2AnswerTo AnswerGiven() { return {.kind = Q2AnswerTo::Kind::kGiven, .cmd = 0, .successOnly = false}; }

/// `ms` plus Cfg_SubjoinDelayTime; exactly `ms`; the exchange's wait plus
/// Cfg_SubjoinDelayTime; exactly the exchange's wait.
constexpr Q2WaitLimit Within(int32_t ms) { return {.ms = ms, .fromWaitMs = false, .plusSubjoin = true}; }
constexpr Q2WaitLimit Exactly(int32_t ms) { return {.ms = ms, .fromWaitMs = false, .plusSubjoin = false}; }
constexpr Q2WaitLimit WithinWait() { return {.ms = 0, .fromWaitMs = true, .plusSubjoin = true}; }
constexpr Q2WaitLimit ExactlyWait() { return {.ms = 0, .fromWaitMs = true, .plusSubjoin = false}; }

constexpr Q2BasicOp Write(LogLevel level, const char* text, Q2LogArgs args = Q2LogArgs::kNone)
{
    return {.what = Q2Do::kLog, .value = 0, .log = {.level = level, .text = text, .args = args}};
}
/// The line a silence starts with, at debug level: the ms since the step
/// tick and, as `against` says, the step's limit (Q2LogArgs::kElapsedLimit)
/// or the exchange's wait (Q2LogArgs::kElapsedWait).
constexpr Q2BasicOp WaitAckLine(Q2LogArgs against) { return Write(LogLevel::Debug, kQ2WaitAckText, against); }
constexpr Q2BasicOp Post(uint32_t event) { return {.what = Q2Do::kPost, .value = static_cast<int32_t>(event), .log = {}}; }
constexpr Q2BasicOp Fail(int32_t code) { return {.what = Q2Do::kFail, .value = code, .log = {}}; }
constexpr Q2BasicOp FailWithAnswer() { return Fail(kQ2AnswerCode); }
constexpr Q2BasicOp Succeed() { return {.what = Q2Do::kSucceed, .value = 0, .log = {}}; }
constexpr Q2BasicOp Cancel() { return {.what = Q2Do::kCancel, .value = 0, .log = {}}; }
constexpr Q2BasicOp ToState(int32_t state) { return {.what = Q2Do::kState, .value = state, .log = {}}; }
constexpr Q2BasicOp Resume() { return ToState(kQ2ResumeState); }
constexpr Q2BasicOp Done() { return {.what = Q2Do::kDone, .value = 0, .log = {}}; }
constexpr Q2BasicOp Restart() { return {.what = Q2Do::kRestart, .value = 0, .log = {}}; }
constexpr Q2BasicOp Stamp() { return {.what = Q2Do::kStamp, .value = 0, .log = {}}; }
constexpr Q2BasicOp Drop() { return {.what = Q2Do::kDrop, .value = 0, .log = {}}; }
constexpr Q2BasicOp Clear() { return {.what = Q2Do::kClear, .value = 0, .log = {}}; }
constexpr Q2BasicOp DropFirst() { return {.what = Q2Do::kDropFirst, .value = 0, .log = {}}; }
constexpr Q2BasicOp Next() { return {.what = Q2Do::kNext, .value = 0, .log = {}}; }

template <class Owner>
constexpr Q2StepOp<Owner> Call(void (Owner::*f)())
{
    return {Q2Do::kCall, 0, f};
}
template <class Owner>
constexpr Q2StepOp<Owner> Call(bool (Owner::*f)())
{
    Q2StepOp<Owner> op{Q2Do::kCall, 0, f};
    op.testCall = true;
    return op;
}
template <class Owner>
constexpr Q2StepOp<Owner> Guard(bool (Owner::*f)())
{
    return {Q2Do::kGuard, 0, f};
}
template <class Owner>
constexpr Q2StepOp<Owner> FailWith(void (Owner::*f)(int32_t), int32_t code)
{
    return {Q2Do::kFailWith, code, f};
}
template <class Owner>
constexpr Q2StepOp<Owner> Hook(int32_t (Owner::*f)(const Q2StepCheck&))
{
    return {Q2Do::kHook, 0, f};
}

} // namespace q2wait

} // namespace q2
