// detctl: the command-line client of the kit. It makes a detector from a
// driver library beside the program, on a work directory, runs the actions
// given on the command line in order, prints what they give and the events
// the detector fires, one line each, and destroys the detector again.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "tools/detctl/ActionPlan.h"
#include "tools/detctl/Actions.h"
#include "tools/detctl/DetectorSession.h"
#include "tools/detctl/DriverList.h"
#include "tools/detctl/LinePrinter.h"
#include "tools/detctl/WorkDirCheck.h"

namespace {

// The defaults (ID 1, 10000 ms), the 0..3600000 range and the exit codes are repeated here by
// hand: they come from Run and DetctlExit, and a change there needs the same change in this text.
constexpr const char* kUsage =
    "usage: detctl [OPTION...] DRIVER WORKDIR ACTION...\n"
    "       detctl --help\n"
    "\n"
    "Makes a detector with the driver DRIVER (DRIVER.so beside detctl, listed at\n"
    "the end; Brisa.so is taken as Brisa) on the work directory WORKDIR (which\n"
    "holds its config.ini: a copy of one under samples/), runs the actions in\n"
    "order, prints one line per result and per event of the detector, then\n"
    "destroys it.\n"
    "The whole command line is checked first: options go before DRIVER; every\n"
    "action's name, its parameter count and the form of its values (exit 1);\n"
    "then that WORKDIR is there (exit 2); then the folder and name of every file\n"
    "an acquire writes (exit 5). A fault exits before the detector is made:\n"
    "nothing is run or saved.\n"
    "While it runs, detctl holds WORKDIR (shared with other detctl runs): a\n"
    "Tarnhost does not serve it meanwhile, and a WORKDIR that a Tarnhost serves\n"
    "is refused (exit 2). A DRIVER other than the one WORKDIR/config.ini names\n"
    "is warned of on stderr.\n"
    "\n"
    "Options:\n"
    "  --id N                 the detector ID (default 1)\n"
    "  --timeout MS           the longest wait for an image or for a task's end,\n"
    "                         in ms, 0..3600000 (default 10000)\n"
    "  --quiet                print no event lines\n"
    "  --help, -h             print this text and exit\n"
    "  (--id=N and --timeout=MS work as well)\n"
    "\n"
    "Actions:\n"
    "  attrs [NAME...]        list the attributes under a header row: id, key,\n"
    "                         type, config item, writable, editor kind, minimum,\n"
    "                         maximum, enumeration, category, name, unit, and the\n"
    "                         enumeration's items as value=name; with NAMEs\n"
    "                         (keys, ids or key prefixes, as Cfg_FTP) only theirs\n"
    "  cmds [NAME...]         list the commands: id, key, parameter count, then\n"
    "                         each parameter as name=type[min..max,enumeration];\n"
    "                         with NAMEs only theirs\n"
    "  get ATTR               print ATTR's key and value, and the name of its\n"
    "                         enumeration item; ATTR is a key or an id\n"
    "  set ATTR VALUE         write VALUE to ATTR (a number, a text, or the name of\n"
    "                         an enumeration item as get prints it, Enm_Off); a\n"
    "                         configuration item (Cfg_...) is saved to\n"
    "                         WORKDIR/config.ini and kept for good\n"
    "  invoke CMD [PARAM...]  run CMD (a key or an id) with as many parameters as\n"
    "                         it has (an enumeration's by number or item name);\n"
    "                         a data block is file:PATH or zeros:N; when\n"
    "                         CMD answers 1 (a task started), wait for its end,\n"
    "                         unless CMD starts a continuous acquisition\n"
    "                         (Cmd_ForceContinuousAcq, Cmd_ForceDarkContinuousAcq)\n"
    "                         and an acquire N PATTERN follows right after it:\n"
    "                         that acquire takes the acquisition's frames and\n"
    "                         its end\n"
    "  acquire FILE           start one exposure (Cmd_StartAcq, again while the\n"
    "                         detector answers 5, not ready yet) and save its\n"
    "                         image as a 16-bit grayscale TIFF file, then wait for\n"
    "                         the end of its task when it answered 1\n"
    "  acquire N PATTERN      save the next N frames of the continuous acquisition\n"
    "                         that runs, or of one it starts (Cmd_ForceContinuousAcq\n"
    "                         N, N <= 255); N >= 1; PATTERN holds exactly one\n"
    "                         integer conversion for the frame's place 1..N, as\n"
    "                         frame-%03d.tiff; a task that fails meanwhile ends\n"
    "                         the wait at once (exit 3, the frames saved said);\n"
    "                         a whole number after acquire is always N.\n"
    "                         More than 255 frames: invoke Cmd_ForceContinuousAcq 0\n"
    "                         right before it starts an acquisition that runs\n"
    "                         until stopped; the acquire saves its frames from\n"
    "                         its start on, then stops it (Cmd_StopAcq) unless\n"
    "                         it ended by itself:\n"
    "                         invoke Cmd_ForceContinuousAcq 0 acquire 300 f-%03d.tiff\n"
    "\n"
    "Lines are tab-separated. An image saved prints: acquire, size, file, the\n"
    "frame's number (- when the image has none). A zeros:N block prints after\n"
    "its invoke's line as: block, the parameter's place from 0, its N bytes as\n"
    "the command left them, in hex. Events print as: event, id,\n"
    "level, param1, param2, data length, text, and for a task's end (4, 5, 6) the\n"
    "command's key; those a command causes while it is invoked print after its\n"
    "line. An acquisition that detctl stops prints its key and \"stopped after N\n"
    "frames (Cmd_StopAcq)\" before its task line. Images that no acquire asked\n"
    "for, and those an acquire received and did not save, are counted on stderr.\n"
    "\n"
    "Exit codes:\n"
    "  0    done\n"
    "  1    the command line is not understood: an option, an action, the name of\n"
    "       an attribute or command, a parameter count, or a value that is not of\n"
    "       its type (found before anything runs)\n"
    "  2    the detector could not be made (stderr says why), or a Tarnhost\n"
    "       serves WORKDIR (found before anything runs)\n"
    "  3    the detector refused an action or its task failed (stderr names the\n"
    "       code, its meaning and what to do where detctl knows it)\n"
    "  4    no image or no end of a task within --timeout\n"
    "  5    an image file could not be written (an output folder that is missing\n"
    "       or not writable, or a folder or link at the file's name: found before\n"
    "       anything runs)\n"
    "  130  interrupted by Ctrl-C (143: SIGTERM): the images that arrived for the\n"
    "       running acquire are saved, the running task is aborted (its task line\n"
    "       printed) and the detector destroyed\n"
    "\n"
    "Examples, from the top of the source tree after a build into build/: one\n"
    "image of Brisa on the simulated Q2 panel, on a copy of its sample work\n"
    "directory (samples/README.md names each driver's), then 300 frames, more\n"
    "than an acquisition that detctl starts may have:\n"
    "  wd=$(mktemp -d) && cp samples/q2-workdir/config.ini \"$wd\"/\n"
    "  build/bin/detctl Brisa \"$wd\" invoke Cmd_Connect acquire \"$wd/image.tiff\"\n"
    "  build/bin/detctl Brisa \"$wd\" invoke Cmd_Connect \\\n"
    "      invoke Cmd_ForceContinuousAcq 0 acquire 300 \"$wd/f-%03d.tiff\"\n";

// Reads a whole decimal number within min..max, both ends included. On failure `out` keeps its
// value, so a caller's default survives a rejected text.
bool ParseNumber(const std::string& text, long min, long max, long& out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like an overflow here.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The empty text needs its own test, because strtol then leaves `end` on the terminator as it
    // does after a full parse. "12x" fails because `end` stops at the x, and a number too big for
    // long fails through errno.
    if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max) return false;
    out = value;
    return true;
}

/// The usage text, then the drivers beside detctl, on stdout.
int PrintHelp()
{
    // Written with fputs, not printf: the text holds %03d as part of its examples, which printf
    // would take for a conversion.
    std::fputs(kUsage, stdout);
    std::fputs(("\nDrivers found beside detctl (in " + DriverFolder() + "):\n  " + NameList(DriversFound()) + "\n").c_str(),
               stdout);
    return kExitOk;
}

// Returns the exit code after printing, so that a caller can report and leave in one return
// statement. The second line gives the short form of the usage, so the full text does not bury the
// message.
int UsageError(const std::string& message)
{
    PrintError("detctl: " + message);
    PrintError("detctl: usage: detctl [OPTION...] DRIVER WORKDIR ACTION... (detctl --help tells more)");
    return kExitUsage;
}

// The counterpart of UsageError for faults that are not about the command line's form: one line
// and the caller's own code, without the usage hint.
int Failure(const std::string& message, int code)
{
    PrintError("detctl: " + message);
    return code;
}

// Ctrl-C and SIGTERM: a thread of detctl's own takes them (every other thread,
// the driver's included, has them blocked), ends the session's waits, and
// main then aborts the running task and destroys the detector. A second
// signal ends the process at once.
std::mutex g_signalMutex;
// Guarded by g_signalMutex. It is set while the actions run and cleared before the detector is
// destroyed; the signal thread uses the pointer under the same lock, so Run cannot move on to the
// close while an Interrupt is under way.
DetectorSession* g_session = nullptr;
// The number of the first signal taken, or 0 for none. It is not reset, so the exit code can still
// be worked out from it after the session is gone. Guarded by g_signalMutex.
int g_signal = 0;

// The one set used both for blocking and for sigwait. The two must agree: a signal that is waited
// for but not blocked could still take its default action and end the process without destroying
// the detector.
sigset_t EndSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits for the end signals in an ordinary thread rather than in a signal handler, so it may lock
// a mutex and notify waiting threads, which a handler must not do.
void SignalThread()
{
    const sigset_t set = EndSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        std::lock_guard<std::mutex> lock(g_signalMutex);
        // The exit code is that of the first signal: Ctrl-C and then SIGTERM gives 130, not 143.
        // _exit runs no destructors and flushes no stdio buffers, so this works even when the main
        // thread is stuck inside the driver.
        if (g_signal != 0) ::_exit(128 + g_signal);
        g_signal = signal;
        // Without a session the signal is just recorded; Run looks at g_signal when it publishes
        // the session and interrupts it then.
        if (g_session != nullptr) g_session->Interrupt();
    }
}

// The shell's convention for a process ended by a signal: SIGINT (2) gives 130 and SIGTERM (15)
// gives 143. 0 means that no signal came, so it can be tested like a flag.
int SignalExit()
{
    std::lock_guard<std::mutex> lock(g_signalMutex);
    return g_signal != 0 ? 128 + g_signal : 0;
}

// Goes through options, plan, work directory, output files, signal setup, detector, actions and
// close, in that order. The steps before the signal setup return directly on a fault; once the
// actions have run, the code falls through to the close, so that the abort, the save check and the
// image note are not skipped.
int Run(int argc, char** argv)
{
    long detectorId = 1;
    long timeoutMs = 10000;
    bool printEvents = true;
    int i = 1;
    // The short form is recognised as the first argument only; the loop below takes nothing but
    // arguments that begin with two dashes.
    if (i < argc && std::strcmp(argv[i], "-h") == 0) return PrintHelp();
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string option = argv[i];
        // A bare "--" ends the options and is skipped itself, so that the next argument is taken
        // as DRIVER whatever it begins with.
        if (option == "--") {
            ++i;
            break;
        }
        std::string value;
        bool hasValue = false;
        // Splits at the first '=': "--id=7" becomes the option "--id" with the value "7". "--id="
        // has an empty value, which ParseNumber rejects, and it does not take the next argument
        // instead.
        if (const size_t eq = option.find('='); eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
            hasValue = true;
        }
        // With a value attached, as in "--help=x" or "--quiet=1", neither this nor the next test
        // matches and the argument ends as an unknown option.
        if (option == "--help" && !hasValue) return PrintHelp();
        if (option == "--quiet" && !hasValue) {
            printEvents = false;
            continue;
        }
        if (option != "--id" && option != "--timeout") return UsageError("unknown option '" + std::string(argv[i]) + "'");
        if (!hasValue) {
            if (i + 1 >= argc) return UsageError(option + " needs a value");
            // Takes the following argument as the value, whatever it looks like, and moves the
            // index past it: "--id --quiet" fails as a bad number and does not switch the events
            // off.
            value = argv[++i];
        }
        // Limited to 32 bits here, because the number is narrowed to int32_t when the detector is
        // created.
        if (option == "--id" && !ParseNumber(value, INT32_MIN, INT32_MAX, detectorId))
            return UsageError("--id needs a whole number " + std::to_string(INT32_MIN) + ".." +
                              std::to_string(INT32_MAX) + ", not '" + value + "'");
        if (option == "--timeout" && !ParseNumber(value, 0, 3600000, timeoutMs))
            return UsageError("--timeout needs a number of milliseconds 0..3600000, not '" + value + "'");
    }
    // Three arguments are the least: DRIVER, WORKDIR and the first word of an action. The count
    // left over (0, 1 or 2) picks the message that names what is missing.
    if (argc - i < 3) {
        return UsageError(argc - i == 0   ? "DRIVER, WORKDIR and an action are missing"
                          : argc - i == 1 ? "WORKDIR and an action are missing"
                                          : "no action given");
    }
    // A driver's library file name is taken for its name.
    const std::string driver = DriverName(argv[i]);
    const std::string workDir = argv[i + 1];
    // An option after DRIVER stands where WORKDIR goes.
    if (workDir.rfind("--", 0) == 0) return UsageError("'" + workDir + "' is an option: options go before DRIVER");
    // Checked whole before the detector is made: a fault changes nothing.
    const ActionPlan plan = PlanActions(std::vector<std::string>(argv + i + 2, argv + argc));
    if (plan.exitCode != kExitOk) return UsageError(plan.error);

    // Held until the detector is gone: a Tarnhost does not serve the folder
    // meanwhile, other detctl runs may use it too.
    CWorkDirLock workDirLock;
    std::string warning;
    // A refusal and a warning are separate results: a non-empty return ends the run, while
    // `warning` is printed and the run goes on.
    if (const std::string refused = HoldWorkDir(workDir, workDirLock, warning); !refused.empty())
        return Failure("the detector could not be created: " + refused, kExitNoDetector);
    if (!warning.empty()) PrintError("detctl: warning: " + warning);
    // After the work directory: an image file inside a work directory that is
    // missing (or whose name is empty) is that folder's fault, not the file's.
    if (const std::string problem = OutputProblem(plan.outputFiles); !problem.empty())
        return Failure(problem, kExitFile);
    // Said here, before the driver writes a Detector.log into the folder.
    if (const std::string missing = MissingConfig(workDir); !missing.empty())
        return Failure("the detector could not be created: " + missing, kExitNoDetector);

    // Blocked before the driver starts threads, which inherit the mask.
    const sigset_t endSignals = EndSignals();
    // The thread started next inherits the mask too, which sigwait relies on. From here on the two
    // signals no longer end the process by themselves; they act through SignalThread.
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    // Detached because its loop has no way out: a join would hang. It ends with the process.
    std::thread(SignalThread).detach();

    // The block below bounds the session's life: its destructor has run before the final exit code
    // is chosen.
    int result = kExitOk;
    {
        DetectorSession session;
        std::string error;
        if (!session.Load(driver, error)) return Failure(error, kExitNoDetector);
        const std::string configured = ConfiguredDriver(workDir);
        // A config.ini from which no driver name could be got gives an empty text and counts as no
        // mismatch. The flag is used again after the actions, to explain a failure or a timeout.
        const bool mismatched = !configured.empty() && configured != driver;
        if (mismatched)
            PrintError("detctl: warning: the work directory's config.ini names the driver '" + configured +
                       "' (Cfg_DetectorImp), not '" + driver + "'; going on with " + driver);
        if (!session.Create(workDir, static_cast<int32_t>(detectorId), printEvents, error)) {
            PrintError("detctl: " + error);
            // A signal that came during the creation found no session to interrupt; it is honoured
            // here, so the exit code is 130 or 143 rather than 2.
            if (const int signalled = SignalExit(); signalled != 0) return signalled;
            return kExitNoDetector;
        }
        {
            std::lock_guard<std::mutex> lock(g_signalMutex);
            g_session = &session;
            // Closes the gap before the session was published. Under the lock a signal came either
            // earlier, and is passed on here, or comes later, and SignalThread sees the pointer;
            // in neither case is it lost.
            if (g_signal != 0) session.Interrupt();
        }
        // The cast loses nothing, as the option was held to 0..3600000.
        result = RunActions(session, plan.actions, static_cast<uint32_t>(timeoutMs));
        // A driver that does not speak the work directory's panel fails
        // somewhere along the way: said with what its log says.
        if (mismatched && (result == kExitFailed || result == kExitTimeout)) {
            const std::string problems = session.LogProblemsSinceCreate();
            PrintError("detctl: the work directory's config.ini is for the driver '" + configured + "', not '" +
                       driver + "' (see the warning above): run " + configured + " on it, or " + driver +
                       " on a copy of its own sample work directory" +
                       (problems.empty() ? std::string() : "; its Detector.log says:" + problems));
        }
        if (result == kExitInterrupted) {
            // What the acquire that ran saved, and where.
            const std::string saved = session.AcquireProgressText();
            PrintError("detctl: interrupted: aborting the running task and destroying the detector" +
                       (saved.empty() ? std::string() : "; the running acquire " + saved));
            // Comes before the wait for the task's end, which runs out after kStoppedTaskEndWaitMs
            // if the driver reports nothing about the abort.
            session.Detector().Abort();
            // The task ends here the same way with every driver: canceled by
            // detctl, with the signal that stopped it, whether the driver
            // reports its end as canceled, as succeeded (a sequence that was
            // stopped) or not at all (its event lines show which).
            TaskEnd end;
            // An empty key means there is no task line to print, as when no task was armed. What
            // the driver reported lands in `end` and is not printed.
            if (const std::string key = session.AwaitAbortedTask(kStoppedTaskEndWaitMs, end); !key.empty())
                PrintTaskEnd(key, TaskEnd{ids::Evt_TaskCanceled, 0},
                             SignalExit() == 128 + SIGTERM ? "stopped by SIGTERM" : "stopped by Ctrl-C");
        }
        {
            std::lock_guard<std::mutex> lock(g_signalMutex);
            // Must come before the close: afterwards a signal is still recorded for the exit code
            // but no longer touches the session.
            g_session = nullptr;
        }
        // A `set` is kept only once the configuration file is written: a failed
        // save (at the latest the detector's last one) fails the run.
        if (const std::string failure = session.CloseReportingSaveFailure(); !failure.empty() && result == kExitOk) {
            // Reached only when the actions went well: an earlier failure keeps its own exit code,
            // which says more about what went wrong first.
            PrintError("detctl: the configuration could not be saved: " + failure);
            result = kExitFailed;
        }
        // Follows the close, because the detector may deliver images until it is destroyed, and
        // those have to be in the count.
        NoteLeftoverImages(session);
    }
    // A signal outranks the result, even one that arrived after the last action had finished.
    // Without a signal the actions' result, or the failed save, decides.
    if (const int signalled = SignalExit(); signalled != 0) return signalled;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // The value that stands when Run throws: the exception's text goes to stderr and the process
    // exits with 3.
    int result = kExitFailed;
    try {
        result = Run(argc, argv);
    } catch (const std::exception& e) {
        PrintError(std::string("detctl: ") + e.what());
    }
    // Placed after the catch so that lines printed before an exception come out as well as those
    // of a normal run.
    FlushLines();
    return result;
}
