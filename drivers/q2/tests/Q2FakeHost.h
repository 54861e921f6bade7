// The host as the Q2 tests' detectors see it. Before any test runs, this test
// program installs a probe maker (platform/net/NetProbeSource.h) that gives
// every detector object, those the tests make and those Brisa.so makes, a
// probe onto one fake host. The fake host has no interfaces until a test
// gives it some, so no test's detector reads or flushes the neighbour entries
// of the machine's own interfaces, whatever its Cfg_HostIP.
//
// Threads: the detectors' threads and the test's share the fake host under
// its lock; Edit and Snapshot take it.
#pragma once

#include <functional>

#include "platform/net/FakeNetProbe.h"

namespace q2 {

class Q2FakeHost {
public:
    /// Runs `edit` on the fake host under its lock.
    static void Edit(const std::function<void(platform::FakeNetProbe&)>& edit);
    /// A copy of the fake host: what is set and what was done to it.
    static platform::FakeNetProbe Snapshot();
    /// Back to a host with no interfaces and nothing done.
    static void Reset();
};

/// Empties the fake host when made and when it goes: a test that sets the
/// fake host holds one for its whole run.
class Q2FakeHostScope {
public:
    Q2FakeHostScope() { Q2FakeHost::Reset(); }
    ~Q2FakeHostScope() { Q2FakeHost::Reset(); }
    Q2FakeHostScope(const Q2FakeHostScope&) = delete;
    Q2FakeHostScope& operator=(const Q2FakeHostScope&) = delete;
};

} // namespace q2
