// The actions of detctl, run one after the other on one detector. Each
// prints its result as lines on stdout; a failure is one line on stderr and
// ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DetectorSession;

/// Exit codes of detctl.
enum DetctlExit : int {
    kExitOk = 0,
    kExitUsage = 1,      ///< the command line is not understood
    kExitNoDetector = 2, ///< the driver cannot be loaded or the detector not created
    kExitFailed = 3,     ///< an action failed (the detector's result code is printed)
    kExitTimeout = 4,    ///< no image, or no end of a started task, arrived in time
};

/// Runs the actions in `args` (verbs with their arguments) in order and
/// returns the exit code. `timeoutMs` bounds each wait: for an acquisition's
/// image, and for the end of a task that a command answered 1 (started).
int RunActions(DetectorSession& session, const std::vector<std::string>& args, uint32_t timeoutMs);
