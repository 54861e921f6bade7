// CFsm: a table-driven state machine that runs on a thread of its own.
//
// Any thread posts messages; the machine's thread (a CJob running CFsm::Loop)
// takes them one at a time and, when none comes within the tick period,
// dispatches the tick instead. Each message is matched against the rows of
// the any-state first and then against those of the current state; a matching
// row's guard runs (it is also the row's action) and may move the machine to
// another state, running exit and enter actions on the way.
//
// Ownership: the driver owns the CFsm and keeps it until its job has been
// stopped. Threads: Post, PostWithData and CurrentState from any thread; Init
// and Stop from the owner's thread, Stop only while the loop is not running
// (CJob::Stop calls it after the join). CurrentState takes no lock: a control
// block that Stop takes away is kept, unused, until the CFsm is destroyed, so
// a reader that found it just before never reads freed memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "framework/fsm/FsmControlBlock.h"
#include "framework/fsm/FsmTable.h"
#include "framework/util/Lock.h"
#include "platform/log/Log.h" // FPD_PRINTF_FORMAT

class CFsm {
public:
    /// Called on the machine's thread for a message that no row expects.
    using NoTransitionCallback = void (*)(void* owner, uint32_t state, uint32_t message);
    /// Called on the machine's thread at the end of every dispatch pass (the
    /// tick's too), once the pass's message counts as taken and any change of
    /// state it made is complete.
    using PassEndCallback = void (*)(void* owner);

    /// A dispatch pass longer than this (ms) is reported, on a new maximum.
    static constexpr uint32_t kExecutionTimeLimit = 5000;
    static constexpr uint32_t kTickPeriod = 15;
    /// A gap between passes longer than this many tick periods is reported.
    static constexpr uint32_t kIntervalFactor = 10;

    CFsm() = default;
    /// Frees the control block if Stop has not.
    ~CFsm();
    CFsm(const CFsm&) = delete;
    CFsm& operator=(const CFsm&) = delete;

    /// Prepares the machine from the tables: it is then idle in
    /// kFsmInitialState and that state's enter row has run. Takes `block` on
    /// success; on failure it stays in the caller's pointer. Refused: a null
    /// block, a missing or wrong-kind table, a second Init, and a row whose
    /// next state is outside the state range. `stateTable` may be null.
    bool Init(std::unique_ptr<FsmControlBlock>&& block, const std::string& machineName, const std::string& ownerName,
              const FsmTable* stateTable, const FsmTable* transitionTable, void* owner);

    /// The thread function of the machine's job; `context` is the CFsm.
    /// Returns 0 when the stop flag ends the loop (or at once when the machine
    /// is not idle).
    static unsigned long Loop(void* context);

    /// Queues a message (any thread). Ignored while the machine is not valid
    /// or when its queue is full. Returns the message's place in the order
    /// of queued messages (the n of PostedCount, so the message has been
    /// handled once TakenCount() >= n), or 0 when it was not queued.
    uint64_t Post(uint32_t message);
    uint64_t PostWithData(uint32_t message, uint32_t data, uint32_t dataEx);

    /// Invalidates the machine and retires its control block and queue (kept
    /// until destruction, see CurrentState); a second call does nothing.
    void Stop();

    /// Set after Init, before the job starts.
    void SetNoTransitionCallback(NoTransitionCallback callback) { m_noTransition.store(callback); }
    /// Set after Init, before the job starts.
    void SetPassEndCallback(PassEndCallback callback) { m_passEnd.store(callback); }

    /// True on the thread that runs the machine's loop, while it runs.
    bool IsMachineThread() const;

    /// The control block, or null before Init and after Stop.
    FsmControlBlock* Block();
    /// The current state, or 0 when there is no control block (0 is
    /// kFsmStay, a state no machine is ever in). Any thread, without a lock:
    /// a reader on a hot path (one call per received packet) does not contend
    /// with posting. A state change made by a dispatch the reader has seen
    /// end (TakenCount) is visible.
    int32_t CurrentState() const;

    /// Messages queued since Init, and messages the loop has taken and
    /// dispatched (the tick not counted). The queue is first in, first out,
    /// so a message that was the n-th queued has been handled once
    /// TakenCount() >= n. Any thread.
    uint64_t PostedCount();
    uint64_t TakenCount() const { return m_taken.load(); }

    /// AwaitTaken's bound for a wait with none.
    static constexpr uint32_t kNoBound = UINT32_MAX;
    /// Waits until the loop has taken the first `count` queued messages
    /// (TakenCount() >= count) or has ended, at most `boundMs` ticks (no
    /// bound: kNoBound); true when they are taken. Any thread but the
    /// machine's own.
    bool AwaitTaken(uint64_t count, uint32_t boundMs);

    /// An engine log line, kept in the manager's history with the machine's
    /// owner name and current state. False when there is no manager.
    bool Log(const char* fmt, ...) FPD_PRINTF_FORMAT(2, 3);

private:
    unsigned long RunLoop();
    void RunPasses(FsmControlBlock& block);
    /// The transition step for state `state`; true when the state changed.
    bool Transit(FsmControlBlock& block, uint32_t state, uint32_t message);
    void ChangeState(FsmControlBlock& block, uint32_t next);
    void Enter(FsmControlBlock& block, uint32_t state);
    void Exit(FsmControlBlock& block, uint32_t state);
    void CheckInterval(FsmControlBlock& block, uint32_t interval);
    void CheckExecution(FsmControlBlock& block, uint32_t elapsed);
    /// The queued message's number (see Post), or 0.
    uint64_t Push(const FsmMessage& record);
    bool LogAs(const std::string& ownerName, int32_t state, const char* fmt, ...) FPD_PRINTF_FORMAT(4, 5);

    std::unique_ptr<FsmControlBlock> m_block;
    /// m_block for lock-free readers; null before Init and after Stop.
    std::atomic<FsmControlBlock*> m_live{nullptr};
    /// Blocks taken away by Stop, freed with the CFsm (under m_lock).
    std::vector<std::unique_ptr<FsmControlBlock>> m_retired;
    std::atomic<NoTransitionCallback> m_noTransition{nullptr};
    std::atomic<PassEndCallback> m_passEnd{nullptr};
    /// The loop's thread while it runs; a default id otherwise.
    std::atomic<std::thread::id> m_loopThread{};
    CLock m_lock; // serialises posting against Init and Stop
    uint64_t m_posted = 0; // under m_lock
    /// Sequentially consistent, as m_takenWaiters: a pass that finds no
    /// waiter counted has its message counted before the waiter looks.
    std::atomic<uint64_t> m_taken{0};
    /// The loop has returned (also before its first pass).
    std::atomic<bool> m_loopEnded{false};
    /// AwaitTaken's callers; the loop wakes them after a message it took
    /// and when it ends.
    std::atomic<int> m_takenWaiters{0};
    boost::mutex m_takenMutex;
    boost::condition_variable m_takenWake;
    void WakeTakenWaiters();
};
