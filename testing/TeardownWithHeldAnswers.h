// A detector destroyed while an acquisition's end waits for frames the
// calibration plug-in keeps, the plug-in answering them once the teardown
// has begun: the answer comes during the teardown, as a real plug-in's does
// when the client destroys the detector right after the acquisition's last
// frame. The moment is the panel's link closing, which every driver's
// teardown does right after it has marked itself as being destroyed, so
// that each run meets the same point of the teardown, on a fast machine and
// a slow one.
//
// Threads: the test's; the teardown runs on a thread of its own while the
// test's thread moves the fake tick (FakeMsTakenBy), and a third thread
// lets the plug-in's answers go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/calibration/SimCalibrationControl.h"
#include "testing/TickPump.h"

namespace fpdtest {

/// A row of a teardown test: a stream of `frames` whose frames from
/// `heldFrom` on (counted from 0 among those the stream hands the plug-in)
/// are kept by the plug-in until the teardown has begun, repeated `runs`
/// times, each on a detector of its own.
struct HeldAnswersTeardownRow {
    const char* name;
    int32_t frames;
    int32_t heldFrom;
    int runs;
};

inline void PrintTo(const HeldAnswersTeardownRow& row, std::ostream* os) { *os << row.name; }

/// What a teardown took: the fake ms it waited on the tick (moved a step
/// only while every thread was parked, the same on any machine) and its
/// real ms. Figures for the record, never a verdict.
struct TeardownTime {
    uint32_t fakeMs = 0;
    double realMs = 0;
};

/// Runs `destroy` while `calibration` keeps answers, and lets them go as
/// soon as `begun()` holds (looked at every 100 us of real time until it
/// does). `begun` must look at something that outlives the detector (the
/// simulated panel), and must come true before the teardown destroys the
/// plug-in, which it does only after the machines have stopped. The tick
/// moves at most `maxMoveMs` while the teardown waits, then freely.
inline TeardownTime DestroyAnsweringDuringTeardown(ISimCalibrationControl& calibration,
                                                   const std::function<bool()>& begun,
                                                   const std::function<void()>& destroy, uint32_t maxMoveMs)
{
    std::atomic<bool> stop{false};
    std::thread letGo([&] {
        while (!stop.load() && !begun()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        calibration.HoldCorrections(false);
    });
    TeardownTime time;
    const auto start = std::chrono::steady_clock::now();
    time.fakeMs = FakeMsTakenBy(
        [&] {
            destroy();
            stop = true;
        },
        maxMoveMs);
    time.realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    letGo.join();
    return time;
}

/// One line for the test's output with the fake and real ms of `times`:
/// the least, the median and the most of each.
inline std::string TeardownTimesLine(const char* name, std::vector<TeardownTime> times)
{
    if (times.empty()) return std::string(name) + ": no teardown";
    const auto spread = [&](auto key) {
        std::vector<double> v;
        for (const TeardownTime& t : times) v.push_back(key(t));
        std::sort(v.begin(), v.end());
        char text[96];
        std::snprintf(text, sizeof text, "%.0f/%.0f/%.0f", v.front(), v[v.size() / 2], v.back());
        return std::string(text);
    };
    return std::string(name) + ": " + std::to_string(times.size()) + " teardowns, fake ms least/median/most " +
           spread([](const TeardownTime& t) { return double(t.fakeMs); }) + ", real ms " +
           spread([](const TeardownTime& t) { return t.realMs; });
}

} // namespace fpdtest
