// Step waits as data. A state machine action that waits for the panel's
// answer checks one step of the running exchange on each tick of its wait
// state: the step is passed (the exchange is beyond it, or done), still
// waiting, acknowledged (the answer came; its result is 0 or the panel's
// code), or timed out. A StepWait describes one such step: the answer's
// command, the limit, and what silence, an error answer and success each do,
// as an ordered list of operations with the log text and the code of each.
// CStepRunner::Run runs it (StepRunner.h); an action whose wait has
// several steps gives them in order, and each step that is passed hands
// over to the next one in the same tick.
//
// A limit is measured from the step tick by the one step check of
// StepCheck.h (a signed tick difference, which holds across the tick's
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

namespace drv {

/// The code of an operation that stands for the code the panel answered.
inline constexpr int32_t kAnswerCode = std::numeric_limits<int32_t>::min();
/// The detector state that stands for the one to return to when a task ends.
inline constexpr int32_t kResumeState = -1;

/// Which answer a step waits for.
struct AnswerTo {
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
struct WaitLimit {
    int32_t ms = 0;          ///< the limit, unless fromWaitMs
    bool fromWaitMs = false; ///< the exchange's wait (set by its start) instead of ms
    bool plusSubjoin = true; ///< Cfg_SubjoinDelayTime is added
};

/// The arguments a log line's format takes, in order.
enum class LogArgs : uint8_t {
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

struct LogLine {
    LogLevel level = LogLevel::Debug;
    const char* text = nullptr;
    LogArgs args = LogArgs::kNone;
};

/// The operations of an outcome, run in their order.
enum class StepDo : uint8_t {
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
struct BasicOp {
    StepDo what = StepDo::kEnd;
    int32_t value = 0; ///< the code, event or state
    LogLine log{};
};

template <class Owner>
struct StepOp {
    /// The owner's member an operation calls.
    union Target {
        constexpr Target() : none(0) {}
        constexpr Target(void (Owner::*f)()) : call(f) {}
        constexpr Target(bool (Owner::*f)()) : test(f) {}
        constexpr Target(void (Owner::*f)(int32_t)) : fail(f) {}
        constexpr Target(int32_t (Owner::*f)(const StepCheck&)) : hook(f) {}

        char none;
        void (Owner::*call)();
        bool (Owner::*test)();
        void (Owner::*fail)(int32_t);
        int32_t (Owner::*hook)(const StepCheck&);
    };

    constexpr StepOp() = default;
    constexpr StepOp(BasicOp op) : what(op.what), value(op.value), log(op.log) {}
    constexpr StepOp(StepDo op, int32_t v, Target t) : what(op), value(v), target(t) {}

    StepDo what = StepDo::kEnd;
    int32_t value = 0;
    LogLine log{};
    Target target{};
    /// kCall: whether the member is the bool one.
    bool testCall = false;
};

/// One outcome of a step: its operations in order, and the action's result.
template <class Owner>
struct StepEnd {
    static constexpr size_t kMaxOps = 7;
    std::array<StepOp<Owner>, kMaxOps> ops{};
    int32_t result = 0;
};

/// One step of a wait.
template <class Owner>
struct StepWait {
    const char* name = nullptr; ///< the action's name and what the step waits for
    int32_t step = 1;
    AnswerTo answer{};
    WaitLimit limit{};
    StepEnd<Owner> silence{}; ///< the limit passed without an answer
    StepEnd<Owner> error{};   ///< an answer with a code other than 0
    StepEnd<Owner> success{}; ///< an answer with code 0
    /// An answer with this code (0: none) ends as `tolerated` instead of `error`.
    int32_t toleratedCode = 0;
    StepEnd<Owner> tolerated{};
};

/// The parts of a descriptor, named for the tables that build them.
namespace stepwait {

// drv::AnswerTo is written qualified here: AnswerTo below is the operation
// that builds one.
constexpr drv::AnswerTo AnswerTo(uint8_t cmd) { return {.kind = drv::AnswerTo::Kind::kCommand, .cmd = cmd, .successOnly = false}; }
/// Only the answer to `cmd` with code 0 ends the step.
constexpr drv::AnswerTo SuccessTo(uint8_t cmd) { return {.kind = drv::AnswerTo::Kind::kCommand, .cmd = cmd, .successOnly = true}; }
constexpr drv::AnswerTo AnswerToLastRequest() { return {.kind = drv::AnswerTo::Kind::kLastRequest, .cmd = 0, .successOnly = false}; }
constexpr drv::AnswerTo AnswerGiven() { return {.kind = drv::AnswerTo::Kind::kGiven, .cmd = 0, .successOnly = false}; }

/// `ms` plus Cfg_SubjoinDelayTime; exactly `ms`; the exchange's wait plus
/// Cfg_SubjoinDelayTime; exactly the exchange's wait.
constexpr WaitLimit Within(int32_t ms) { return {.ms = ms, .fromWaitMs = false, .plusSubjoin = true}; }
constexpr WaitLimit Exactly(int32_t ms) { return {.ms = ms, .fromWaitMs = false, .plusSubjoin = false}; }
constexpr WaitLimit WithinWait() { return {.ms = 0, .fromWaitMs = true, .plusSubjoin = true}; }
constexpr WaitLimit ExactlyWait() { return {.ms = 0, .fromWaitMs = true, .plusSubjoin = false}; }

constexpr BasicOp Write(LogLevel level, const char* text, LogArgs args = LogArgs::kNone)
{
    return {.what = StepDo::kLog, .value = 0, .log = {.level = level, .text = text, .args = args}};
}
constexpr BasicOp Post(uint32_t event) { return {.what = StepDo::kPost, .value = static_cast<int32_t>(event), .log = {}}; }
constexpr BasicOp Fail(int32_t code) { return {.what = StepDo::kFail, .value = code, .log = {}}; }
constexpr BasicOp FailWithAnswer() { return Fail(kAnswerCode); }
constexpr BasicOp Succeed() { return {.what = StepDo::kSucceed, .value = 0, .log = {}}; }
constexpr BasicOp Cancel() { return {.what = StepDo::kCancel, .value = 0, .log = {}}; }
constexpr BasicOp ToState(int32_t state) { return {.what = StepDo::kState, .value = state, .log = {}}; }
constexpr BasicOp Resume() { return ToState(kResumeState); }
constexpr BasicOp Done() { return {.what = StepDo::kDone, .value = 0, .log = {}}; }
constexpr BasicOp Restart() { return {.what = StepDo::kRestart, .value = 0, .log = {}}; }
constexpr BasicOp Stamp() { return {.what = StepDo::kStamp, .value = 0, .log = {}}; }
constexpr BasicOp Drop() { return {.what = StepDo::kDrop, .value = 0, .log = {}}; }
constexpr BasicOp Clear() { return {.what = StepDo::kClear, .value = 0, .log = {}}; }
constexpr BasicOp DropFirst() { return {.what = StepDo::kDropFirst, .value = 0, .log = {}}; }
constexpr BasicOp Next() { return {.what = StepDo::kNext, .value = 0, .log = {}}; }

template <class Owner>
constexpr StepOp<Owner> Call(void (Owner::*f)())
{
    return {StepDo::kCall, 0, f};
}
template <class Owner>
constexpr StepOp<Owner> Call(bool (Owner::*f)())
{
    StepOp<Owner> op{StepDo::kCall, 0, f};
    op.testCall = true;
    return op;
}
template <class Owner>
constexpr StepOp<Owner> Guard(bool (Owner::*f)())
{
    return {StepDo::kGuard, 0, f};
}
template <class Owner>
constexpr StepOp<Owner> FailWith(void (Owner::*f)(int32_t), int32_t code)
{
    return {StepDo::kFailWith, code, f};
}
template <class Owner>
constexpr StepOp<Owner> Hook(int32_t (Owner::*f)(const StepCheck&))
{
    return {StepDo::kHook, 0, f};
}

} // namespace stepwait

} // namespace drv
