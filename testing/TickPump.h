// Moving the fake tick along for work that waits on it: creating and
// destroying a detector (whose start-up and teardown pause on the tick), or
// any call that blocks until time has passed.
//
// Thread: the calling (test) thread; the pump is a thread of its own that
// lives for the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

/// Runs `work` while a pump moves the fake tick by `stepMs` whenever any
/// thread waits on it and every other thread is parked (OtherThreadsParked).
/// The fake tick must be enabled.
void MoveTickDuring(const std::function<void()>& work, uint32_t stepMs = 5);

/// MoveTickDuring on a fake tick that is enabled for the work (it goes on
/// from where it stands, or starts at 0x10000 when the real tick runs) and
/// switched off after it: the real tick is back when this returns.
void OnMovingFakeTick(const std::function<void()>& work);

/// Moves the fake tick by `stepMs` and calls `poll` after each step, on the
/// calling thread, until `poll` gives nonzero or `boundMs` have passed: the
/// ms moved. For a wait that a test runs one tick at a time. Each step waits
/// for every other thread to be parked first (AwaitOtherThreadsParked).
uint32_t StepTickUntil(const std::function<int32_t()>& poll, uint32_t boundMs, uint32_t stepMs);

/// Whether every thread of the process but the caller is parked: asleep in
/// the kernel (on a lock, a condition, a wait on the fake tick, a socket)
/// rather than running or ready to run (a thread that a move of the tick or
/// another thread woke is runnable from the wake on), read from
/// /proc/self/task, with the count of waits on the fake tick unchanged
/// across the reading.
bool OtherThreadsParked();
/// Polls OtherThreadsParked until it holds; its last result. It gives up
/// once `boundMs` of real time have passed with as much processor time used
/// by the process meanwhile (a thread that never rests), or after 10 s of
/// real time (or `boundMs`, if longer): a thread that a loaded machine does
/// not run is waited for. A bound for a spin or a hang, not a pace.
bool AwaitOtherThreadsParked(uint32_t boundMs);

/// Runs `work` on a thread of its own and moves the fake tick by `stepMs`
/// whenever every other thread of the process is parked (OtherThreadsParked),
/// until `work` returns: the fake ms moved meanwhile. The tick moves only
/// when nothing can go on without it, so the count is the fake time `work`
/// truly waits for, the same on a fast and a slow machine. Past `maxMs` the
/// tick moves freely until `work` returns (the count then shows the
/// overrun). A thread that never parks (a spin) is given 250 ms of processor
/// time per step before the tick moves anyway, a bound for a spin only.
/// `beforeStep`, when given, is called on the calling thread before each
/// step, once the other threads have parked; when it answers true (it set
/// something going) the step waits for them to park again.
uint32_t FakeMsTakenBy(const std::function<void()>& work, uint32_t maxMs, uint32_t stepMs = 5,
                       const std::function<bool()>& beforeStep = {});

/// How many threads wait on the fake tick once each has gone back to its
/// wait, with the tick standing still: the highest count seen, sampled until
/// it has held for `quietMs` (at most `maxMs` of real time). A thread still
/// busy when the sampling begins (slow under load) is waited for rather than
/// left out, so that a test that moves the tick later waits for it too.
int SettledTickWaiters(uint32_t quietMs = 30, uint32_t maxMs = 2000);

/// A test that runs a driver against a simulated peer moves the fake tick
/// itself, a step at a time: before each step every thread of the process
/// has parked (OtherThreadsParked); after it the threads the move released
/// leave their waits first (a thread slow to wake under load is not counted
/// as back already), `idleWaiters` are back in their waits, and `settle`
/// says that what the peers owe has reached the drivers.
struct SettledTickSteps {
    uint32_t stepMs;
    int idleWaiters;
    std::function<bool()> settle;
    /// Real time given after each step of RunUntil to threads that do not
    /// follow the tick (0: none).
    uint32_t pauseUs = 0;

    /// Moves the tick `ms` forward; false as soon as `settle` fails.
    bool Run(uint32_t ms) const;
    /// Steps until `done` holds, for at most `maxMs` of fake time. `done` is
    /// looked at only once every other thread has parked, before each step
    /// and after the last.
    bool RunUntil(const std::function<bool()>& done, uint32_t maxMs) const;

private:
    /// One move of the tick by `stepMs` and what follows it; `settle`'s answer.
    bool Step() const;
};

/// What `panel` owes has reached its driver through `connection`: the panel
/// idle and its deliveries taken, again until its log stops growing.
template <class Panel, class Connection>
bool SettlePanel(Panel& panel, Connection& connection, uint32_t realWaitMs)
{
    for (int round = 0; round < 100; ++round) {
        const size_t before = panel.Log().size();
        if (!panel.WaitIdle(realWaitMs) || !connection.WaitDelivered(realWaitMs)) return false;
        if (panel.Log().size() == before) return true;
    }
    return false;
}
