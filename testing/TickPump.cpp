#include "testing/TickPump.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock/TickClock.h"

void MoveTickDuring(const std::function<void()>& work, uint32_t stepMs)
{
    std::atomic<bool> done{false};
    std::thread pump([&] {
        while (!done.load()) {
            if (platform::FakeClock::Waiters() > 0) {
                platform::FakeClock::Advance(stepMs);
                // A thread the move released must leave its wait before the
                // next move: under load it may not have run yet, and moving
                // on would let its wait overshoot by several steps.
                platform::FakeClock::AwaitDueWaiters();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    work();
    done = true;
    pump.join();
}

void OnMovingFakeTick(const std::function<void()>& work)
{
    if (!platform::FakeClock::IsEnabled()) platform::FakeClock::Enable(0x10000);
    MoveTickDuring(work);
    platform::FakeClock::Disable();
}

uint32_t StepTickUntil(const std::function<int32_t()>& poll, uint32_t boundMs, uint32_t stepMs)
{
    uint32_t passed = 0;
    while (passed < boundMs) {
        platform::FakeClock::Advance(stepMs);
        passed += stepMs;
        if (poll() != 0) return passed;
    }
    return passed;
}

int SettledTickWaiters(uint32_t quietMs, uint32_t maxMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    int highest = platform::FakeClock::Waiters();
    for (uint32_t quiet = 0; quiet < quietMs && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int now = platform::FakeClock::Waiters();
        if (now > highest) {
            highest = now;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return highest;
}

bool SettledTickSteps::Run(uint32_t ms) const
{
    for (uint32_t moved = 0; moved < ms; moved += stepMs) {
        platform::FakeClock::Advance(stepMs);
        platform::FakeClock::AwaitDueWaiters(200);
        platform::FakeClock::AwaitWaiters(idleWaiters, 20);
        if (!settle()) return false;
    }
    return true;
}

bool SettledTickSteps::RunUntil(const std::function<bool()>& done, uint32_t maxMs) const
{
    for (uint32_t moved = 0; moved <= maxMs; moved += stepMs) {
        if (done()) return true;
        if (!Run(stepMs)) return false;
        if (pauseUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
    return done();
}
