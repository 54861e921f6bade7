// The actions of detctl, run one after the other on one detector. Each
// prints its result as lines on stdout; a failure is one line on stderr and
// ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DetectorSession;

/// Exit codes of detctl, one per kind of failure (the usage text lists them).
enum DetctlExit : int {
    kExitOk = 0,
    kExitUsage = 1,       ///< the command line is not understood: an option, an action, a name or a value
    kExitNoDetector = 2,  ///< the driver cannot be loaded or the detector not created
    kExitFailed = 3,      ///< the detector refused an action, or its task failed (its result code is printed)
    kExitTimeout = 4,     ///< no image, or no end of a started task, arrived in time
    kExitFile = 5,        ///< an image file could not be written
    kExitInterrupted = 130, ///< SIGINT (128 + the signal's number; SIGTERM gives 143)
};

/// Runs the actions in `args` (verbs with their arguments) in order and
/// returns the exit code. `timeoutMs` bounds each wait: for an acquisition's
/// image, and for the end of a task that a command answered 1 (started).
/// Images that arrived without an action asking for them are counted on
/// stderr at the end. kExitInterrupted when the session was interrupted.
int RunActions(DetectorSession& session, const std::vector<std::string>& args, uint32_t timeoutMs);

/// True when `pattern` holds exactly one integer conversion (%d, %03d, ...)
/// and no other conversion but "%%": a file name pattern of `acquire N`.
bool IsFramePattern(const std::string& pattern);
