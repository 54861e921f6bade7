// The course of a driver's offset generation: from the run's acceptance to
// its one end, and what decides between an abort and the run's last step
// (the calibration plug-in making the template). An abort taken while the
// run goes on means no further dark frame and no template; once the last
// step is claimed an abort is too late and the run finishes as it would
// have. One atomic course decides which came first, never both; the claim
// and the abort also take a small lock, so that what the abort marks for the
// run (AskAbort's `mark`) is seen by a claim that lost to it, and what the
// claim looks at (`cut`) is not marked in between.
//
// The run's pauses (Pause) end early when an abort is taken, at once (the
// abort wakes them), or when the driver's own cut holds (looked at whenever
// the pause wakes, and every kOffsetPauseLookMs ticks). They follow the
// process tick (platform/clock/TickWait.h), so that a test that moves a fake
// tick moves them.
//
// What a driver makes of the answers (its codes, its messages, its log
// lines) is the driver's own.
//
// Threads: Open, AskAbort on the client's thread (the gate's, the abort's);
// ClaimLastStep and Pause on the thread that runs the run's steps (a state
// machine's); End on whichever ends the run; the reads on any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "platform/clock/TickClock.h"
#include "platform/clock/TickWait.h"

namespace drv {

/// Where an offset run is.
enum class OffsetRunCourse : uint8_t {
    kNone,     ///< no run under way
    kRunning,  ///< taking dark frames
    kAborted,  ///< an abort was taken: no further frame, no template
    kLastStep, ///< the last step (the template) has begun: nothing to abort
};

/// What an abort finds of the offset run.
enum class OffsetAbort : uint8_t {
    kNoRun,        ///< none is under way: the abort is not the run's
    kTaken,        ///< taken now: the run ends, aborted
    kTakenEarlier, ///< an earlier abort was taken; the run ends by it
    kTooLate,      ///< the run's last step has begun: nothing is aborted
};

/// How a pause of the offset run ended.
enum class OffsetPauseEnd : uint8_t {
    kRanItsTime, ///< its time passed
    kCut,        ///< an abort was taken, or the driver's cut held
    kStopped,    ///< the waiting thread was interrupted (its machine stops)
};

/// How often a pause looks at the driver's cut when nothing wakes it, in ticks.
inline constexpr uint32_t kOffsetPauseLookMs = 10;

class COffsetRunCourse {
public:
    /// A run is accepted: it goes on, no abort taken.
    void Open();
    /// An abort: taken when the run goes on; `mark` (what the driver notes
    /// for the run's steps) is made under the lock for an abort that ends
    /// the run (kTaken, kTakenEarlier). A pause under way ends at once.
    template <class Mark>
    OffsetAbort AskAbort(Mark mark)
    {
        OffsetAbort answer = OffsetAbort::kNoRun;
        {
            const boost::lock_guard<boost::mutex> lock(m_mutex);
            switch (m_course.load(std::memory_order_acquire)) {
            case OffsetRunCourse::kRunning:
                m_course.store(OffsetRunCourse::kAborted, std::memory_order_release);
                answer = OffsetAbort::kTaken;
                break;
            case OffsetRunCourse::kAborted: answer = OffsetAbort::kTakenEarlier; break;
            case OffsetRunCourse::kLastStep: answer = OffsetAbort::kTooLate; break;
            case OffsetRunCourse::kNone: answer = OffsetAbort::kNoRun; break;
            }
            if (answer == OffsetAbort::kTaken || answer == OffsetAbort::kTakenEarlier) mark();
        }
        if (answer == OffsetAbort::kTaken) m_wake.notify_all();
        return answer;
    }
    OffsetAbort AskAbort()
    {
        return AskAbort([] {});
    }
    /// The run's last step begins: true, and an abort from now on is too
    /// late; false when the run does not go on (aborted, ended) or `cut()`
    /// (looked at under the lock) holds.
    template <class Cut>
    bool ClaimLastStep(Cut cut)
    {
        const boost::lock_guard<boost::mutex> lock(m_mutex);
        if (m_course.load(std::memory_order_acquire) != OffsetRunCourse::kRunning || cut()) return false;
        m_course.store(OffsetRunCourse::kLastStep, std::memory_order_release);
        return true;
    }
    bool ClaimLastStep()
    {
        return ClaimLastStep([] { return false; });
    }
    /// The run has ended (whichever way): no run; where it was.
    OffsetRunCourse End();

    /// Where the run is now.
    OffsetRunCourse Now() const { return m_course.load(std::memory_order_acquire); }
    /// A run is under way (aborted or in its last step included).
    bool UnderWay() const { return Now() != OffsetRunCourse::kNone; }
    /// The run goes on: not aborted, its last step not begun.
    bool GoesOn() const { return Now() == OffsetRunCourse::kRunning; }
    /// An abort was taken.
    bool Aborted() const { return Now() == OffsetRunCourse::kAborted; }

    /// Pauses `ms` ticks; ends early, at once, when an abort is taken.
    OffsetPauseEnd Pause(uint32_t ms)
    {
        return Wait(ms, ms, [] { return false; });
    }
    /// As Pause, and ends early too once `cut()` holds: looked at whenever
    /// the pause wakes and at least every kOffsetPauseLookMs ticks, under the
    /// course's lock (it must take no lock held while the course is asked).
    template <class Cut>
    OffsetPauseEnd Pause(uint32_t ms, Cut cut)
    {
        return Wait(ms, kOffsetPauseLookMs, cut);
    }

private:
    template <class Cut>
    OffsetPauseEnd Wait(uint32_t ms, uint32_t lookMs, Cut cut)
    {
        const auto ended = [&] { return Aborted() || cut(); };
        const uint32_t start = platform::GetTickCount();
        boost::unique_lock<boost::mutex> lock(m_mutex);
        try {
            for (;;) {
                if (ended()) return OffsetPauseEnd::kCut;
                const uint32_t passed = platform::TicksSince(start);
                if (passed >= ms) return OffsetPauseEnd::kRanItsTime;
                const uint32_t slice = std::min(lookMs, ms - passed);
                platform::WaitForTicks(lock, m_wake, slice, ended);
            }
        } catch (const boost::thread_interrupted&) {
            return OffsetPauseEnd::kStopped;
        }
    }

    boost::mutex m_mutex;
    /// Wakes the pauses when an abort is taken.
    boost::condition_variable m_wake;
    std::atomic<OffsetRunCourse> m_course{OffsetRunCourse::kNone};
};

} // namespace drv
