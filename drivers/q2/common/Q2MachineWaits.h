// CQ2MachineWaits: the waits that hold a state machine's thread inside one
// action: a plain pause, a pause that ends as soon as the machine is asked to
// stop, and the poll of the command link for one answer. Each ends at once
// when the machine's job interrupts the thread or the stop is asked for, so
// that a machine stops within its join time.
//
// Ownership: one per detector object, referring to its command link and to
// the stop condition the detector gives; destroyed before both.
// Threads: the machine's own thread (the pauses count on the process tick).
#pragma once

#include <cstdint>
#include <functional>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace q2 {

class CQ2CommandLink;

class CQ2MachineWaits {
public:
    /// `stopRequested` is true once the machine is asked to stop or its
    /// owner is going.
    CQ2MachineWaits(CQ2CommandLink& link, std::function<bool()> stopRequested);

    /// Sleeps `ms` on the tick; false (at once) when the thread is interrupted.
    static bool ActionSleep(uint32_t ms);
    /// Pauses `ms` in 1 ms slices; false once a stop is asked for.
    bool PausePolling(uint32_t ms);
    /// Polls the link for the answer to `cmd` until `limitMs` after
    /// `fromTick`: 1 answered (result holds its code), 0 not in time, -1
    /// stopped.
    int32_t AwaitAnswer(uint8_t cmd, uint32_t fromTick, uint32_t limitMs, uint32_t& result);
    bool StopRequested() const { return m_stopRequested(); }

private:
    /// One tick of a poll or a pause: false once a stop is asked for (also
    /// during it, the tick standing still) or the thread is interrupted.
    bool Nap();

    CQ2CommandLink& m_link;
    std::function<bool()> m_stopRequested;
    boost::mutex m_napMutex;
    boost::condition_variable m_napCond;
};

} // namespace q2
