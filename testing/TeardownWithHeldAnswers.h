// A detector destroyed while frames are with the calibration plug-in, the
// plug-in answering once the teardown has begun: the answer comes during the
// teardown, as a real plug-in's does when the client destroys the detector
// right after an acquisition's last frame. The moment is one the teardown
// reaches after it has marked itself as being destroyed (the panel's link
// closed, or the plug-in's own destruction), so that each run meets the same
// point of the teardown, on a fast machine and a slow one.
//
// Threads: the test's; the teardown runs on a thread of its own while the
// test's thread moves the fake tick (FakeMsTakenBy) and lets the plug-in's
// answers go between two steps.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "testing/EventRecorder.h"
#include "testing/TextChecks.h"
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

/// Runs `destroy` on a thread of its own while the fake tick moves a step
/// at a time, only while every thread is parked (FakeMsTakenBy, at most
/// `maxMoveMs`, then freely); before each step, once `begun()` holds,
/// `letGo()` lets the plug-in's kept answers go (once). `begun` looks at
/// something that outlives the detector (the simulated panel). The answers
/// are let go before the tick moves on from that point: a teardown that
/// waits on the tick there (a pause after the panel's release) has not yet
/// destroyed the plug-in. Without `letGo`, the plug-in lets its kept answer
/// go as the teardown destroys it.
inline TeardownTime DestroyAnsweringDuringTeardown(const std::function<void()>& destroy, uint32_t maxMoveMs,
                                                   const std::function<bool()>& begun = {},
                                                   const std::function<void()>& letGo = {})
{
    bool letGone = !letGo;
    TeardownTime time;
    const auto start = std::chrono::steady_clock::now();
    time.fakeMs = FakeMsTakenBy(destroy, maxMoveMs, 5, [&] {
        if (letGone || !begun()) return false;
        letGo();
        letGone = true;
        return true;
    });
    time.realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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

/// What each run checks once its detector is gone: the log (`log`) has no
/// "Not back from the calibration plug-in in time" line and each of
/// `takenLines` (the driver's line for an answer it took), and no frame was
/// reported lost nor the stream's task (`streamCommand`) failed among `events`.
inline void ExpectHeldAnswersTaken(const std::string& log, const std::vector<std::string>& takenLines,
                                   const std::vector<RecordedEvent>& events, int32_t streamCommand)
{
    EXPECT_FALSE(Contains(log, "Not back from the calibration plug-in in time"))
        << LineWith(log, "Not back from the calibration plug-in in time");
    for (const std::string& line : takenLines)
        EXPECT_TRUE(Contains(log, line)) << "the answer logged as '" << line << "' was not taken";
    for (const RecordedEvent& e : events) {
        EXPECT_NE(e.eventId, ids::Evt_ImageAbandoned) << "frame " << e.param1 << " reported lost";
        EXPECT_FALSE(e.eventId == ids::Evt_TaskFailed && e.param1 == streamCommand)
            << "the stream failed with " << e.param2;
    }
}

} // namespace fpdtest
