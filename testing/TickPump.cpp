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
            if (platform::FakeClock::Waiters() > 0) platform::FakeClock::Advance(stepMs);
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
