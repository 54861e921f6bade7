// VantorTimer: the periodic timer of the timed return policy, a thread that
// ticks at a fixed rate on the process tick (so tests drive it with the fake
// tick). A tick that comes late is run at once; ticks missed meanwhile are
// dropped rather than run in a burst.
//
// Ownership: owned by its policy, whose OnTimer it calls with the context
// given at construction. Start and Stop from any thread but the timer's own;
// the destructor stops the timer.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/images/iTimer.h"
#include "framework/workers/SimpleThread.h"

class CLog;

class VantorTimer : public iTimer {
public:
    explicit VantorTimer(void* context) : m_context(context), m_thread(*this) {}
    ~VantorTimer() override;

    bool Start(Callback callback, uint32_t periodMs) override;
    void Stop() override;

    /// True while the timer thread runs.
    bool IsRunning() { return m_thread.IsAttached(); }
    /// The log for a timer thread that ends by an error; not owned.
    void SetWarnLog(CLog* log) { m_thread.SetWarnLog(log); }

private:
    class TickThread : public CSimpleThread {
    public:
        explicit TickThread(VantorTimer& owner) : m_owner(owner) {}

    protected:
        void Run() override { m_owner.RunTicks(); }

    private:
        VantorTimer& m_owner;
    };

    void RunTicks();

    void* const m_context;
    std::atomic<Callback> m_callback{nullptr};
    std::atomic<uint32_t> m_periodMs{0};
    TickThread m_thread;
};
