// Load on the machine while a test runs: busy processes, each keeping a
// processor busy until the load is destroyed. Processes rather than threads
// of the test's own: the tick pump (TickPump.h) waits for every thread of the
// test's process to park before it moves the tick, and a busy thread never
// does. Each process also stops by itself once the test's process is gone.
//
// Ownership: the test's; the destructor ends and reaps the processes it
// started, by their ids. Threads: the test's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace fpdtest {

class BackgroundBusyLoad {
public:
    /// Starts `processes` busy processes (those that cannot be started are
    /// left out: Count says how many run).
    explicit BackgroundBusyLoad(unsigned processes);
    ~BackgroundBusyLoad();
    BackgroundBusyLoad(const BackgroundBusyLoad&) = delete;
    BackgroundBusyLoad& operator=(const BackgroundBusyLoad&) = delete;

    size_t Count() const { return m_pids.size(); }

private:
    std::vector<pid_t> m_pids;
};

} // namespace fpdtest
