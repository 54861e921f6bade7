// For a client callback that runs on a worker thread of the kit (the image
// output thread, a state machine's job): waits until the worker's owner has
// asked that thread to stop. The kit stops a worker by a Boost interruption
// request before it joins it, so a callback that returns from here runs
// while its owner's teardown waits for the thread: the race a teardown test
// means to exercise, reached every run instead of after a guessed sleep.
//
// Thread: the worker thread itself (a Boost thread). Not an interruption
// point.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include <boost/thread/thread.hpp>

/// True once the calling thread has been asked to stop; false after
/// `realTimeoutMs` of real time without that.
inline bool AwaitStopRequest(uint32_t realTimeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    while (!boost::this_thread::interruption_requested()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}
