// The actions of detctl, run one after the other on one detector. Each
// prints its result as lines on stdout; a failure is one line on stderr and
// ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DetectorSession;
struct PlannedAction;
struct TaskEnd;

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

/// How long detctl waits for the end of a task it stopped or aborted, in ms
/// of real time: a driver may report it as canceled, as succeeded or not at
/// all.
constexpr uint32_t kStoppedTaskEndWaitMs = 1000;

/// Runs the checked actions in order and returns the exit code. `timeoutMs`
/// bounds each wait: for an acquisition's image, and for the end of a task
/// that a command answered 1 (started). kExitInterrupted when the session
/// was interrupted: the task that runs stays armed for the caller's abort.
int RunActions(DetectorSession& session, const std::vector<PlannedAction>& actions, uint32_t timeoutMs);

/// Says on stderr how many images an acquire received and did not save, and
/// how many arrived that no acquire asked for, with their frame numbers.
/// Once the detector is gone.
void NoteLeftoverImages(DetectorSession& session);

/// The line of a task's end: task, key, and succeeded, failed with the code,
/// or canceled, followed by " (`cause`)" when a cause is given ("canceled
/// (stopped by Ctrl-C)").
void PrintTaskEnd(const std::string& key, const TaskEnd& end, const std::string& cause = std::string());
