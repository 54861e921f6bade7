// Runs a scenario that must not deadlock. A deadlocked thread can never be
// joined, so a scenario that has not ended after 20 s of real time (a bound
// for a hang, not a speed check) ends the test program with a message.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

inline void RunOrReportDeadlock(const std::function<void()>& scenario)
{
    auto done = std::async(std::launch::async, scenario);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        std::fprintf(stderr, "deadlock: the scenario did not end\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    done.get();
}
