/*
 * Repeats a call while it answers the state error, timed on a steady clock that changes of the
 * system time cannot shorten or stretch.
 */
#include "tools/detctl/RetryWhileNotReady.h"

#include <chrono>
#include <thread>

#include "fpd/FpdResult.h"

int32_t RetryWhileNotReady(const std::function<int32_t()>& invoke, uint32_t timeoutMs, uint32_t pauseMs,
                           const std::function<bool()>& worthRetrying)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int32_t r = invoke();
        // The deadline is tested after the call, so a timeout of 0 still makes one call.
        if (r != fpd::kStateError || std::chrono::steady_clock::now() >= deadline) return r;
        if (worthRetrying && !worthRetrying()) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}
