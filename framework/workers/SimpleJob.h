// CSimpleJobT<T>: a periodic worker that calls one member function of its
// owner T over and over, pausing for the period between the calls. The pause
// is interruptible and follows the process tick, so a worker with a period of
// minutes stops at once. With period 0 the calls run back to back and the
// function must block by itself (on a CSemaphore, for example).
//
// Ownership: built inside its owner, which binds the function and period
// (Bind) and then starts it; the owner's destructor stops and joins it first.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/function.hpp>

#include "framework/workers/SimpleThread.h"
#include "platform/clock/TickClock.h"

template <class T>
class CSimpleJobT : public CSimpleThread {
public:
    using MemberFunction = void (T::*)();

    /// Period of a worker that has not been bound.
    static constexpr uint32_t kDefaultPeriodMs = 50;

    ~CSimpleJobT() override
    {
        // The thread must be gone before the bound function is released.
        Stop();
        Join();
        CAutoLock lock(Lock());
        m_function.clear();
    }

    /// Binds `fn` of `owner` and sets the period in one step; takes effect at
    /// the next Start.
    void Bind(T* owner, MemberFunction fn, uint32_t periodMs)
    {
        CAutoLock lock(Lock());
        m_function = [owner, fn] { (owner->*fn)(); };
        m_period.store(periodMs);
    }

    uint32_t Period() const { return m_period.load(); }

protected:
    void Run() override
    {
        boost::function<void()> function;
        {
            CAutoLock lock(Lock());
            function = m_function;
        }
        if (!function) return;
        for (;;) {
            function();
            const uint32_t period = m_period.load();
            if (period == 0)
                boost::this_thread::interruption_point();
            else
                platform::InterruptibleSleep(period);
        }
    }

private:
    boost::function<void()> m_function;
    std::atomic<uint32_t> m_period{kDefaultPeriodMs};
};
