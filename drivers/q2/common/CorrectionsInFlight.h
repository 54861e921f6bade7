// The frames a driver has handed to the calibration plug-in and not yet had
// back: an acquisition's end waits for them (bounded), so that a frame the
// plug-in fails, or the output refuses, on its way back is one the end
// counts rather than one reported after a task that already succeeded.
//
// Counted in on the thread that calls CorrectImage, before the call (the
// plug-in may answer on its own thread before the call returns); counted out
// on the plug-in's thread once the frame's fate is settled (output, kept or
// reported lost). Waited for on a state machine's thread. Any thread; the
// count is atomic, the wait under its own lock.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "platform/clock/TickWait.h"

namespace q2 {

/// How long an acquisition's end waits for its last frames to come back from
/// the calibration plug-in (Await, with what else the end waits for), in ms:
/// far beyond a correction's time, a bound for a plug-in that never answers.
inline constexpr uint32_t kCorrectionSettleMs = 5000;

class CCorrectionsInFlight {
public:
    /// One frame more is on its way through the plug-in.
    void CountIn() { m_count.fetch_add(1); }
    /// A frame came back and its fate is settled: true when one was counted
    /// in (a frame from before the last Forget is not). The last one out
    /// wakes the waiters.
    bool CountOut();
    int32_t Count() const { return m_count.load(); }
    /// Frames the plug-in never answered are given up, so that they do not
    /// hold every later end.
    void Forget();
    /// Wakes the waiters to look at their condition again (one that also
    /// depends on something else than the count).
    void Notify();
    /// Waits until no frame is in the plug-in and `alsoDone()` holds, at most
    /// `boundMs` ticks; whether both hold. Woken by the last frame out and
    /// by Notify, so it needs no moving tick to see them. A stop of the
    /// waiting thread ends the wait with what holds then.
    template <class Done>
    bool Await(uint32_t boundMs, Done alsoDone)
    {
        const auto settled = [&] { return m_count.load() == 0 && alsoDone(); };
        try {
            boost::unique_lock<boost::mutex> lock(m_mutex);
            return platform::WaitForTicks(lock, m_wake, boundMs, settled);
        } catch (const boost::thread_interrupted&) {
            return settled();
        }
    }
    bool AwaitNone(uint32_t boundMs)
    {
        return Await(boundMs, [] { return true; });
    }

private:
    std::atomic<int32_t> m_count{0};
    boost::mutex m_mutex;
    boost::condition_variable m_wake;
};

} // namespace q2
